// Feeds the real engine random and mutated command lines and checks that it
// neither crashes nor hangs: after every line it must still answer "isready".
// Commands whose legitimate effect is to end the process or to run for long
// (quit, bench, perft, log files, huge hash or thread counts, a missing
// network) are kept out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

using Rng = std::mt19937_64;

// Yields an index from 0 to n - 1. n must be at least 1: with 0 the upper bound wraps to the
// largest size_t. Each call consumes random numbers, so adding, removing or reordering calls
// changes everything a given seed produces afterwards. The distribution's algorithm is left to the
// standard library, so a seed repeats its sequence only with the same one.
size_t pick(Rng& rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

// Returns a reference into v, which must not be empty. With a temporary vector the element has to
// be copied within the same expression, as random_line does by returning it as a std::string.
template<typename T>
const T& pick(Rng& rng, const std::vector<T>& v) { return v[pick(rng, v.size())]; }

std::vector<std::string> seed_fens() {
  std::vector<std::string> fens = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3",
    "8/P6k/8/8/8/8/8/K7 w - - 0 1",
    "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9",
  };
  // More seeds from the perft suite when the shared test data is at hand
  std::ifstream f(std::string(TESTDATA_DIR) + "/perft/standard.epd");
  std::string line;
  // Keeps the text before the first ';', or the whole line if there is none. If the file cannot be
  // opened the loop never runs and the five built-in positions remain; as picks depend on the
  // list's size, the same seed then gives other lines.
  while (std::getline(f, line))
      if (!line.empty())
          fens.push_back(line.substr(0, line.find(';')));
  return fens;
}

const std::string FenChars = "pnbrqkPNBRQK12345678/ -wbKQkqabcdefgh09x";

std::string mutate_fen(Rng& rng, std::string fen, size_t maxChanges = 4) {
  // Makes 1 to maxChanges edits on its own copy. An edit can leave the string empty, and the loop
  // must then end because there is no index left to pick.
  for (size_t n = 1 + pick(rng, maxChanges); n > 0 && !fen.empty(); --n)
  {
      size_t i = pick(rng, fen.size());
      switch (pick(rng, 7)) {
      case 0: fen[i] = FenChars[pick(rng, FenChars.size())]; break;
      case 1: fen.erase(i, 1); break;
      case 2: fen.insert(i, 1, FenChars[pick(rng, FenChars.size())]); break;
      case 3: fen.resize(i); break;
      // Repeats up to 11 characters in place; substr stops at the end of the string, and a length
      // of 0 changes nothing.
      case 4: fen.insert(i, fen.substr(i, pick(rng, 12))); break;
      case 5: std::swap(fen[i], fen[pick(rng, fen.size())]); break;
      default:
      {
          const char* tails[] = { " w KQkq e6 0 1", " b - e3 0 1", " w HAha - 0 1", " b Kq h3 -5 -7",
                                  " w - - 99999999999999999999 1", " w KkQqKQ a6", "", " w",
                                  " b - - 999 999999999" };
          // Keeps the board up to the first blank, or everything if there is none, and puts a new
          // tail behind it. The 9 must match the number of tails.
          fen = fen.substr(0, fen.find(' ')) + tails[pick(rng, 9)];
      }
      }
  }
  return fen;
}

std::string random_move(Rng& rng) {
  // The braces fix the evaluation order from left to right, so the four draws always land on the
  // same characters. Nothing here looks at a board: a move may be illegal or start and end on one
  // square.
  std::string m = { char('a' + pick(rng, 8)), char('1' + pick(rng, 8)),
                    char('a' + pick(rng, 8)), char('1' + pick(rng, 8)) };
  if (pick(rng, 10) == 0)
      m += "qrbnQx"[pick(rng, 6)];
  return m;
}

// Zero to nine moves, each with a blank in front, so the result can be appended directly to a
// preceding word.
std::string moves(Rng& rng) {
  const std::vector<std::string> common = { "e2e4", "e7e5", "g1f3", "b8c6", "e1g1", "e1h1", "d2d4",
                                            "a7a8q", "a7a8Q", "0000", "(none)", "e8c8" };
  std::string s;
  for (size_t n = pick(rng, 10); n > 0; --n)
      s += " " + (pick(rng, 2) ? pick(rng, common) : random_move(rng));
  return s;
}

