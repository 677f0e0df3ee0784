#include <cassert>
#include <cctype>
#include <algorithm>
#include <cmath>
#include <string>

#include "position.h"
#include "uci.h"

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

} // namespace Vantrel
