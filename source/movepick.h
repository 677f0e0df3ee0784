// Move ordering: the per-thread history statistics and the staged move
// picker that hands the search one move at a time, best guesses first.
#ifndef MOVEPICK_H_INCLUDED
#define MOVEPICK_H_INCLUDED

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "movegen.h"
#include "position.h"
#include "types.h"

namespace Vantrel {

// One history entry with bound D. A bonus moves the entry towards +D or -D,
// more slowly the closer it already is, so it never leaves [-D, D].
template<typename T, int D>
class StatsEntry {

  T entry;

public:
  void operator=(const T& v) { entry = v; }
  operator const T&() const { return entry; }

  void operator<<(int bonus) {
    static_assert(D > 0, "this table has no bound");
    assert(std::abs(bonus) <= D);
    entry = T(entry + bonus - entry * std::abs(bonus) / D);
    assert(std::abs(entry) <= D);
  }
};

// A multi-dimensional table of fixed size. Arithmetic and enum elements are
// wrapped in a StatsEntry; a table of tables keeps its sub-tables as they are.
template<typename T, int D, int Size, int... Sizes>
struct Stats {
  using Sub = Stats<T, D, Sizes...>;

  Sub& operator[](size_t i) { return data[i]; }
  const Sub& operator[](size_t i) const { return data[i]; }
  void fill(const T& v) { for (Sub& s : data) s.fill(v); }

  Sub data[Size];
};

template<typename T, int D, int Size>
struct Stats<T, D, Size> {
  using Leaf = std::conditional_t<std::is_arithmetic_v<T> || std::is_enum_v<T>,
                                  StatsEntry<T, D>, T>;

  Leaf& operator[](size_t i) { return data[i]; }
  const Leaf& operator[](size_t i) const { return data[i]; }
  void fill(const T& v) { for (Leaf& l : data) l = v; }

  Leaf data[Size];
};

// Tables without a bound never receive bonuses
constexpr int NOT_USED = 0;

constexpr int LOW_PLY_HISTORY_SIZE = 4;

// [colour][from-to] of quiet moves
using ButterflyHistory = Stats<int16_t, 13365, COLOR_NB, 64 * 64>;

// [ply][from-to] of quiet moves at the first plies of the current search
using LowPlyHistory = Stats<int16_t, 10692, LOW_PLY_HISTORY_SIZE, 64 * 64>;

// [moved piece][destination][captured piece type]
using CapturePieceToHistory = Stats<int16_t, 10692, PIECE_NB, SQUARE_NB, PIECE_TYPE_NB>;

// [piece][destination]
using PieceToHistory = Stats<int16_t, 29952, PIECE_NB, SQUARE_NB>;

// [piece][square] of a move, giving the PieceToHistory of the moves that follow it
using ContinuationHistory = Stats<PieceToHistory, NOT_USED, PIECE_NB, SQUARE_NB>;

// [piece][square] of the previous move: the quiet move that refuted it
using CounterMoveHistory = Stats<Move, NOT_USED, PIECE_NB, SQUARE_NB>;


// Hands out the pseudo-legal moves of a node in stages, generating each kind
// only when it is reached, so that an early cutoff saves the rest. The
// caller checks legality.
class MovePicker {

  enum PickType { Next, Best };

public:
  // The stage numbers matter: each sequence starts at its TT stage and the
  // constructors add 1 to skip the TT move.
  enum Stage {
    MainTT, CaptureInit, GoodCaptures, Refutations, QuietInit, Quiets, BadCaptures,
    EvasionTT, EvasionInit, Evasions,
    ProbCutTT, ProbCutInit, ProbCutCaptures,
    QSearchTT, QCaptureInit, QCaptures, QCheckInit, QChecks
  };

  MovePicker(const MovePicker&) = delete;
  MovePicker& operator=(const MovePicker&) = delete;

  // Main search, depth > 0
  MovePicker(const Position& p, Move ttm, Depth d, const ButterflyHistory* mh,
             const LowPlyHistory* lp, const CapturePieceToHistory* cph,
             const PieceToHistory** ch, Move cm, const Move* killers, int pl);
  // Quiescence search, depth <= 0
  MovePicker(const Position& p, Move ttm, Depth d, const ButterflyHistory* mh,
             const CapturePieceToHistory* cph, const PieceToHistory** ch, Square rs);
  // ProbCut: captures whose exchange reaches the threshold
  MovePicker(const Position& p, Move ttm, Value th, const CapturePieceToHistory* cph);

  Move next_move(bool skipQuiets = false);

  int current_stage() const { return stage; }

private:
  template<PickType T, typename Pred> Move select(Pred filter);
  template<GenType Type> void score();
  ExtMove* begin() { return cur; }
  ExtMove* end() { return endMoves; }

  const Position& position;
  const ButterflyHistory* butterfly;
  const LowPlyHistory* lowPly;
  const CapturePieceToHistory* captures;
  const PieceToHistory** continuation;
  Move ttMove;
  ExtMove refutations[3];
  ExtMove *cur, *endMoves, *endBadCaptures;
  int stage;
  Square recaptureSquare;
  Value threshold;
  Depth depth;
  int ply;
  ExtMove moves[MAX_MOVES];
};

// At the start of a search the statistics of plies 2 and 3 of the previous
// search become those of plies 0 and 1, since the game moved on two plies.
void shift_low_ply_history(LowPlyHistory& lph);

// Sorts the entries whose value is at least `limit` to the front, in
// descending order; the others are left behind in no particular order.
void partial_insertion_sort(ExtMove* begin, ExtMove* end, int limit);

} // namespace Vantrel

#endif // #ifndef MOVEPICK_H_INCLUDED