const std::vector<std::string> OptionNames = {
  "Clear Hash", "Ponder", "MultiPV", "Move Overhead", "Slow Mover", "UCI_Chess960",
  "UCI_AnalyseMode", "UCI_LimitStrength", "UCI_Elo", "UCI_ShowWDL", "SyzygyPath",
  "SyzygyProbeDepth", "SyzygyProbeLimit", "Use NNUE", "EvalFile", "Live Book", "Live Book URL",
  "Live Book Timeout", "Live Book Retry", "Live Book Diversity", "Live Book Contribute",
  "Live Book Depth", "Full depth threads", "Opening variety", "Persisted learning",
  "Read only learning", "MCTS", "Multi Strategy", "Multi MinVisits", "Concurrent Experience",
  "Ardex", "Bellamor", "Castrel", "No Such Option",
};

const std::vector<std::string> Values = {
  "", "true", "false", "TRUE", "0", "1", "-1", "2", "7", "500", "501", "5000", "99999999999",
  "1e308", "-1e308", "nan", "inf", "-inf", "0x10", "12abc", "abc", "var", "VAR", "Off", "single",
  "Multi", "Self", "<empty>", "/nonexistent/path", "a b c", "  spaced  out  ",
};

// Flips the case of about a quarter of the letters. The casts to unsigned char are needed because
// the cctype functions are undefined for negative char values.
std::string random_case(Rng& rng, std::string s) {
  for (char& c : s)
      if (pick(rng, 4) == 0)
          c = char(std::isupper((unsigned char)c) ? std::tolower((unsigned char)c)
                                                  : std::toupper((unsigned char)c));
  return s;
}

const std::vector<std::string> Words = {
  "uci", "isready", "setoption", "name", "value", "position", "startpos", "fen", "moves", "go",
  "stop", "ponderhit", "ucinewgame", "d", "flip", "eval", "compiler", "#", "wtime", "btime",
  "winc", "binc", "movestogo", "depth", "nodes", "movetime", "mate", "searchmoves", "e2e4",
  "-1", "0", "1", "99999999999999999999", "x", "\t", "\r", "debug", "register", "Hash",
};

std::string random_line(Rng& rng, const std::vector<std::string>& fens) {
  // The number of case labels sets the weights out of 12: three for mutated FENs, two each for
  // options, word mixtures and "go", one each for the rest.
  switch (pick(rng, 12)) {
  case 0: case 1: case 2:
      return "position fen " + mutate_fen(rng, pick(rng, fens)) + (pick(rng, 2) ? " moves" + moves(rng) : "");
  case 3:
      // Half of these lines put the moves straight after "startpos", without the keyword "moves".
      return "position " + std::string(pick(rng, 2) ? "startpos" : "startpos moves") + moves(rng);
  case 4: case 5:
  {
      std::string name = random_case(rng, pick(rng, OptionNames));
      if (pick(rng, 3) == 0)
          std::replace(name.begin(), name.end(), ' ', '\t');
      return "setoption name " + name + (pick(rng, 5) ? " value " + pick(rng, Values) : "");
  }
  case 6: case 7:
  {
      std::string s;
      for (size_t n = 1 + pick(rng, 8); n > 0; --n)
          s += pick(rng, Words) + std::string(1 + pick(rng, 2), ' ');
      return s;
  }
  case 8:
  {
      std::string s(1 + pick(rng, 200), ' ');
      // Bytes run from 1 to 255, so no NUL occurs. Newlines become blanks below, since one would
      // split the text into two commands and the second would bypass make_safe.
      for (char& c : s)
          c = char(1 + pick(rng, 255));
      std::replace(s.begin(), s.end(), '\n', ' ');
      return (pick(rng, 2) ? "position fen " : "") + s;
  }
  case 9:
  {
      if (pick(rng, 8))
          return pick(rng, std::vector<std::string>{ "d", "flip", "uci", "ucinewgame", "eval",
                                                     "compiler", "stop", "ponderhit", "" });
      std::string s = pick(rng, 2) ? "position fen " + pick(rng, fens) + " moves" : "";
      // Draws the target length once, 10000 to 109999 characters, and appends moves until it is
      // reached. Without the position prefix the line begins with a move instead of a command.
      for (size_t n = 10000 + pick(rng, 100000); s.size() < n; )
          s += " " + random_move(rng);
      return s;
  }
  default:
  {
      std::string s = "go";
      for (size_t n = pick(rng, 6); n > 0; --n)
          s += " " + pick(rng, Words);
      return s;
  }
  }
}

