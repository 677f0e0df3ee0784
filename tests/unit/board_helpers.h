// The board helper of all tests: a position set up from FEN that owns its
// state records, moves played on it in UCI notation, and start positions for
// random legal games.
#ifndef BOARD_HELPERS_H_INCLUDED
#define BOARD_HELPERS_H_INCLUDED

#include <deque>
#include <initializer_list>
#include <sstream>
#include <string>

#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "thread.h"
#include "uci.h"

namespace BoardTest {

using namespace Vantrel;

// The legal move written as `text` (castling as the engine prints it), or MOVE_NONE.
inline Move find_move(const Position& pos, const std::string& text) {
  for (const auto& m : MoveList<LEGAL>(pos))
      if (UCI::move(m, pos.is_chess960()) == text)
          return m;
  return MOVE_NONE;
}

// The set of the listed squares.
inline Bitboard squares(std::initializer_list<Square> list) {
  Bitboard b = 0;
  for (Square s : list)
      b |= s;
  return b;
}

// A position together with the records of the moves played on it.
struct Game {
  Position pos;
  std::deque<StateInfo> states;

  explicit Game(const std::string& fen, bool chess960 = false) {
      states.emplace_back();
      pos.set(fen, chess960, &states.back());
  }
  Game(const Game&) = delete; // the position points into the records

  void play(Move m) {
      states.emplace_back();
      pos.do_move(m, states.back());
  }

  // Plays a blank-separated list of moves; false at the first that is not legal.
  bool play(const std::string& moves) {
      std::istringstream is(moves);
      std::string text;
      while (is >> text)
      {
          Move m = find_move(pos, text);
          if (m == MOVE_NONE)
              return false;
          play(m);
      }
      return true;
  }
};

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* Kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

// Start positions of the random games: castling, en passant, promotions and
// Chess960 castling all come up in them.
struct GameStart { const char* fen; bool chess960; };
constexpr GameStart RandomGameStarts[] = {
  {StartFen, false},
  {Kiwipete, false},
  {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
  {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false},
  {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false},
  {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 0 1", true},
  {"r1k1r2q/p1ppp1pp/8/8/8/8/P1PPP1PP/R1K1R2Q w KQkq - 0 1", true},
  {"1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1", true},
};

} // namespace BoardTest

#endif // #ifndef BOARD_HELPERS_H_INCLUDED
