#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "benchmark.h"
#include "evaluate.h"
#include "experience.h"
#include "genfens.h"
#include "misc.h"
#include "movegen.h"
#include "network/evaluate_nnue.h"
#include "position.h"
#include "search.h"
#include "searchconfig.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "timeman.h"
#include "uci.h"
#include "ucioption.h"

namespace Vantrel {

namespace {

// The win-rate model: expected winning chance in permille of a value at a
// given game ply, fitted to self-play results.
int win_rate_model(Value v, int ply) {

  // The fitted parameters are polynomials in the game progress
  double m = std::min(240, ply) / 64.0;

  constexpr double as[] = {-8.24404295, 64.23892342, -95.73056462, 153.86478679};
  constexpr double bs[] = {-3.37154371, 28.44489198, -56.67657741,  72.05858751};
  double a = (((as[0] * m + as[1]) * m + as[2]) * m) + as[3];
  double b = (((bs[0] * m + bs[1]) * m + bs[2]) * m) + bs[3];

  // Values in centipawns, clamped so that the logistic stays meaningful
  double x = std::clamp(double(100 * v) / PawnValueEg, -1000.0, 1000.0);

  return int(0.5 + 1000 / (1 + std::exp((a - x) / b)));
}

} // namespace

const char* UCI::StartFEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// "cp <x>" with x in centipawns, or "mate <y>" with y in moves (negative when
// we are the side being mated).
std::string UCI::value(Value v) {

  assert(-VALUE_INFINITE < v && v < VALUE_INFINITE);

  if (std::abs(v) < VALUE_MATE_IN_MAX_PLY)
      return "cp " + std::to_string(v * 100 / PawnValueEg);

  return "mate " + std::to_string((v > 0 ? VALUE_MATE - v + 1 : -VALUE_MATE - v) / 2);
}

std::string UCI::wdl(Value v, int ply) {

  int wdl_w = win_rate_model( v, ply);
  int wdl_l = win_rate_model(-v, ply);
  int wdl_d = 1000 - wdl_w - wdl_l;

  return " wdl " + std::to_string(wdl_w) + " " + std::to_string(wdl_d) + " " + std::to_string(wdl_l);
}

std::string UCI::square(Square s) {
  return std::string{ char('a' + file_of(s)), char('1' + rank_of(s)) };
}

// Castling is stored as king-takes-rook; in standard chess it is printed as
// the king's real two-square move.
std::string UCI::move(Move m, bool chess960) {

  Square from = from_sq(m);
  Square to = to_sq(m);

  if (m == MOVE_NONE)
      return "(none)";

  if (m == MOVE_NULL)
      return "0000";

  if (type_of(m) == CASTLING && !chess960)
      to = make_square(to > from ? FILE_G : FILE_C, rank_of(from));

  std::string move = UCI::square(from) + UCI::square(to);

  if (type_of(m) == PROMOTION)
      move += " pnbrqk"[promotion_type(m)];

  return move;
}

// The text is compared with every legal move in the notation of the
// position's own mode, so castling is accepted only in that notation.
Move UCI::to_move(const Position& pos, std::string& str) {

  if (str.length() == 5)
      str[4] = char(std::tolower((unsigned char)str[4])); // The promotion piece may come in upper case

  for (const auto& m : MoveList<LEGAL>(pos))
      if (str == UCI::move(m, pos.is_chess960()))
          return m;

  return MOVE_NONE;
}


namespace {

// Why the last "position" command was refused; empty while the loop holds a
// position. Until a valid one arrives there is no position to search or show.
std::string positionError;

// Ends a running search and waits for its bestmove, for the commands that
// change what a search reads. Stopping an idle pool is harmless: the next
// search clears the flag. Without a pool (before start-up has made one)
// nothing can be running.
void stop_search() {
  if (Threads.empty())
      return;
  Threads.stopRequested = true;
  Threads.main_thread()->wait_until_idle();
}

bool report_no_position() {
  if (positionError.empty())
      return false;
  sync_cout << "info string ERROR: no position (" << positionError << ")" << sync_endl;
  return true;
}

// Sets the position on a fresh history of one record. The record of the
// position before a FEN's double step goes into that history too: a search
// keeps reading its history after the loop's position has been set anew.
// The loop's position belongs to no thread: it outlives every pool that
// "Threads" builds, and each search thread works on a copy of its own.
void set_position(Position& pos, const std::string& fen, StateListPtr& states, bool chess960) {

  states = StateListPtr(new std::deque<StateInfo>(1)); // Drops the old history
  pos.set(fen, chess960, &states->back());

  if (StateInfo* beforeDoubleStep = pos.state()->previous)
  {
      states->push_front(*beforeDoubleStep); // A deque keeps the other record in place
      pos.state()->previous = &states->front();
  }
}

} // namespace


// "position startpos|fen <fen> [moves <m1> ...]". A FEN that cannot describe
// a playable position is refused, and there is no position until a valid one.
void UCI::position(Position& pos, std::istringstream& is, StateListPtr& states) {

  Move m;
  std::string token, fen;

  is >> token;

  if (token == "startpos")
  {
      fen = StartFEN;
      is >> token; // Consumes "moves", or whatever stands in its place
  }
  else if (token == "fen")
      while (is >> token && token != "moves")
          fen += token + " ";
  else
      return;

  // A perft counts on the root record of the history it started from
  if (Threads.limits.perft)
      stop_search();

  const bool chess960 = Threads.config.chess960;
  positionError = Position::fen_error(fen, chess960);

  if (!positionError.empty())
  {
      sync_cout << "info string ERROR: " << positionError << sync_endl;
      return;
  }

  set_position(pos, fen, states, chess960);

  // The move list ends at the first text that is no legal move
  while (is >> token)
  {
      if ((m = UCI::to_move(pos, token)) == MOVE_NONE)
      {
          sync_cout << "info string ERROR: illegal move " << token
                    << ", the moves from it on are ignored" << sync_endl;
          break;
      }
      states->emplace_back();
      pos.do_move(m, states->back(), pos.gives_check(m));
  }
}


namespace {

// A number that fails to read (overflow included) leaves the field at 0 and
// the stream failed, which ends the parsing of the line.
template<typename T>
void read_limit(std::istringstream& is, T& field) {
  T v;
  field = is >> v ? v : 0;
}

void read_clock(std::istringstream& is, TimePoint& field) {
  read_limit(is, field);
  if (is && field == 0)
      field = -1;
}

} // namespace


// The limits of a "go" line. Tokens that are no limit are skipped.
void UCI::parse_limits(const Position& pos, std::istringstream& is,
                       Search::LimitsType& limits, bool& ponderMode) {

  std::string token;

  // A number that fails to read sets the stream's fail state, which ends the loop
  while (is >> token)
      if (token == "searchmoves") // Needs to be the last command on the line
          while (is >> token)
              limits.searchmoves.push_back(UCI::to_move(pos, token));

      // A clock at 0 is a flag about to fall, not "no clock": it must not
      // read as a search without limits
      else if (token == "wtime")     read_clock(is, limits.time[WHITE]);
      else if (token == "btime")     read_clock(is, limits.time[BLACK]);
      else if (token == "winc")      read_limit(is, limits.inc[WHITE]);
      else if (token == "binc")      read_limit(is, limits.inc[BLACK]);
      else if (token == "movestogo") read_limit(is, limits.movestogo);
      else if (token == "depth")     read_limit(is, limits.depth);
      else if (token == "nodes")     read_limit(is, limits.nodes);
      else if (token == "movetime")  read_limit(is, limits.movetime);
      else if (token == "mate")      read_limit(is, limits.mate);
      else if (token == "perft")
      {
          // Depth 0 lists every root move like depth 1, so it must not read as
          // "no perft"; beyond MAX_PLY the recursion would overflow the stack.
          read_limit(is, limits.perft);
          if (is)
              limits.perft = std::clamp(limits.perft, 1, int(MAX_PLY));
      }
      else if (token == "infinite")  limits.infinite = 1;
      else if (token == "ponder")    ponderMode = true;

  // Absurd values are held where the time and mate arithmetic cannot
  // overflow. A depth below 1 would end the search before it has a move.
  constexpr int64_t MaxTime = int64_t(1) << 40; // About 35 years in ms
  for (Color c : { WHITE, BLACK })
  {
      limits.time[c] = std::clamp(limits.time[c], -MaxTime, MaxTime);
      limits.inc[c]  = std::clamp(limits.inc[c], int64_t(0), MaxTime);
  }
  limits.movetime  = std::clamp(limits.movetime, int64_t(-1), MaxTime);
  if (limits.movetime < 0)
      limits.movetime = 1; // As short as can be, not "no limit"
  limits.movestogo = std::max(limits.movestogo, 0);
  limits.mate      = std::clamp(limits.mate, 0, int(MAX_PLY));
  if (limits.depth < 0)
      limits.depth = 1;
}


// "go": searching (and counting for perft) runs on the pool's threads; the
// loop returns at once and keeps reading commands.
void UCI::go(Position& pos, std::istringstream& is, StateListPtr& states) {

  Search::LimitsType limits;
  bool ponderMode = false;

  limits.startTime = now(); // As early as possible

  stop_search(); // One search at a time, each with its own bestmove

  parse_limits(pos, is, limits, ponderMode);

  // Without a position a search still owes the interface its bestmove line;
  // a perft never prints one
  if (report_no_position())
  {
      if (!limits.perft)
          sync_cout << "bestmove (none)" << sync_endl;
      return;
  }

  Threads.launch_search(pos, states, limits, UCI::search_config(Options), ponderMode);
}


// "setoption name <name> [value <value>]". Both parts are re-joined with
// single blanks, so extra blanks between words do not matter.
void UCI::setoption(std::istringstream& is) {

  std::string token, name, value;

  is >> token; // Consumes "name"

  while (is >> token && token != "value")
      name += (name.empty() ? "" : " ") + token;

  while (is >> token)
      value += (value.empty() ? "" : " ") + token;

  stop_search(); // Options are read by the search and its handlers change its tables

  // A refused value is answered, with the value that stays in use
  auto it = Options.find(name);
  if (it != Options.end())
  {
      const std::string refusal = it->second.set(value);
      if (!refusal.empty())
          sync_cout << "info string " << it->first << ": " << refusal << sync_endl;
      Threads.config = UCI::search_config(Options);
  }
  else
      sync_cout << "No such option: " << name << sync_endl;
}


namespace {

// The tablebase verdicts shown under the board by "d", for positions the
// tables may hold
std::string tablebase_lines(const Position& pos) {

  if (    popcount(pos.pieces()) > Tablebases::MaxCardinality
      ||  pos.can_castle(ANY_CASTLING))
      return "";

  StateInfo st;
  Position p;
  p.set(pos.fen(), pos.is_chess960(), &st);
  Tablebases::ProbeState s1, s2;
  Tablebases::WDLScore wdl = Tablebases::probe_wdl_score(p, &s1);
  int dtz = Tablebases::probe_dtz(p, &s2);
  std::ostringstream os;
  os << "\nTablebases WDL: " << std::setw(4) << wdl << " (" << s1 << ")"
     << "\nTablebases DTZ: " << std::setw(4) << dtz << " (" << s2 << ")";
  return os.str();
}

} // namespace

// "eval": the evaluation of a fresh copy of the position, so that nothing of
// the game's history or caches can influence it.
void UCI::trace_eval(Position& pos) {

  if (report_no_position())
      return;

  StateListPtr states(new std::deque<StateInfo>(1));
  Position p;
  p.set(pos.fen(), Threads.config.chess960, &states->back());

  Eval::NNUE::verify(Threads.config.useNNUE, Threads.config.evalFile);

  // Nothing the last search left behind shows in the table: no style zone,
  // no lazy exit, the tempo of a search without a clock, and the terms that
  // "UCI_Elo" switches on now
  Eval::Inputs in;
  in.network = Threads.config.useNNUE;
  in.tempo = TimeManagement::NoClockTempo;
  in.terms = Threads.config.evalTerms;

  auto caches = std::make_unique<Eval::Caches>(); // Fresh, and no search thread's
  sync_cout << "\n" << Eval::trace(p, *caches, in) << sync_endl;
}


// Waits for commands from standard input, or runs the single command given as
// program arguments. End of input counts as "quit".
int UCI::loop(int argc, char* argv[]) {

  Position pos;
  std::string token, cmd;
  StateListPtr states;
  int status = 0;

  set_position(pos, StartFEN, states, Threads.config.chess960);

  for (int i = 1; i < argc; ++i)
      cmd += std::string(argv[i]) + " ";

  do {
      if (argc == 1 && !std::getline(std::cin, cmd))
      {
          // A count still running is finished and its total printed before
          // the end; a search stops as on "quit"
          if (Threads.limits.perft && !Threads.empty())
              Threads.main_thread()->wait_until_idle();
          cmd = "quit";
      }

      std::istringstream is(cmd);

      token.clear(); // An empty line leaves the token empty
      is >> std::skipws >> token;

      if (token == "quit" || token == "stop")
      {
          Threads.stopRequested = true;

          if (token == "quit")
          {
              // The experience store is read by the search, so it waits for the
              // end, and for a load still running, whose records are written too
              Threads.main_thread()->wait_until_idle();
              Experience.finish_loading();
              Experience.end_game(true);
          }
      }

      // A ponder search turns into a normal one and may stop at once
      else if (token == "ponderhit")
          Threads.main_thread()->pondering = false;

      else if (token == "uci")
          sync_cout << "id name " << engine_info(true)
                    << "\n"       << Options
                    << "\nuciok"  << sync_endl;

      else if (token == "setoption")  setoption(is);
      else if (token == "go")         go(pos, is, states);
      else if (token == "position")   position(pos, is, states);
      else if (token == "ucinewgame")
      {
          stop_search();
          Experience.end_game(true);
          Search::clear(Threads.config);
      }
      else if (token == "isready")    sync_cout << "readyok" << sync_endl;

      // Commands of our own, not part of the protocol
      else if (token == "flip")
      {
          if (!report_no_position())
              set_position(pos, pos.flipped_fen(), states, Threads.config.chess960);
      }
      else if (token == "bench")
      {
          stop_search();
          if (!bench(pos, is, states) && argc > 1)
              status = 1;
      }
      else if (token == "genfens")    genfens(is, Threads.config);
      else if (token == "d")
      {
          if (!report_no_position())
              sync_cout << pos << tablebase_lines(pos) << sync_endl;
      }
      else if (token == "eval")       trace_eval(pos);
      else if (token == "compiler")   sync_cout << compiler_info() << sync_endl;
      else if (token == "export_net")
      {
          std::optional<std::string> filename;
          std::string f;
          if (is >> std::skipws >> f)
              filename = f;
          Eval::NNUE::export_net(filename);
      }
      else if (!token.empty() && token[0] != '#')
          sync_cout << "Unknown command: " << cmd << sync_endl;

  } while (token != "quit" && argc == 1); // The command-line command runs once

  return status;
}

} // namespace Vantrel