// Returns what follows the label on the first line that starts with it. A missing label and an
// empty field both give "".
std::string field_of(const std::vector<std::string>& lines, const std::string& label) {
  for (const auto& l : lines)
      if (l.rfind(label, 0) == 0)
          return l.substr(label.size());
  return "";
}

std::vector<std::string> tokens(const std::string& line) {
  std::istringstream ss(line);
  std::vector<std::string> t;
  std::string w;
  while (ss >> w)
      t.push_back(w);
  return t;
}

std::string lower(std::string s) {
  for (char& c : s)
      c = char(std::tolower((unsigned char)c));
  return s;
}

// Lines whose proper effect is to end the engine, to run for long or to
// write files are replaced by harmless ones.
std::string make_safe(const std::string& line) {
  auto t = tokens(line);
  if (t.empty())
      return line;

  const std::string cmd = t[0];
  // An extra "isready" would produce a second "readyok", which could satisfy the wait for a later
  // line and hide a hang.
  if (cmd == "quit" || cmd == "bench" || cmd == "export_net" || cmd == "isready")
      return "d";

  if (cmd == "go")
  {
      // Drops the words that lift or replace the search limit, then adds a small depth: "go
      // infinite wtime 1" becomes "go wtime 1 depth 1".
      std::string s = "go";
      for (size_t i = 1; i < t.size(); ++i)
          if (t[i] != "perft" && t[i] != "infinite" && t[i] != "ponder")
              s += " " + t[i];
      return s + " depth 1";
  }

  if (cmd == "setoption")
  {
      // Rebuilds the name from the third token up to "value", joined by single blanks and in lower
      // case, so "setoption name uSe\tNNUE value true" is still recognised as "use nnue".
      std::string name;
      for (size_t i = 2; i < t.size() && t[i] != "value"; ++i)
          name += (name.empty() ? "" : " ") + t[i];
      name = lower(name);
      // Without a network file, searching or "eval" with the network on ends
      // the engine by design, so the classical evaluation stays in use. The
      // online book would go to the network, learning writes files.
      if (   name == "debug log file" || name == "threads" || name == "hash"
          || name == "use nnue" || name == "evalfile"
          || name == "live book" || name == "persisted learning")
          return "setoption name Clear Hash";
  }
  return line;
}

