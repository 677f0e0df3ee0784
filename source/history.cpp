// The move-ordering statistics learn from the search: the updates of the
// killers, counter moves, butterfly, continuation, capture and low-ply
// histories after a node.
#include "position.h"
#include "search.h"
#include "searchinternal.h"
#include "searchparams.h"
#include "thread.h"

namespace Vantrel {

namespace Search {

// A stored result ends the node without a move loop: a move that still cuts
// is rewarded if quiet, together with a penalty for the opponent's early
// quiet move that allowed it; a quiet move that no longer cuts is lowered.
void update_cutoff_stats(Thread& th, const Position& pos, Stack* ss, Move move, bool cuts, Depth depth, bool priorCapture) {

  if (cuts)
  {
      if (!pos.capture_or_promotion(move))
          update_quiet_stats(th, pos, ss, move, stat_bonus(depth), depth);

      Square prevSq = to_sq((ss-1)->currentMove);
      if ((ss-1)->moveCount <= 2 && !priorCapture)
          update_continuation_histories(ss-1, pos.piece_on(prevSq), prevSq, -stat_bonus(depth + 1));
  }
  else if (!pos.capture_or_promotion(move))
  {
      int penalty = -stat_bonus(depth);
      th.butterflyHistory[pos.side_to_move()][from_to(move)] << penalty;
      update_continuation_histories(ss, pos.moved_piece(move), to_sq(move), penalty);
  }
}

// Updates the killers, the histories and the counter move of a quiet move
// that caused a cutoff
void update_quiet_stats(Thread& th, const Position& pos, Stack* ss, Move move, int bonus, int depth) {

  if (ss->killers[0] != move)
  {
      ss->killers[1] = ss->killers[0];
      ss->killers[0] = move;
  }

  Color us = pos.side_to_move();
  Thread* thisThread = &th;
  thisThread->butterflyHistory[us][from_to(move)] << bonus;
  update_continuation_histories(ss, pos.moved_piece(move), to_sq(move), bonus);

  // Penalty for the reversed move, unless it is a pawn move that cannot go back
  if (type_of(pos.moved_piece(move)) != PAWN)
      thisThread->butterflyHistory[us][from_to(reverse_move(move))] << -bonus;

  if (is_ok((ss-1)->currentMove))
  {
      Square prevSq = to_sq((ss-1)->currentMove);
      thisThread->counterMoves[pos.piece_on(prevSq)][prevSq] = move;
  }

  if (depth > Params::LowPlyQuietDepth && ss->ply < LOW_PLY_HISTORY_SIZE)
      thisThread->lowPlyHistory[ss->ply][from_to(move)] << stat_bonus(depth - Params::LowPlyQuietBonusOffset);
}


// Updates the statistics after a node with a best move: the best move is
// rewarded and the other searched moves are penalised
void update_node_stats(Thread& th, const Position& pos, Stack* ss, Move bestMove, Value bestValue, Value beta,
                       Square prevSq, Move* quietsSearched, int quietCount,
                       Move* capturesSearched, int captureCount, Depth depth) {

  int bonus1, bonus2;
  Color us = pos.side_to_move();
  Thread* thisThread = &th;
  CapturePieceToHistory& captureHistory = thisThread->captureHistory;
  Piece moved_piece = pos.moved_piece(bestMove);
  PieceType captured = type_of(pos.piece_on(to_sq(bestMove)));

  bonus1 = stat_bonus(depth + 1);
  bonus2 = bestValue > beta + PawnValueMg ? bonus1 : stat_bonus(depth); // A clear cutoff earns more

  if (!pos.capture_or_promotion(bestMove))
  {
      update_quiet_stats(*thisThread, pos, ss, bestMove, bonus2, depth);

      // The quiet moves tried before it did not cut: penalise them
      for (int i = 0; i < quietCount; ++i)
      {
          thisThread->butterflyHistory[us][from_to(quietsSearched[i])] << -bonus2;
          update_continuation_histories(ss, pos.moved_piece(quietsSearched[i]), to_sq(quietsSearched[i]), -bonus2);
      }
  }
  else
      captureHistory[moved_piece][to_sq(bestMove)][captured] << bonus1;

  // The opponent's early move (first after the table move, or its killer)
  // was refuted: lower it
  if (   ((ss-1)->moveCount == 1 + (ss-1)->ttHit || ((ss-1)->currentMove == (ss-1)->killers[0]))
      && !pos.captured_piece())
      update_continuation_histories(ss-1, pos.piece_on(prevSq), prevSq, -bonus1);

  // The captures tried before the best move did not cut
  for (int i = 0; i < captureCount; ++i)
  {
      moved_piece = pos.moved_piece(capturesSearched[i]);
      captured = type_of(pos.piece_on(to_sq(capturesSearched[i])));
      captureHistory[moved_piece][to_sq(capturesSearched[i])][captured] << -bonus1;
  }
}

} // namespace Search

} // namespace Vantrel
