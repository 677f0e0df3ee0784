// match: games between two UCI engines, refereed with the engine's own board
// code, with the result as Elo, LOS and an optional sequential test.
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "bitboard.h"
#include "init.h"
#include "match/engine.h"
#include "match/game.h"
#include "match/stats.h"
#include "position.h"
#include "tool_args.h"
#include "uci.h"

using namespace Vantrel;
using namespace Vantrel::Match;
using Vantrel::Train::ToolArgs;

namespace {

// The defaults quoted here for --games and --concurrency are set in Settings, so a change there
// needs one here too. The text is also handed to ToolArgs in parse().
const char* Usage =
  "Usage: match --engine KEY=VALUE... --engine KEY=VALUE... [options]\n"
  "Plays games between two UCI engines, A (the first) and B, and reports the result\n"
  "from A's view. The engine's own board code referees: illegal moves, mate,\n"
  "stalemate, threefold repetition, the fifty-move rule and insufficient material.\n"
  "\n"
  "Engine keys (after --engine, or after --each for both engines):\n"
  "  cmd=COMMAND          the engine's command line (quote it when it has arguments)\n"
  "  name=NAME            its name in the output and the PGN (default: the command)\n"
  "  dir=DIR              its working directory\n"
  "  option.NAME=VALUE    a UCI option, set after \"uci\"\n"
  "  tc=B+I nodes=N depth=N   limits of this engine alone (time or depth odds)\n"
  "\n"
  "Options:\n"
  "  --tc B+I             a clock of B seconds plus I seconds a move (I may be left out)\n"
  "  --nodes N, --depth N a node or depth limit per move (may be combined with a clock)\n"
  "  --games N            games to play (default 2); opening k is played by games 2k and\n"
  "                       2k+1, with A as White first\n"
  "  --concurrency K      games at once (default 1), each slot with its own two engine\n"
  "                       processes, kept between games and restarted after a failure\n"
  "  --openings FILE      one FEN or EPD record a line, used in order and again from the\n"
  "                       start when they run out (default: a few built-in openings)\n"
  "  --pgn FILE           writes every game (replacing FILE), with the score, depth and\n"
  "                       time of each move as a comment\n"
  "  --draw movenumber=M movecount=W score=Z   a draw once both report |score| <= Z cp\n"
  "                       for W moves each, from move M on\n"
  "  --resign movecount=Y score=X   a win once both report >= X cp for the same side for\n"
  "                       Y moves each\n"
  "  --maxmoves N         a draw after N moves each\n"
  "  --timemargin MS      a move may overrun the clock by MS milliseconds (default 100)\n"
  "  --movetimeout S      without a clock, a move not made in S seconds is a stall\n"
  "                       (default 60); the handshake may take as long, or 10 s\n"
  "  --sprt elo0=E0 elo1=E1 [alpha=A beta=B]   stops once the sequential test on game\n"
  "                       pairs decides (alpha and beta default to 0.05)\n"
  "  --help               this text\n"
  "\n"
  "A time loss, an illegal move, a crash or a stall loses the game and is counted for\n"
  "the engine. At the end: wins, losses and draws, the score, Elo with its 95% interval\n"
  "from games (trinomial) and from game pairs (pentanomial), LOS, the draw ratio and\n"
  "the failure counts. Exit status 0; 1 when an engine cannot be started or a file\n"
  "cannot be read or written; 2 on a bad command line.";

// A few balanced openings, as moves from the start position
const char* BuiltInOpenings[] = {
  "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6",
  "e2e4 c7c5 g1f3 d7d6 d2d4 c5d4 f3d4 g8f6",
  "d2d4 d7d5 c2c4 e7e6 b1c3 g8f6",
  "d2d4 g8f6 c2c4 g7g6 b1c3 f8g7 e2e4 d7d6",
  "e2e4 e7e6 d2d4 d7d5 b1c3 f8b4",
  "c2c4 e7e5 b1c3 g8f6 g2g3 d7d5",
  "e2e4 c7c6 d2d4 d7d5 e4e5 c8f5",
  "g1f3 d7d5 g2g3 g8f6 f1g2 c7c6",
};

// Filled by parse(), then shared with the slots by const reference, so the threads read it without
// a lock. engines[0] is A and engines[1] is B, in the order of the --engine options.
struct Settings {
  EngineConfig engines[2];
  Referee referee;
  int games = 2, concurrency = 1;
  std::string openingsFile, pgnFile;
  bool sprtOn = false;
  Sprt sprt;
};

// Key=value words following an option, up to the next option
std::vector<std::pair<std::string, std::string>> group(const ToolArgs& args, int argc, char* argv[], int& i) {
  // Duplicates are kept in the order given, which lets a later pair overrule an earlier one when
  // the caller applies them.
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::string option = argv[i];
  // A word that begins with "--" ends the group. On return i stands on the last word taken, so the
  // ++i of the loop in parse() moves on to the next option.
  while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
  {
      const std::string word = argv[++i];
      // An option's name may hold anything but "="
      const size_t eq = word.find('=', word.rfind("option.", 0) == 0 ? 7 : 0);
      // For "option.Hash=64" the search starts at 7 and finds "=" at 11, giving the pair
      // "option.Hash" and "64". A later "=" stays in the value. An empty key is refused, an empty
      // value is let through.
      if (eq == std::string::npos || eq == 0)
          args.fail("Not a KEY=VALUE word after " + option + ": '" + word + "'");
      pairs.emplace_back(word.substr(0, eq), word.substr(eq + 1));
  }
  // An option directly followed by another option, or by the end of the line, is an error rather
  // than an empty group.
  if (pairs.empty())
      args.fail("Missing value after " + option);
  return pairs;
}

// "B+I" or "B" in seconds, as milliseconds
void time_control(const ToolArgs& args, const std::string& text, int64_t& baseMs, int64_t& incMs) {
  // Without a plus, find() gives npos and substr(0, npos) takes the whole text as the base.
  const size_t plus = text.find('+');
  const double base = args.real(text.substr(0, plus), "time control");
  const double inc = plus == std::string::npos ? 0 : args.real(text.substr(plus + 1), "time control");
  // The base must be positive, while an increment of zero is the plain sudden-death clock.
  if (base <= 0 || inc < 0)
      args.fail("Not a valid time control: '" + text + "'");
  // "10+0.1" becomes 10000 and 100. Rounding is used because a decimal fraction times 1000 can
  // land just below the whole number, which a plain cast would cut to one less.
  baseMs = int64_t(std::llround(base * 1000));
  incMs = int64_t(std::llround(inc * 1000));
}

// Applies one pair to one engine. The plain fields are overwritten by a later pair, but options
// pile up: --each option.Hash=16 with the engine's own option.Hash=64 sends both, 64 last. A bare
// "option." without a name falls through to the unknown-key error.
void engine_key(const ToolArgs& args, EngineConfig& e, const std::string& key, const std::string& value) {
  if (key == "cmd")
      e.command = value;
  else if (key == "name")
      e.name = value;
  else if (key == "dir")
      e.dir = value;
  else if (key.rfind("option.", 0) == 0 && key.size() > 7)
      e.options.emplace_back(key.substr(7), value);
  else if (key == "tc")
      time_control(args, value, e.baseMs, e.incMs);
  else if (key == "nodes")
      e.nodes = args.number(value, "node count", 1);
  else if (key == "depth")
      e.depth = int(args.number(value, "depth", 1));
  else
      args.fail("Unknown engine key '" + key + "'");
}

// The upper bound is tested on the unsigned value first, so that the later casts to int64_t and
// int cannot change it. Used for settings that are stored as int.
int int_value(const ToolArgs& args, const std::string& text, const std::string& what, int min) {
  const uint64_t n = args.number(text, what);
  if (n > uint64_t(INT32_MAX) || int64_t(n) < min)
      args.fail("Not a valid " + what + ": '" + text + "'");
  return int(n);
}

// Works in two passes: the loop stores global limits and collects the engine keys, then the keys
// are applied once both engines are known. That makes the place of --each and of the global limits
// on the command line irrelevant. Bad input goes to args.fail, which the code counts on not to
// return.
Settings parse(int argc, char* argv[]) {

  Settings s;
  ToolArgs args(Usage);
  // Keys for both engines, then each engine's own, which win
  std::vector<std::pair<std::string, std::string>> keys[3];
  int engines = 0;
  EngineConfig global;
  bool draw = false, resign = false;

  for (int i = 1; i < argc; ++i)
  {
      const std::string arg = argv[i];
      // Takes the word after the current option and steps i onto it. Unlike group(), it accepts a
      // word that begins with "--".
      auto value = [&]() -> std::string {
          if (i + 1 >= argc)
              args.fail("Missing value after " + arg);
          return argv[++i];
      };
      if (arg == "--help" || arg == "-h")
      {
          std::cout << Usage << std::endl;
          std::exit(0);
      }
      else if (arg == "--engine" || arg == "--each")
      {
          if (arg == "--engine" && engines == 2)
              args.fail("More than two engines");
          // Index 0 collects the --each pairs. The pre-increment sends the first --engine to 1 and
          // the second to 2, and the check above keeps it from reaching 3.
          auto& target = keys[arg == "--each" ? 0 : ++engines];
          for (const auto& kv : group(args, argc, argv, i))
              target.push_back(kv);
      }
      else if (arg == "--tc")
          time_control(args, value(), global.baseMs, global.incMs);
      else if (arg == "--nodes")
          global.nodes = args.number(value(), "node count", 1);
      else if (arg == "--depth")
          global.depth = int_value(args, value(), "depth", 1);
      else if (arg == "--games")
          s.games = int_value(args, value(), "game count", 1);
      else if (arg == "--concurrency")
          s.concurrency = int_value(args, value(), "concurrency", 1);
      else if (arg == "--openings")
          s.openingsFile = value();
      else if (arg == "--pgn")
          s.pgnFile = value();
      else if (arg == "--maxmoves")
          s.referee.adjudication.maxMoves = int_value(args, value(), "move count", 1);
      else if (arg == "--timemargin")
          s.referee.marginMs = int_value(args, value(), "time margin", 0);
      else if (arg == "--movetimeout")
      {
          // value() has moved i, so argv[i] in the message below is the time-out text and not the
          // option.
          const double seconds = args.real(value(), "move time-out");
          if (seconds <= 0)
              args.fail("Not a valid move time-out: '" + std::string(argv[i]) + "'");
          s.referee.stallMs = int64_t(std::llround(seconds * 1000));
      }
      else if (arg == "--draw" || arg == "--resign")
      {
          // Both options share this block and the keys movecount and score. movenumber is accepted
          // for --draw alone; after --resign it ends in the unknown-key branch.
          Adjudication& a = s.referee.adjudication;
          (arg == "--draw" ? draw : resign) = true;
          for (const auto& [k, v] : group(args, argc, argv, i))
          {
              if (arg == "--draw" && k == "movenumber")
                  a.drawFromMove = int_value(args, v, "move number", 0);
              else if (k == "movecount")
                  (arg == "--draw" ? a.drawMoves : a.resignMoves) = int_value(args, v, "move count", 1);
              else if (k == "score")
                  (arg == "--draw" ? a.drawScore : a.resignScore) = int_value(args, v, "score", 0);
              else
                  args.fail("Unknown key '" + k + "' after " + arg);
          }
      }
      else if (arg == "--sprt")
      {
          s.sprtOn = true;
          // Zero is a valid Elo bound, so flags record whether each bound was given instead of
          // testing the values.
          bool elo0 = false, elo1 = false;
          for (const auto& [k, v] : group(args, argc, argv, i))
          {
              // The number is read before the key is looked at. An alpha or beta outside the open
              // range 0 to 0.5 fails its condition and so reaches the same error as an unknown
              // key.
              const double x = args.real(v, k + " value");
              if (k == "elo0")
                  s.sprt.elo0 = x, elo0 = true;
              else if (k == "elo1")
                  s.sprt.elo1 = x, elo1 = true;
              else if ((k == "alpha" || k == "beta") && x > 0 && x < 0.5)
                  (k == "alpha" ? s.sprt.alpha : s.sprt.beta) = x;
              else
                  args.fail("Not a valid SPRT setting: '" + k + "=" + v + "'");
          }
          // The bounds must differ and be in order. This is checked after the group, so elo1 may
          // be written before elo0.
          if (!elo0 || !elo1 || s.sprt.elo1 <= s.sprt.elo0)
              args.fail("--sprt needs elo0 and elo1, elo0 below elo1");
      }
      else
          args.fail("Unknown option " + arg);
  }

  if (engines != 2)
      args.fail("Two engines are needed");
  // play_game takes a count of zero as the rule being switched off, so without movecount the
  // option would silently do nothing.
  if ((draw && !s.referee.adjudication.drawMoves) || (resign && !s.referee.adjudication.resignMoves))
      args.fail("--draw and --resign need movecount");
  // keys[0] holds the shared pairs and keys[n + 1] this engine's own. Applying them in that order
  // is what lets the engine's own values win.
  for (int n = 0; n < 2; ++n)
  {
      EngineConfig& e = s.engines[n];
      for (const auto* list : { &keys[0], &keys[n + 1] })
          for (const auto& [k, v] : *list)
              engine_key(args, e, k, v);
      // The clock is inherited as a whole: an engine with tc=5 under --tc 10+0.1 plays 5+0, not
      // 5+0.1. Nodes and depth are inherited separately, so an engine with its own node limit
      // still gets the global clock.
      if (!e.baseMs && !e.incMs)
          e.baseMs = global.baseMs, e.incMs = global.incMs;
      if (!e.nodes)
          e.nodes = global.nodes;
      if (!e.depth)
          e.depth = global.depth;
      if (e.command.empty())
          args.fail("An engine without cmd=");
      // Done after the keys are applied, since name= may stand before or after cmd=.
      if (e.name.empty())
          e.name = e.command;
      // Without a limit of some kind the engine would be told to search with no end.
      if (!e.baseMs && !e.incMs && !e.nodes && !e.depth)
          args.fail("No limit for " + e.name + ": give --tc, --nodes or --depth");
  }
  return s;
}

// Gives every opening as a full FEN, whether it came from the built-in moves or from a file. The
// list returned is not empty, which run_slot needs because it takes the game's index modulo the
// size. A file that can't be used ends the program here, before an engine is started.
std::vector<std::string> load_openings(const std::string& file) {

  std::vector<std::string> fens;
  if (file.empty())
  {
      for (const char* line : BuiltInOpenings)
      {
          // Index 0 belongs to the start position and move k uses states[k], so a built-in line
          // may have at most 15 plies. A longer one needs a larger array.
          StateInfo states[16];
          Position pos;
          pos.set(UCI::StartFEN, false, &states[0]);
          std::istringstream is(line);
          std::string word;
          // Each word is converted against the position reached so far, so the moves must be legal
          // in the order written.
          for (int ply = 1; is >> word; ++ply)
              pos.do_move(UCI::to_move(pos, word), states[ply]);
          fens.push_back(pos.fen());
      }
      return fens;
  }

  std::ifstream in(file);
  if (!in)
  {
      std::cerr << file << ": cannot be read" << std::endl;
      std::exit(1);
  }
  std::string line, error;
  for (int number = 1; std::getline(in, line); ++number)
  {
      // Skipped lines still advance the number, so that an error names the real line of the file.
      // "#" marks a comment when it is the very first character.
      if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#')
          continue;
      const std::string fen = opening_fen(line, error);
      if (fen.empty())
      {
          std::cerr << file << ":" << number << ": " << error << std::endl;
          std::exit(1);
      }
      fens.push_back(fen);
  }
  // A file of nothing but blank lines and comments reads without error but would leave run_slot
  // with a size of zero.
  if (fens.empty())
  {
      std::cerr << file << ": no openings" << std::endl;
      std::exit(1);
  }
  return fens;
}

std::string elo_text(double elo) {
  char buf[32];
  if (std::isinf(elo))
      return elo > 0 ? "+inf" : "-inf";
  std::snprintf(buf, sizeof(buf), "%+.1f", elo + 0.0); // no "-0.0"
  return buf;
}

std::string estimate_text(const Estimate& e) {
  if (!e.valid)
      return "-";
  // With an infinite end this is infinite, or NaN when both ends are the same infinity. isfinite()
  // below turns both cases into "inf".
  const double halfWidth = (e.elo_high() - e.elo_low()) / 2;
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.1f", halfWidth);
  return elo_text(e.elo()) + " +- " + (std::isfinite(halfWidth) ? buf : "inf") + " [" + elo_text(e.elo_low())
         + ", " + elo_text(e.elo_high()) + "]";
}

// Joins the limits that are set: 10000 and 100 ms with 5000 nodes read "10+0.1 nodes 5000". The
// result is empty when none is set.
std::string tc_text(const EngineConfig& e) {
  std::ostringstream os;
  if (e.baseMs || e.incMs)
      os << e.baseMs / 1000.0 << "+" << e.incMs / 1000.0;
  if (e.nodes)
      os << (os.tellp() ? " " : "") << "nodes " << e.nodes;
  if (e.depth)
      os << (os.tellp() ? " " : "") << "depth " << e.depth;
  return os.str();
}

// The games in progress and done, shared by the slots
struct MatchState {
  std::mutex mutex;
  // next and stop are atomic because the slots read them in their loop condition without the
  // mutex. The other members are touched under the mutex while slots run, and freely by main
  // before they start and after they are joined.
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::vector<int> points; // A's half points by game, -1 while unplayed
  Tally tally;
  int failures[2][FAILURE_NB] = {};
  int startFailures[2] = {};
  bool unstartable = false;
  std::string decision;
  // Games finished when the test decided. Games still running then are added to the tally later,
  // so the final total may be higher.
  int decidedAt = 0;
  std::ofstream pgn;
};

// The body of one thread: it takes the next game index, plays the game with its own two engines,
// then enters the result in the shared state. It goes on until the games run out or stop is set.
void run_slot(const Settings& s, const std::vector<std::string>& openings, MatchState& m) {

  // Constructing an Engine starts no process; play_game does that when it finds one not running.
  // The destructors stop both when the slot ends.
  Engine engines[2] = { Engine(s.engines[0]), Engine(s.engines[1]) };
  const std::string tc = s.engines[0].baseMs || s.engines[0].incMs ? tc_text(s.engines[0]) : "-";

  // stop is tested before an index is taken. A game already under way when it is set is played out
  // and counted. next may end above the number of games, since a slot finds out that none is left
  // by taking an index.
  for (int index; !m.stop && (index = m.next++) < s.games; )
  {
      // Indices 0 and 1 share opening 0, 2 and 3 share opening 1. With the 8 built-in lines,
      // indices 16 and 17 come back to opening 0.
      const int opening = (index / 2) % int(openings.size());
      const bool aWhite = index % 2 == 0;
      // Indexed by colour, as play_game expects: A is White in the games with an even index.
      Engine* players[COLOR_NB] = { &engines[aWhite ? 0 : 1], &engines[aWhite ? 1 : 0] };
      const GameRecord game = play_game(players, openings[opening], s.referee);

      // Taken after the game, so that games run in parallel, and held to the end of the iteration,
      // so that the tally, the printed score and the PGN entry of one game stay together.
      std::lock_guard<std::mutex> lock(m.mutex);
      // Points are counted in halves: 2 for a win, 1 for a draw, 0 for a loss. Subtracting from 2
      // turns White's points into A's when A was Black.
      const int aPoints = aWhite ? game.whitePoints2 : 2 - game.whitePoints2;
      m.points[index] = aPoints;
      m.tally.add_game(aPoints);
      // The two games of a pair may finish in either order and in different slots. Whichever comes
      // second finds both entries set and adds the pair, so it is added once. With an odd number
      // of games the last one has no partner and counts as a game alone.
      const int pairStart = index - index % 2;
      if (pairStart + 1 < s.games && m.points[pairStart] >= 0 && m.points[pairStart + 1] >= 0)
          m.tally.add_pair(m.points[pairStart] + m.points[pairStart + 1]);

      // Failures are counted per engine; one that never comes up ends the match
      const int who = (game.failedSide == WHITE) == aWhite ? 0 : 1;
      if (game.failure != NO_FAILURE)
          m.failures[who][game.failure]++;
      // A run of failed starts is counted across all slots. A game that does start sets both
      // counts to zero, and a failed start of one engine clears the count of the other.
      for (int n = 0; n < 2; ++n)
          m.startFailures[n] = game.notStarted && n == who ? m.startFailures[n] + 1 : 0;
      if (m.startFailures[who] >= 3)
          m.unstartable = m.stop = true;

      // add_game() has run above, so the division by games() has at least one game under it.
      std::cout << "Game " << index + 1 << " (" << game.white << " vs " << game.black << ", opening "
                << opening + 1 << "): " << game.result() << " {" << game.reason << "}\n"
                << "Score of " << s.engines[0].name << " vs " << s.engines[1].name << ": " << m.tally.wins
                << " - " << m.tally.losses << " - " << m.tally.draws << " [" << std::fixed
                << std::setprecision(3) << (m.tally.wins + m.tally.draws / 2.0) / m.tally.games() << "] "
                << m.tally.games() << std::endl;
      if (m.pgn.is_open())
          m.pgn << pgn(game, index + 1, s.engines[0].name + " vs " + s.engines[1].name, tc) << std::flush;

      // Once there is a decision it is kept, even if games that finish afterwards would move the
      // test back inside its bounds.
      if (s.sprtOn && m.decision.empty())
      {
          m.decision = s.sprt.decision(m.tally);
          if (!m.decision.empty())
          {
              m.decidedAt = m.tally.games();
              m.stop = true;
          }
      }
  }
}

// Reads the shared state without the mutex, so it must be called after the slots are joined. The
// strings built inside the printf calls last until the call ends, so their c_str() pointers stay
// valid.
void report(const Settings& s, MatchState& m) {

  const Tally& t = m.tally;
  const std::string& a = s.engines[0].name;
  std::printf("\nGames: %d, %s against %s (%s against %s)\n", t.games(), a.c_str(), s.engines[1].name.c_str(),
              tc_text(s.engines[0]).c_str(), tc_text(s.engines[1]).c_str());
  std::printf("%s: %d wins, %d losses, %d draws, score %.1f/%d = %.3f\n", a.c_str(), t.wins, t.losses, t.draws,
              t.wins + t.draws / 2.0, t.games(), t.games() ? (t.wins + t.draws / 2.0) / t.games() : 0.5);
  std::printf("Elo (games, trinomial):  %s\n", estimate_text(trinomial(t)).c_str());
  std::printf("Elo (pairs, pentanomial): %s from %d pairs [%d %d %d %d %d]\n",
              estimate_text(pentanomial(t)).c_str(), t.pair_count(), t.pairs[0], t.pairs[1], t.pairs[2],
              t.pairs[3], t.pairs[4]);
  std::printf("LOS: %.1f%%, draw ratio: %.1f%%\n", 100 * los(t), t.games() ? 100.0 * t.draws / t.games() : 0.0);
  if (s.sprtOn)
      std::printf("SPRT (elo0 %g, elo1 %g, alpha %g, beta %g): LLR %.2f [%.2f, %.2f], %s\n", s.sprt.elo0,
                  s.sprt.elo1, s.sprt.alpha, s.sprt.beta, s.sprt.llr(t), s.sprt.lower(), s.sprt.upper(),
                  m.decision.empty() ? "undecided"
                  : (m.decision + " accepted after " + std::to_string(m.decidedAt) + " games").c_str());
  for (int n = 0; n < 2; ++n)
      std::printf("Failures of %s: time %d, illegal %d, crash %d, stall %d\n", s.engines[n].name.c_str(),
                  m.failures[n][TIME_LOSS], m.failures[n][ILLEGAL_MOVE], m.failures[n][CRASH], m.failures[n][STALL]);
}

} // namespace