// Must return void, because FAIL() leaves the function with a plain return.
void run_fuzz(uint64_t seed, int lineCount) {
  Rng rng(seed);
  const auto fens = seed_fens();

  // Declared before the engine, so the directory is destroyed after it.
  TempDir dir;
  EngineProcess e({}, dir.path);
  e.send("setoption name Use NNUE value false");
  e.sync();

  for (int i = 0; i < lineCount; ++i)
  {
      // The line is made harmless before it is stored, so a failure message shows exactly what was
      // sent.
      const std::string line = make_safe(random_line(rng, fens));
      e.send(line);
      const auto t = tokens(line);
      if (!t.empty() && t[0] == "go")
          e.send("stop");
      // Odd but legal positions are the ones to evaluate and draw
      if (!t.empty() && t[0] == "position" && pick(rng, 3) == 0)
          e.send(pick(rng, 2) ? "eval" : "d");
      e.send("isready");
      try {
          e.wait_for("readyok", nullptr, std::chrono::seconds(20));
      } catch (const std::exception&) {
          // Gives a dying engine time to end before its error output is read. The message cuts the
          // line to 300 characters, as it can be over 100000 long.
          e.wait_exit(std::chrono::seconds(5));
          FAIL() << "no answer after line " << i << " of seed " << seed << ": '" << line.substr(0, 300)
                 << "'\n" << e.stderr_text();
      }
  }

  // The engine is still sound after all that
  e.send("setoption name UCI_Chess960 value false");
  e.send("position startpos moves e2e4");
  std::vector<std::string> seen;
  e.send("go perft 2");
  EXPECT_NO_THROW(e.wait_for("Nodes searched: ", &seen));
  // After e2e4 Black has 20 moves, and White's replies to them add up to 600.
  EXPECT_EQ(seen.empty() ? "" : seen.back(), "Nodes searched: 600");
  // Lines of the last search may still arrive before the perft listing
  auto listing = std::count_if(seen.begin(), seen.end(), [](const std::string& l) {
      // Matches listing lines such as "e7e5: 30", with the colon right after a four-character
      // move. The size test comes first to keep l[4] within the string.
      return l.size() > 6 && l[4] == ':'; });
  EXPECT_EQ(listing, 20);
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
  EXPECT_EQ(e.stderr_text(), "");
}

} // namespace

// OSTREVAN_FUZZ_SEED picks another fixed sequence, for longer hunts by hand
TEST(Fuzz, RandomAndMutatedCommandLines) {
  const char* seed = std::getenv("OSTREVAN_FUZZ_SEED");
  // An unset variable selects the built-in seed; text that is not a number gives seed 0.
  run_fuzz(seed ? std::strtoull(seed, nullptr, 10) : 20261222, 4000);
}

TEST(Fuzz, AnotherSeed) {
  run_fuzz(8, 2000);
}

// Every position the engine accepts, however odd, can be searched: a short
// search ends with a legal move, or with "(none)" exactly when there is none.
TEST(Fuzz, OddPositionsSearchToALegalMove) {
  const char* seed = std::getenv("OSTREVAN_FUZZ_SEED");
  Rng rng(seed ? std::strtoull(seed, nullptr, 10) : 4242);
  const auto fens = seed_fens();
  EngineProcess e;
  e.send("setoption name Use NNUE value false");
  e.sync();

  int searched = 0;
  // Refused positions use up tries but do not count as searched; the loop ends at 150 searches or
  // 2000 tries.
  for (int i = 0; i < 2000 && searched < 150; ++i)
  {
      // A single edit, unlike the up to four in run_fuzz, leaves more positions that the engine
      // accepts.
      const std::string fen = mutate_fen(rng, pick(rng, fens), 1);
      if (!e.ask("position fen " + fen).empty())
          continue; // Refused
      // Takes the FEN as the engine prints it, so that the comparison after the move is between
      // two strings of the same form.
      const std::string setup = field_of(e.ask("d"), "Fen: ");
      ++searched;

      e.send("go depth 8");
      std::string best;
      try {
          best = e.wait_for("bestmove", nullptr, std::chrono::seconds(30));
      } catch (const std::exception&) {
          FAIL() << "no bestmove for " << setup;
      }
      std::istringstream ss(best);
      std::string word, move;
      ss >> word >> move;

      auto listing = e.perft("go perft 1");
      // The move count stands on the last line but one of the perft output; this decides
      // independently of the search whether a move exists.
      const bool noMoves = listing.size() >= 2 && listing[listing.size() - 2] == "Nodes searched: 0";
      if (move == "(none)")
      {
          EXPECT_TRUE(noMoves) << setup;
          continue;
      }
      EXPECT_FALSE(noMoves) << setup;
      e.ask("position fen " + setup + " moves " + move);
      // A legal move at least changes the side to move, so an unchanged FEN means the move was not
      // played.
      EXPECT_NE(field_of(e.ask("d"), "Fen: "), setup) << move << " is not legal in " << setup;
  }
  // Keeps the test from passing when nearly all positions were refused and little was searched.
  EXPECT_GT(searched, 100);
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);
}
