// What the files of the search share and nothing else needs: the entry into
// the tree search for the root driver, and the statistics updates that the
// tree search calls.
#ifndef SEARCHINTERNAL_H_INCLUDED
#define SEARCHINTERNAL_H_INCLUDED

#include "search.h"
#include "types.h"

namespace Vantrel {

class Position;
class Thread;

namespace Search {

// The principal-variation search of the thread's root position (ss->ply is
// 0), whose result is the thread's sorted root move list
Value search_root(Thread& th, Stack* ss, Value alpha, Value beta, Depth depth);

// Updates the continuation tables of the moves made 1, 2, 4 and 6 plies
// before; in check only the last two count. Inline: the tree search calls
// it inside its move loop.
inline void update_continuation_histories(Stack* ss, Piece pc, Square to, int bonus) {

  for (int i : {1, 2, 4, 6})
  {
      // In check the older moves say little about the evasion
      if (ss->inCheck && i > 2)
          break;
      if (is_ok((ss-i)->currentMove))
          (*(ss-i)->continuationHistory)[pc][to] << bonus;
  }
}

// The statistics updates after a node (history.cpp)
void update_quiet_stats(Thread& th, const Position& pos, Stack* ss, Move move, int bonus, int depth);
void update_cutoff_stats(Thread& th, const Position& pos, Stack* ss, Move move, bool cuts, Depth depth, bool priorCapture);
void update_node_stats(Thread& th, const Position& pos, Stack* ss, Move bestMove, Value bestValue, Value beta,
                       Square prevSq, Move* quietsSearched, int quietCount,
                       Move* capturesSearched, int captureCount, Depth depth);

} // namespace Search

} // namespace Vantrel

#endif // #ifndef SEARCHINTERNAL_H_INCLUDED
