// Move generation: six kinds serving the staged move ordering and the callers
// that need complete lists. The emission order is fixed; ordering ties, the
// root move list and the perft listing all inherit it.
#ifndef MOVEGEN_H_INCLUDED
#define MOVEGEN_H_INCLUDED

#include <algorithm>
#include <atomic>

#include "types.h"

namespace Vantrel {

class Position;

enum GenType {
  CAPTURES,
  QUIETS,
  QUIET_CHECKS,
  EVASIONS,
  NON_EVASIONS,
  LEGAL
};

template<GenType>
ExtMove* generate(const Position& pos, ExtMove* moveList);

// A list of moves filled on construction.
template<GenType T>
struct MoveList {

  explicit MoveList(const Position& pos) : last(generate<T>(pos, moveList)) {}
  const ExtMove* begin() const { return moveList; }
  const ExtMove* end() const { return last; }
  size_t size() const { return last - moveList; }
  bool contains(Move move) const {
    return std::find(begin(), end(), move) != end();
  }

private:
  ExtMove moveList[MAX_MOVES], *last;
};

// Leaf count of the legal move tree; the root form prints one line per move.
// It ends early once `stop` (when given) is raised.
template<bool Root>
uint64_t perft(Position& pos, Depth depth, const std::atomic_bool* stop = nullptr);

} // namespace Vantrel

#endif // #ifndef MOVEGEN_H_INCLUDED