// Settles settings, tables, openings and the PGN file before a thread is started, so errors there
// end the run with no engine launched. The state outlives the slots, which hold references to it.
int main(int argc, char* argv[]) {

  const Settings settings = parse(argc, argv);
  std::signal(SIGPIPE, SIG_IGN); // a crashed engine's pipe is noticed on reading

  // Must come before load_openings(), which sets up positions and plays moves on them.
  init_tables();

  const std::vector<std::string> openings = load_openings(settings.openingsFile);
  MatchState state;
  // -1 marks a game as unplayed. Zero can't serve, as it is a lost game.
  state.points.assign(size_t(settings.games), -1);
  if (!settings.pgnFile.empty())
  {
      // Opened ahead of the games, so that a bad path is noticed before playing rather than after.
      state.pgn.open(settings.pgnFile, std::ios::trunc);
      if (!state.pgn)
      {
          std::cerr << "Could not write " << settings.pgnFile << std::endl;
          return 1;
      }
  }

  std::vector<std::thread> slots;
  // More slots than games would have nothing to play.
  for (int i = 0; i < std::min(settings.concurrency, settings.games); ++i)
      slots.emplace_back(run_slot, std::cref(settings), std::cref(openings), std::ref(state));
  // Waits for the games in progress too; report() reads the state unlocked after this.
  for (std::thread& t : slots)
      t.join();

  report(settings, state);
  // The report is printed even then, with the failed starts counted as lost games.
  if (state.unstartable)
  {
      std::cerr << "An engine failed to start three times in a row; the match was stopped" << std::endl;
      return 1;
  }
  return 0;
}
