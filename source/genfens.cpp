#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <memory>
#include <istream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "evaluate.h"
#include "genfens.h"
#include "misc.h"
#include "movegen.h"
#include "network/evaluate_nnue.h"
#include "position.h"
#include "timeman.h"
#include "uci.h"

namespace Vantrel {

namespace {

const char* Usage = "genfens N seed S book <None|FILE> [plies P] [limit CP]";

struct Settings {
  int count = 0;
  uint64_t seed = 0;
  std::string book = "None";
  int plies = -1;  // -1: 8 from the start position, 2 after a book line
  int limitCp = 200;
};

// A capture-only search with stand-pat on the evaluation (every evasion in
// check): enough to see a piece that hangs after the random plies, and cheap
// enough for thousands of positions per second. Captures run out long before
// the ply bound, which only guards the recursion.
constexpr int QuickSearchPlies = 32;

// The evaluation's inputs are fixed but for the evaluator, so that a seed
// gives the same positions whatever ran before: the balanced zone, no lazy
// exit, the tempo of a search without a clock, every term.
Eval::Inputs quick_search_inputs(bool network) {
  Eval::Inputs in;
  in.network = network;
  in.zone = ZONE_BALANCED;
  in.tempo = TimeManagement::NoClockTempo;
  return in;
}

Value quick_search(Eval::Caches& caches, const Eval::Inputs& in, Position& pos, Value alpha, Value beta, int ply) {

  const bool inCheck = pos.checkers();
  if (ply >= QuickSearchPlies)
      return inCheck ? VALUE_DRAW : Eval::evaluate(pos, caches, in);

  Value best = -VALUE_INFINITE;
  if (!inCheck)
  {
      best = Eval::evaluate(pos, caches, in);
      if (best >= beta)
          return best;
      alpha = std::max(alpha, best);
  }

  int legalMoves = 0;
  for (const ExtMove& m : MoveList<LEGAL>(pos))
  {
      ++legalMoves;
      // Out of check only captures and promotions that do not lose material
      if (!inCheck && (!pos.capture_or_promotion(m) || !pos.see_ge(m, VALUE_ZERO)))
          continue;

      StateInfo st;
      pos.do_move(m, st);
      const Value v = -quick_search(caches, in, pos, -beta, -alpha, ply + 1);
      pos.undo_move(m);

      if (v > best)
      {
          best = v;
          if (v >= beta)
              return v;
          alpha = std::max(alpha, v);
      }
  }
  return inCheck && !legalMoves ? mated_in(ply) : best;
}

bool insufficient_material(const Position& pos) {
  return   !pos.pieces(PAWN) && !pos.pieces(ROOK) && !pos.pieces(QUEEN)
        && popcount(pos.pieces(KNIGHT, BISHOP)) <= 1;
}

// Over, or as good as over: no move, a draw by rule or repetition, nothing
// left to mate with.
bool game_over(const Position& pos) {
  return   !MoveList<LEGAL>(pos).size()
        || pos.rule50_count() >= 100
        || pos.is_draw(pos.game_ply())
        || insufficient_material(pos);
}

// The positions of an EPD or FEN file: the four board fields, with the move
// counters when they follow (as numbers, or as the EPD opcodes "hmvc" and
// "fmvn"); lines that are no playable position are left out.
std::vector<std::string> read_book(const std::string& path, bool chess960) {

  std::vector<std::string> fens;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line))
  {
      std::istringstream ss(line);
      std::string f[4], word, clock, move;
      if (!(ss >> f[0] >> f[1] >> f[2] >> f[3]))
          continue;
      auto number = [](std::string t) {
          if (!t.empty() && t.back() == ';')
              t.pop_back();
          return !t.empty() && t.size() < 6 && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); })
                 ? t : std::string();
      };
      std::vector<std::string> rest;
      while (ss >> word)
          rest.push_back(word);
      if (rest.size() >= 2 && !number(rest[0]).empty() && !number(rest[1]).empty())
          clock = number(rest[0]), move = number(rest[1]);
      for (size_t i = 0; i + 1 < rest.size(); ++i)
          if (rest[i] == "hmvc")
              clock = number(rest[i + 1]);
          else if (rest[i] == "fmvn")
              move = number(rest[i + 1]);
      std::string fen = f[0] + " " + f[1] + " " + f[2] + " " + f[3];
      if (!clock.empty() && !move.empty())
          fen += " " + clock + " " + move;
      if (Position::fen_error(fen, chess960).empty())
          fens.push_back(fen);
  }
  return fens;
}

bool parse(std::istream& is, Settings& s) {

  std::string token;
  if (!(is >> s.count) || s.count < 0 || !(is >> token) || token != "seed" || !(is >> s.seed)
      || !(is >> token) || token != "book" || !(is >> s.book))
      return false;

  // The command-line form "genfens ... quit" joins the final quit in
  while (is >> token)
      if (token == "plies" && is >> s.plies && s.plies >= 0 && s.plies <= 100) {}
      else if (token == "limit" && is >> s.limitCp && s.limitCp >= 0) {}
      else if (token != "quit")
          return false;
  return true;
}

} // namespace


void genfens(std::istream& is, const Search::Config& config) {

  const bool chess960 = config.chess960;

  Settings s;
  if (!parse(is, s))
  {
      sync_cout << "info string ERROR: usage: " << Usage << sync_endl;
      return;
  }

  std::vector<std::string> book;
  if (s.book != "None")
  {
      book = read_book(s.book, chess960);
      if (book.empty())
      {
          sync_cout << "info string ERROR: no positions in the book " << s.book << sync_endl;
          return;
      }
  }
  const int plies = s.plies >= 0 ? s.plies : book.empty() ? 8 : 2;

  Eval::NNUE::verify(config.useNNUE, config.evalFile);
  const Eval::Inputs in = quick_search_inputs(config.useNNUE);
  auto caches = std::make_unique<Eval::Caches>(); // The command's own

  // The generator must not start from 0, which seed 0 would give
  const uint64_t state = s.seed ^ 0x5D1F3C6A9B8E7024ULL;
  PRNG rng(state ? state : 1);
  const Value limit = Value(s.limitCp * PawnValueEg / 100);
  std::unordered_set<Key> seen;
  int found = 0;

  // Every try costs a few microseconds; the bound only stops an impossible
  // request (a limit no position meets) from running for ever.
  for (int64_t tries = 0; found < s.count && tries < 100 * int64_t(s.count) + 10000; ++tries)
  {
      std::deque<StateInfo> states(1);
      Position pos;
      pos.set(book.empty() ? UCI::StartFEN : book[rng.rand<uint64_t>() % book.size()],
              chess960, &states.back());

      // One more ply half of the time, so that both sides get to move first
      const int n = plies + int(rng.rand<uint64_t>() % 2);
      bool ok = true;
      for (int i = 0; i < n && ok; ++i)
      {
          MoveList<LEGAL> legal(pos);
          if ((ok = legal.size() > 0))
          {
              states.emplace_back();
              pos.do_move(legal.begin()[rng.rand<uint64_t>() % legal.size()], states.back());
          }
      }
      if (!ok || game_over(pos) || !seen.insert(pos.key()).second)
          continue;

      const Value v = quick_search(*caches, in, pos, -VALUE_INFINITE, VALUE_INFINITE, 0);
      if (std::abs(v) > limit)
          continue;

      sync_cout << "info string genfens " << pos.fen() << sync_endl;
      ++found;
  }

  if (found < s.count)
      sync_cout << "info string ERROR: genfens found " << found << " of " << s.count
                << " positions within the limit" << sync_endl;
}

} // namespace Vantrel
