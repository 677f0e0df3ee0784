// The alpha-beta search and the quiescence search, step by step: what a
// node of the tree does between the root driver and the evaluation.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "evaluate.h"
#include "experience.h"
#include "misc.h"
#include "movegen.h"
#include "movepick.h"
#include "position.h"
#include "search.h"
#include "searchinternal.h"
#include "searchparams.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "timeman.h"
#include "tt.h"
#include "uci.h"
#include "zones.h"

namespace Vantrel {

namespace Search {

int Reductions[256];

void init_reductions(size_t threadCount) {

  // More threads search more widely in total, so each reduces a little more
  const double n = double(std::max<size_t>(threadCount, 1));

  Reductions[0] = 0;
  for (int i = 1; i < 256; ++i)
      Reductions[i] = int(  (Params::ReductionBase + Params::ReductionThreadScale * std::log(n))
                          * std::log(i + Params::ReductionLogWeight * std::log(i)));
}

} // namespace Search

using namespace Search;

namespace {

enum NodeType { NonPV, PV };

// Draws found inside the tree score -1 or +1 by node-count parity, so that
// the search does not settle on one fixed draw value along a line.
Value value_draw(const Thread* th) {
  return VALUE_DRAW - 1 + Value(2 * int(th->nodeCount.load(std::memory_order_relaxed) & 1));
}

// Makes a move of the search: the thread counts it as a node, and a capture
// fetches the material entry that the child's evaluation reads
inline void make_move(Thread& th, Position& pos, Move m, StateInfo& st, bool givesCheck) {
  th.count_node();
  pos.do_move(m, st, givesCheck);
  if (pos.captured_piece())
      prefetch(th.caches.material[pos.material_key()]);
}

// The evaluation's inputs at a node of the thread: its zone, the node's
// lazy-exit permission, and the evaluator, tempo and term switches of the
// whole search
Eval::Inputs eval_inputs(const Thread* th, const Stack* ss, bool lazyEval) {
  return { th->config->useNNUE, ss->dorvinZone, lazyEval, th->evalTempo, th->config->evalTerms };
}

// Extended lines can in principle run deeper than the table is long
int reduction_product(Depth d, int moveCount) {
  return Reductions[std::min(d, 255)] * Reductions[std::min(moveCount, 255)];
}

template<NodeType nodeType>
Value search(Thread& th, Position& pos, Stack* ss, Value alpha, Value beta, Depth depth, bool cutNode);

template<NodeType nodeType>
Value qsearch(Thread& th, Position& pos, Stack* ss, Value alpha, Value beta, Depth depth, bool lazyEval);

void update_pv(Move* pv, Move move, const Move* childPv);

} // namespace


Value Search::search_pv(Thread& th, Position& pos, Stack* ss, Value alpha, Value beta, Depth depth) {
  assert(ss->ply > 0);
  start_dorvin_zone(ss, *th.config);
  return ::Vantrel::search<PV>(th, pos, ss, alpha, beta, depth, false);
}

Value Search::search_root(Thread& th, Stack* ss, Value alpha, Value beta, Depth depth) {
  assert(ss->ply == 0);
  return ::Vantrel::search<PV>(th, th.rootPosition, ss, alpha, beta, depth, false);
}


// Mate and tablebase scores are stored counted from the node, not the root
Value Search::value_to_tt(Value v, int ply) {

  assert(v != VALUE_NONE);
  return  v >= VALUE_TB_WIN_IN_MAX_PLY  ? v + ply
        : v <= VALUE_TB_LOSS_IN_MAX_PLY ? v - ply : v;
}

// A stored mate that the fifty-move rule could still prevent is not trusted
// as a mate; it comes back as the best score short of one.
Value Search::value_from_tt(Value v, int ply, int r50c) {

  if (v == VALUE_NONE)
      return VALUE_NONE;

  if (v >= VALUE_TB_WIN_IN_MAX_PLY)
  {
      if (v >= VALUE_MATE_IN_MAX_PLY && VALUE_MATE - v > 99 - r50c)
          return VALUE_MATE_IN_MAX_PLY - 1;
      return v - ply;
  }

  if (v <= VALUE_TB_LOSS_IN_MAX_PLY)
  {
      if (v <= VALUE_MATED_IN_MAX_PLY && VALUE_MATE + v > 99 - r50c)
          return VALUE_MATED_IN_MAX_PLY + 1;
      return v + ply;
  }

  return v;
}

namespace {

// What a node of the alpha-beta search knows before and during its move
// loop, read and filled by the step helpers below. Stack fields stay in the
// stack: a singular-extension search on the same entry rewrites them.
struct Node {
  Thread* thread;
  TTSlot* tte;
  Key posKey;
  Move ttMove, excludedMove;
  Value ttValue, eval;
  Color us;
  Piece priorCapture;
  Square prevSq;
  bool gameCycle, improving, ttCapture;
  bool lazyEval;   // the evaluation may take its lazy exit here

  // From the experience store
  Value learnedScore;
  int learnedMoveCount;
  bool learnedUsable, learnedBelowAlpha, learnedInWindow;

  // The move loop's state
  const PieceToHistory* contHist[6];
  int moveCountBase, moveCountLimit;
  bool moveCountPruning, singularQuietLMR, likelyFailLow;
};

// The move the loop looks at
struct Candidate {
  Move move;
  Piece piece;
  Square to;
  bool capture;    // capture or promotion
  bool givesCheck;
  int count;       // its number among the moves searched at the node
};

// Step 4: the main thread watches the clock and the node limit; a thread
// searching on its own watches its own node budget
inline void check_limits(Thread* thisThread) {

  if (thisThread->is_main())
      static_cast<MainThread*>(thisThread)->check_time();
  else if (   thisThread->nodeBudget
           && thisThread->nodeCount.load(std::memory_order_relaxed) >= thisThread->nodeBudget)
      thisThread->stopSignal->store(true, std::memory_order_relaxed);
}

// Step 5: an aborted search, an immediate draw or the maximum ply ends the
// line; returns the value it ends with, VALUE_NONE otherwise
inline Value end_of_line(Position& pos, Stack* ss, Thread* thisThread, bool lazyEval) {

  if (   !thisThread->stopSignal->load(std::memory_order_relaxed)
      && !pos.is_draw(ss->ply)
      &&  ss->ply < MAX_PLY)
      return VALUE_NONE;

  if (ss->ply >= MAX_PLY && !ss->inCheck)
  {
      Value v = Eval::evaluate(pos, thisThread->caches, eval_inputs(thisThread, ss, lazyEval));
      updateDorvinValues(ss, v);
      return v;
  }
  set_zone(ss, ZONE_BALANCED, 1);
  return value_draw(thisThread);
}

// Step 6: the entries of the next plies start clean; the grandchildren's
// history score is read by their null-move condition
template<NodeType nodeType>
inline void prepare_next_plies(Stack* ss) {

  (ss+1)->ply = ss->ply + 1;
  (ss+1)->ttPv = false;
  (ss+1)->excludedMove = MOVE_NONE;
  (ss+2)->killers[0] = (ss+2)->killers[1] = MOVE_NONE;

  if (nodeType == NonPV || ss->ply >= 2)
      (ss+2)->statScore = 0;
  else if (ss->ply == 1)
      (ss+3)->statScore = 0;
}

// Step 7: the table entry of the node. A singular-extension search uses its
// own key, so that its result does not overwrite the node's entry.
template<NodeType nodeType>
inline void probe_tt(const Position& pos, Stack* ss, Node& n, Depth depth) {

  constexpr bool PvNode = nodeType == PV;
  Thread* thisThread = n.thread;

  n.excludedMove = ss->excludedMove;
  n.posKey = n.excludedMove == MOVE_NONE ? pos.key() : pos.key() ^ make_key(n.excludedMove);
  n.tte = thisThread->tt->probe(n.posKey, ss->ttHit);
  n.ttValue = ss->ttHit ? value_from_tt(n.tte->get_value(), ss->ply, pos.rule50_count()) : VALUE_NONE;
  n.ttMove =  PvNode && ss->ply == 0 ? thisThread->rootMoveList[thisThread->pvIndex].pv[0]
            : ss->ttHit              ? n.tte->get_move() : MOVE_NONE;
  if (!n.excludedMove)
      ss->ttPv = PvNode || (ss->ttHit && n.tte->is_pv());

  // Quiet moves that lead into the principal variation near the root are
  // remembered for the next search
  if (   ss->ttPv
      && depth > Params::LowPlyHistoryDepth
      && ss->ply - 1 < LOW_PLY_HISTORY_SIZE
      && !n.priorCapture
      && is_ok((ss-1)->currentMove))
      thisThread->lowPlyHistory[ss->ply - 1][from_to((ss-1)->currentMove)]
          << stat_bonus(depth - Params::LowPlyHistoryBonusOffset);

  // Running average of the table hits, read by the reductions
  thisThread->ttHitRate = ((thisThread->ttHitRate * 4095) >> 12) + Params::TtHitRateHit * ss->ttHit;
}

// Step 8: the stored value of a zero-window node when it ends the node,
// VALUE_NONE otherwise
inline Value tt_cutoff(const Position& pos, Stack* ss, const Node& n, Depth depth, Value beta) {

  if (  !ss->ttHit
      || !(ss->dorvinWideZone || !n.gameCycle)
      || n.ttValue == VALUE_NONE // A racing store can leave a slot without a value
      || n.tte->depth() < depth
      || !(n.ttValue >= beta ? (n.tte->bound() & BOUND_LOWER)
                             : (n.tte->bound() & BOUND_UPPER)))
      return VALUE_NONE;

  if (n.ttMove)
      update_cutoff_stats(*n.thread, pos, ss, n.ttMove, n.ttValue >= beta, depth, n.priorCapture);

  // Near the fifty-move limit a stored result may no longer hold
  return pos.rule50_count() < Params::Rule50TrustLimit ? n.ttValue : VALUE_NONE;
}

// Step 9: the moves searched at the root in earlier games. A result at
// least as deep as the node is trusted as exact; returns it when it ends
// the node, VALUE_NONE otherwise.
template<NodeType nodeType>
inline Value probe_experience(const Position& pos, Stack* ss, Node& n, Depth depth, Value alpha, Value beta) {

  constexpr bool PvNode = nodeType == PV;

  n.learnedMoveCount = 0;
  n.learnedBelowAlpha = n.learnedInWindow = n.learnedUsable = false;
  n.learnedScore = VALUE_NONE;

  LearnedPosition learned;
  if (!Experience.probing() || n.excludedMove || !Experience.probe(n.posKey, learned))
      return VALUE_NONE;

  const Move learnedMove = Move(learned.chosen.move & 0xFFFF);
  n.learnedMoveCount = learned.knownMoves;
  if (!n.ttMove)
      n.ttMove = learnedMove;

  n.learnedUsable = learned.chosen.depth >= depth && learned.chosen.depth != 0;
  if (n.learnedUsable)
      n.learnedScore = Value(learned.chosen.score);

  if (!PvNode && n.learnedUsable && n.learnedScore != VALUE_NONE)
  {
      if (learnedMove)
          update_cutoff_stats(*n.thread, pos, ss, learnedMove, n.learnedScore >= beta, depth, n.priorCapture);

      if (pos.rule50_count() < Params::Rule50TrustLimit)
          return n.learnedScore;
  }

  n.learnedBelowAlpha = n.learnedScore != VALUE_NONE && n.learnedScore < alpha;
  n.learnedInWindow = n.learnedScore != VALUE_NONE && alpha < n.learnedScore && n.learnedScore < beta;
  return VALUE_NONE;
}

// Step 10: a table position's result is known exactly. Returns it when it
// ends the node, VALUE_NONE otherwise; at principal-variation nodes a bound
// that does not end the node narrows the node's result.
template<NodeType nodeType>
inline Value probe_tablebases(Position& pos, const Stack* ss, const Node& n, Depth depth,
                              Value& alpha, Value beta, Value& bestValue, Value& maxValue) {

  constexpr bool PvNode = nodeType == PV;
  Thread* thisThread = n.thread;
  int piecesCount = popcount(pos.pieces());

  const Tablebases::RootProbe& limits = thisThread->tbProbe;
  if (    piecesCount > limits.cardinality
      || (piecesCount == limits.cardinality && depth < limits.probeDepth)
      ||  pos.rule50_count() != 0
      ||  pos.can_castle(ANY_CASTLING))
      return VALUE_NONE;

  Tablebases::ProbeState err;
  Tablebases::WDLScore wdl = Tablebases::probe_wdl_score(pos, &err);

  // A probe that maps a file can take long: read the clock soon
  if (thisThread->is_main())
      static_cast<MainThread*>(thisThread)->pollCounter = 0;

  if (err == Tablebases::PROBE_FAILED)
      return VALUE_NONE;

  thisThread->tablebaseHits.fetch_add(1, std::memory_order_relaxed);

  // The fifty-move rule always counts: cursed wins and blessed losses score
  // as near-draws
  constexpr int drawScore = 1;

  Value value =  wdl < -drawScore ? -VALUE_MATE + MAX_PLY + 1 + ss->ply
               : wdl >  drawScore ?  VALUE_MATE - MAX_PLY - 1 - ss->ply
                                  :  VALUE_DRAW + 2 * wdl * drawScore;

  Bound b =  wdl < -drawScore ? BOUND_UPPER
           : wdl >  drawScore ? BOUND_LOWER : BOUND_EXACT;

  if (    b == BOUND_EXACT
      || (b == BOUND_LOWER ? value >= beta : value <= alpha))
  {
      n.tte->store(n.posKey, value_to_tt(value, ss->ply), ss->ttPv, b,
                   std::min(MAX_PLY - 1, depth + Params::TablebaseDepthBonus),
                   MOVE_NONE, VALUE_NONE, thisThread->tt->current_age());
      return value;
  }

  if (PvNode)
  {
      if (b == BOUND_LOWER)
          bestValue = value, alpha = std::max(alpha, value);
      else
          maxValue = value;
  }
  return VALUE_NONE;
}

// Step 11: the static evaluation of a node not in check, improved by a
// bounded table value or replaced by a learned score
inline void static_evaluation(Position& pos, Stack* ss, Node& n) {

  Thread* thisThread = n.thread;
  TTSlot* tte = n.tte;
  Value eval;

  if (ss->ttHit)
  {
      // Another thread may have stored the entry without an evaluation
      ss->staticEval = eval = tte->get_eval();
      if (eval == VALUE_NONE)
          ss->staticEval = eval = Eval::evaluate(pos, thisThread->caches, eval_inputs(thisThread, ss, n.lazyEval));

      if (eval == VALUE_DRAW)
          eval = value_draw(thisThread);

      // A bounded table value that lies on the right side improves the estimate
      if (    n.ttValue != VALUE_NONE
          && (tte->bound() & (n.ttValue > eval ? BOUND_LOWER : BOUND_UPPER)))
          eval = n.ttValue;
  }
  else if (n.learnedUsable)
  {
      // The learned score stands in for the evaluation; nothing goes to the table
      ss->staticEval = eval = n.learnedScore;
      if (eval == VALUE_NONE)
      {
          ss->staticEval = eval = Eval::evaluate(pos, thisThread->caches, eval_inputs(thisThread, ss, n.lazyEval));
          if (eval == VALUE_DRAW)
              eval = value_draw(thisThread);
      }
  }
  else
  {
      // After a null move the evaluation is the parent's, negated, plus tempo
      if ((ss-1)->currentMove != MOVE_NULL)
          ss->staticEval = eval = Eval::evaluate(pos, thisThread->caches, eval_inputs(thisThread, ss, n.lazyEval));
      else
          ss->staticEval = eval = -(ss-1)->staticEval + Params::NullMoveTempo;

      tte->store(n.posKey, VALUE_NONE, ss->ttPv, BOUND_NONE, DEPTH_NONE, MOVE_NONE, eval, thisThread->tt->current_age());
  }

  updateDorvinValues(ss, eval);
  n.eval = eval;
}

// Step 12: the evaluation swing after the opponent's quiet move orders that
// move in the opponent's history; and is the position better than two plies
// ago (or four, when the side was in check then)?
inline void evaluation_trend(const Stack* ss, Node& n, Depth depth) {

  if (is_ok((ss-1)->currentMove) && !(ss-1)->inCheck && !n.priorCapture)
  {
      int bonus = std::clamp(-Params::EvalSwingScale * depth * int((ss-1)->staticEval + ss->staticEval - Params::NullMoveTempo),
                             -Params::EvalSwingLimit, Params::EvalSwingLimit);
      n.thread->butterflyHistory[~n.us][from_to((ss-1)->currentMove)] << bonus;
  }

  n.improving =  n.learnedInWindow
              || ((ss-2)->staticEval == VALUE_NONE
                  ? ss->staticEval > (ss-4)->staticEval || (ss-4)->staticEval == VALUE_NONE
                  : ss->staticEval > (ss-2)->staticEval);
}

// Which of steps 13 and 14 a node may try. A king under pressure or a
// balanced position holds them back; principal-variation nodes try neither
// when balanced, and the root never, since its result is the root move list.
struct NodePruning { bool futility, nullMove; };

template<NodeType nodeType>
inline NodePruning node_pruning_allowed(const Position& pos, const Stack* ss, const Node& n, Depth depth) {

  constexpr bool PvNode = nodeType == PV;
  const bool kingDanger = n.thread->iterationDepth >= Params::KingDangerIterationDepth && pos.king_danger();
  const bool narrow = std::abs(n.eval) < Params::BalancedEval;

  if (!PvNode)
      return { depth <= Params::FutilityDepth && (narrow || !kingDanger),
               (narrow && !n.excludedMove) || (!narrow && !kingDanger) };

  if (narrow || ss->ply == 0)
      return { false, false };

  return { depth <= Params::FutilityDepth && !kingDanger, !kingDanger };
}

// Step 14: the conditions of the null move. A side with few moves and a
// clear score may be in zugzwang, so it never passes.
inline bool null_move_allowed(const Position& pos, const Stack* ss, const Node& n, Depth depth, Value beta) {

  const Thread* thisThread = n.thread;

  return   (ss->ply >= thisThread->nullMoveVerifyPly || n.us != thisThread->nullMoveVerifyColor)
        && (ss-1)->currentMove != MOVE_NULL
        && (ss-1)->statScore <= Params::NullMaxPrevStatScore
        &&  n.eval >= beta
        &&  n.eval >= ss->staticEval
        &&  ss->staticEval >=  beta - Params::NullEvalDepthMargin * depth
                             - Params::NullEvalImprovingMargin * n.improving
                             + Params::NullEvalTtPvMargin * ss->ttPv + Params::NullEvalOffset
        &&  pos.non_pawn_material(n.us)
        && !(n.gameCycle && !ss->dorvinWideZone)
        && !n.learnedBelowAlpha
        && !(   thisThread->iterationDepth > Params::ZugzwangIterationDepth
             && !ss->dorvinWideZone
             && MoveList<LEGAL>(pos).size() < size_t(Params::ZugzwangMoveCount));
}

// Step 14: if passing still holds beta, so will a real move. Returns the
// node's value on a cutoff, VALUE_NONE otherwise.
inline Value null_move_search(Position& pos, Stack* ss, const Node& n, Depth depth, Value beta,
                              bool cutNode, StateInfo& st) {

  Thread* thisThread = n.thread;
  assert(n.eval - beta >= 0);

  // Deeper nodes and larger margins are reduced more
  Depth R =  (Params::NullReductionBase + Params::NullReductionPerDepth * depth) / 256
           + std::min(int(n.eval - beta) / Params::NullReductionEvalDivisor, Params::NullReductionMaxEvalTerm);

  ss->currentMove = MOVE_NULL;
  ss->continuationHistory = &thisThread->continuationHistory[0][0][NO_PIECE][0];

  pos.do_null_move(st);
  prefetch(thisThread->tt->bucket_for(pos.key())); // Probed first by the child
  updateDorvinValues(ss+1, -ss->staticEval);

  Value nullValue = -search<NonPV>(*thisThread, pos, ss+1, -beta, -beta+1, depth-R, !cutNode);

  pos.undo_null_move();

  if (nullValue < beta)
      return VALUE_NONE;

  // A null move proves no mate: keep such scores out
  if (nullValue >= VALUE_TB_WIN_IN_MAX_PLY)
      nullValue = beta;

  if (thisThread->nullMoveVerifyPly || (std::abs(beta) < VALUE_KNOWN_WIN && depth < Params::NullVerifyDepth))
      return nullValue;

  // Deep or decisive cutoffs are verified by a real search, during which
  // this side may not use the null move before the given ply
  thisThread->nullMoveVerifyPly = ss->ply + Params::NullVerifyPlyNum * (depth-R) / Params::NullVerifyPlyDen;
  thisThread->nullMoveVerifyColor = n.us;

  Value v = search<NonPV>(*thisThread, pos, ss, beta-1, beta, depth-R, false);

  thisThread->nullMoveVerifyPly = 0;

  return v >= beta ? nullValue : VALUE_NONE;
}

// Step 15: a good capture whose reduced search beats beta by a margin lets
// the zero-window node be pruned. Returns that value, VALUE_NONE otherwise.
inline Value probcut(Position& pos, Stack* ss, const Node& n, Depth depth, Value beta,
                     bool cutNode, StateInfo& st) {

  Thread* thisThread = n.thread;
  TTSlot* tte = n.tte;
  Value probCutBeta = beta + Params::ProbCutMargin - Params::ProbCutImprovingMargin * n.improving;

  // Whether the slot holds a result at least as deep as the capture search.
  // Read afresh each time: the searches below may replace the slot.
  auto deepEntry = [&] {
      return    ss->ttHit
             && tte->depth() >= depth - Params::ProbCutTtDepthMargin
             && n.ttValue != VALUE_NONE;
  };

  // The table already tells that the capture search would not reach it
  if (deepEntry() && n.ttValue < probCutBeta)
      return VALUE_NONE;

  MovePicker mp(pos, n.ttMove, probCutBeta - ss->staticEval, &thisThread->captureHistory);
  int probCutCount = 0;
  bool ttPv = ss->ttPv;
  ss->ttPv = false;
  Move move;

  while (   (move = mp.next_move()) != MOVE_NONE
         && probCutCount < Params::ProbCutCaptureBase + Params::ProbCutCaptureCutNodeExtra * cutNode)
      if (move != n.excludedMove && pos.legal(move))
      {
          assert(pos.capture_or_promotion(move));

          probCutCount++;

          ss->currentMove = move;
          ss->continuationHistory = &thisThread->continuationHistory[ss->inCheck]
                                                                    [true]
                                                                    [pos.moved_piece(move)]
                                                                    [to_sq(move)];

          make_move(*thisThread, pos, move, st, pos.gives_check(move));
          updateDorvinValues(ss+1, -ss->staticEval);

          // A quiescence search first, the reduced search only if it holds;
          // it evaluates with the lazy-exit permission of this node
          Value value = -qsearch<NonPV>(*thisThread, pos, ss+1, -probCutBeta, -probCutBeta+1, 0, n.lazyEval);

          if (value >= probCutBeta)
              value = -search<NonPV>(*thisThread, pos, ss+1, -probCutBeta, -probCutBeta+1,
                                     depth - Params::ProbCutDepthReduction, !cutNode);

          pos.undo_move(move);

          if (value >= probCutBeta)
          {
              // Keep a deeper entry of the node
              if (!deepEntry())
                  tte->store(n.posKey, value_to_tt(value, ss->ply), ttPv, BOUND_LOWER,
                             depth - Params::ProbCutTtDepthMargin, move, ss->staticEval,
                             thisThread->tt->current_age());
              return value;
          }
      }

  ss->ttPv = ttPv;
  return VALUE_NONE;
}

// Step 17: in check, a capture that refuted the check deeply before still does
inline bool in_check_capture_cutoff(const Stack* ss, const Node& n, Depth depth, Value beta) {

  return   n.ttCapture
        && depth >= Params::InCheckCaptureDepth
        && ss->inCheck
        && (n.tte->bound() & BOUND_LOWER)
        && n.ttValue >= beta + Params::InCheckCaptureMargin
        && n.tte->depth() >= depth - Params::InCheckCaptureTtDepthMargin
        && std::abs(n.ttValue) <= VALUE_KNOWN_WIN
        && std::abs(beta) <= VALUE_KNOWN_WIN;
}

// Step 18: the move-count limits of the shallow pruning, and whether a
// stored upper bound at this depth suggests the node will fail low
template<NodeType nodeType>
inline void prepare_move_loop(const Stack* ss, Node& n, Depth depth, Value beta) {

  n.moveCountBase =  n.improving ? depth * depth + Params::MoveCountBaseOffset
                                 : (depth * depth + Params::MoveCountBaseOffset) / 2;
  n.moveCountLimit =  !ss->inCheck && !n.excludedMove
                    ? n.moveCountBase + std::max(0, int(ss->staticEval - beta)) / Params::MoveCountEvalDivisor
                    : n.moveCountBase;

  n.moveCountPruning = n.singularQuietLMR = false;
  n.likelyFailLow =    nodeType == PV
                    && n.ttMove
                    && (n.tte->bound() & BOUND_UPPER)
                    && n.tte->depth() >= depth;
}

// Step 19: after a while the main thread shows the root move it searches
inline void report_current_move(const Position& pos, const Thread* thisThread, Depth depth,
                                Move move, int moveCount) {

  if (   thisThread->is_main()
      && now() - static_cast<const MainThread*>(thisThread)->searchStart > Params::ReportDelay)
      sync_cout << "info depth " << depth
                << " currmove " << UCI::move(move, pos.is_chess960())
                << " currmovenumber " << moveCount + thisThread->pvIndex << sync_endl;
}

// Step 19: only legal moves are searched, at the root only those of the
// current line group
template<NodeType nodeType>
inline bool searched_here(const Position& pos, const Stack* ss, const Node& n, Move move) {

  if (move == n.excludedMove)
      return false;

  if (nodeType == PV && ss->ply == 0)
      return std::count(n.thread->rootMoveList.begin() + n.thread->pvIndex,
                        n.thread->rootMoveList.begin() + n.thread->pvGroupEnd, move);

  return pos.legal(move);
}

// The reduction weight of a move: (rr + offset) / scale, one more when not improving
inline int reduction_of(int rr, bool improving) {
  return (rr + Params::ReductionOffset) / Params::ReductionScale
        + (!improving && rr > Params::ReductionNotImprovingThreshold);
}

// Step 20: pruning at shallow depth. Returns true when the move is not searched.
template<NodeType nodeType>
inline bool prune_at_shallow_depth(const Position& pos, const Stack* ss, const Node& n,
                                   const Candidate& c, Depth depth, bool cutNode, Value alpha) {

  constexpr bool PvNode = nodeType == PV;
  const Thread* thisThread = n.thread;

  // The depth a reduced search would have
  int lmrDepth =  depth - 1 - reduction_of(reduction_product(depth, c.count), n.improving)
                + (!PvNode && cutNode && ss->dorvinZone == ZONE_ATTACK && !ss->dorvinQuietZone);
  lmrDepth = std::max(lmrDepth, 0);

  if (c.capture || c.givesCheck)
  {
      // Captures with a bad history at the horizon
      if (   !c.givesCheck
          && lmrDepth == 0
          && thisThread->captureHistory[c.piece][c.to][type_of(pos.piece_on(c.to))] < 0
          && (ss->dorvinZone == ZONE_DEFEND || pos.non_pawn_material() > Params::CaptureMaterialLimit))
          return true;

      // Captures and checks that lose too much material
      return !pos.see_ge(c.move, Value(Params::CaptureSeeMargin * depth));
  }

  // Quiet moves that followed badly before
  if (   lmrDepth < Params::QuietHistoryDepth
      && (*n.contHist[0])[c.piece][c.to] < 0
      && (*n.contHist[1])[c.piece][c.to] < 0)
      return true;

  // Quiet moves that cannot lift the evaluation to alpha
  if (   lmrDepth < Params::QuietFutilityDepth
      && !ss->inCheck
      && ss->staticEval + Params::QuietFutilityBase + Params::QuietFutilityPerDepth * lmrDepth <= alpha
      &&  (*n.contHist[0])[c.piece][c.to]
        + (*n.contHist[1])[c.piece][c.to]
        + (*n.contHist[3])[c.piece][c.to]
        + (*n.contHist[5])[c.piece][c.to] / 3 <= Params::QuietFutilityHistoryLimit)
      return true;

  // Quiet moves that lose material beyond a depth margin
  return !pos.see_ge(c.move, Value(lmrDepth * lmrDepth * (std::min(lmrDepth, Params::QuietSeeDepthCap)
                                                          - Params::QuietSeeOffset)));
}

// Step 21: a table move deep and bounded from below is tested for singularity
inline bool singular_candidate(const Node& n, Move move, Depth depth) {

  return   depth >= Params::SingularDepth
        && move == n.ttMove
        && !n.excludedMove
        &&  std::abs(n.ttValue) < VALUE_KNOWN_WIN
        && (n.tte->bound() & BOUND_LOWER)
        &&  n.tte->depth() >= depth - Params::SingularTtDepthMargin;
}

// Step 21: the singular-extension test. The table move is extended when
// every other move fails low against a margin below its value; returns a
// value when the node fails high without it (multi-cut), VALUE_NONE otherwise.
template<NodeType nodeType>
inline Value singular_extension(Position& pos, Stack* ss, Node& n, Move move, Depth depth,
                                Value beta, bool cutNode, Depth& extension) {

  constexpr bool PvNode = nodeType == PV;

  Value singularBeta = PvNode ? n.ttValue - 2 * depth
                              : n.ttValue - (4 + ss->ttPv) * depth / 2;
  Depth singularDepth = PvNode ? (depth - 1) / 2
                               : (depth - 1 + 3 * ss->ttPv) / 2;

  ss->excludedMove = move;
  Value value = search<NonPV>(*n.thread, pos, ss, singularBeta - 1, singularBeta, singularDepth, !PvNode && cutNode);
  ss->excludedMove = MOVE_NONE;

  if (value < singularBeta)
  {
      extension = 1;
      if (!PvNode && value < singularBeta - Params::SingularDoubleMargin)
          extension = 2;
      n.singularQuietLMR = !n.ttCapture;
      return VALUE_NONE;
  }

  // Multi-cut: another move also holds, so the node fails high
  if (singularBeta >= beta)
      return singularBeta;

  // Another move may still hold beta itself
  if (n.ttValue >= beta)
  {
      ss->excludedMove = move;
      value = search<NonPV>(*n.thread, pos, ss, beta - 1, beta, (depth + 3) / 2, !PvNode && cutNode);
      ss->excludedMove = MOVE_NONE;

      if (value >= beta)
          return beta;
  }
  return VALUE_NONE;
}

// Step 21: the first capture of a principal-variation node without a table
// move is probed above beta; if it and another move both hold, the node
// fails high (the value is returned), otherwise the capture is extended.
inline Value capture_probe(Thread* thisThread, Position& pos, Stack* ss, const Candidate& c, Depth depth,
                           Value beta, StateInfo& st, Depth& extension) {

  // Held inside the value range next to a mate bound
  Value probeBeta = std::min(beta + 2 * depth, VALUE_INFINITE);
  make_move(*thisThread, pos, c.move, st, c.givesCheck);
  updateDorvinValues(ss+1, -ss->staticEval);
  Value value = -search<NonPV>(*thisThread, pos, ss+1, -probeBeta, -probeBeta + 1,
                               depth - Params::CaptureProbeDepthReduction, true);
  pos.undo_move(c.move);

  if (value >= beta)
  {
      ss->excludedMove = c.move;
      Value w = search<NonPV>(*thisThread, pos, ss, beta - 1, beta, depth / 2, false);
      ss->excludedMove = MOVE_NONE;

      if (w >= beta)
          return beta;

      extension = 1;
  }
  return VALUE_NONE;
}

// Step 22: the child's bucket (and the word of the experience filter, when
// the child will probe it) is fetched while the move is made. The move is
// recorded in the stack only now, after the singular search used the entry.
inline void record_move(const Position& pos, Stack* ss, Thread* thisThread, const Candidate& c) {

  const Key childKey = pos.key_after(c.move);
  prefetch(thisThread->tt->bucket_for(childKey));
  if (Experience.probing())
      prefetch(Experience.filter_word(childKey));
  ss->currentMove = c.move;
  ss->continuationHistory = &thisThread->continuationHistory[ss->inCheck]
                                                            [c.capture]
                                                            [c.piece]
                                                            [c.to];
}

// Step 23: whether the move, just made, is searched reduced first
template<NodeType nodeType>
inline bool late_move_reducible(const Position& pos, const Stack* ss, const Node& n, const Candidate& c,
                                Depth depth, Value alpha, bool cutNode) {

  constexpr bool PvNode = nodeType == PV;
  const Thread* thisThread = n.thread;

  return    depth >= Params::LmrDepth
        && !thisThread->fullDepthSearch
        &&  c.count > 1 + 2 * (PvNode && ss->ply == 0)
        &&  c.count > n.learnedMoveCount
        && (  !c.capture
            || n.moveCountPruning
            || ss->staticEval + PieceValue[EG][pos.captured_piece()] <= alpha
            || (ss->moveCount > Params::LmrMovesPerDepth * depth && (ss-1)->moveCount == 1)
            || thisThread->ttHitRate < Params::LmrTtHitRateLow
            || (!PvNode && cutNode)
            || (   !PvNode
                && !ss->ttPv
                && thisThread->captureHistory[c.piece][c.to][type_of(pos.captured_piece())]
                   < Params::LmrCaptureHistoryLimit))
        && (!PvNode || ss->ply > 1 || thisThread->threadIndex % 4 != 3);
}

// Step 23: the reduction of a late move, just made. Also sets the move's
// history score, which the children read. The zone it reads is the child's:
// that of the position the move leads to, classified as the move was made.
template<NodeType nodeType>
inline Depth late_move_reduction(const Position& pos, Stack* ss, const Node& n, const Candidate& c,
                                 Depth depth, bool cutNode) {

  constexpr bool PvNode = nodeType == PV;
  const bool rootNode = PvNode && ss->ply == 0;
  Thread* thisThread = n.thread;

  Depth r = reduction_of(reduction_product(depth, c.count), n.improving);

  // Fewer reductions when the table is often hit
  if (thisThread->ttHitRate > Params::LmrTtHitRateHigh)
      r--;

  // Lines that were or may become principal variations are reduced less
  if (ss->ttPv && (!PvNode || !n.likelyFailLow))
      r -= 2;

  // A stable best move at high iteration depths allows more reduction
  if (   thisThread->iterationDepth >= Params::LmrStableIterationDepth
      && thisThread->bestMoveChangeCount.load(std::memory_order_relaxed) < Params::LmrStableChangeCount
      && (!PvNode || rootNode))
      r++;

  // Less reduction when the move puts the king in danger
  if (thisThread->iterationDepth >= Params::KingDangerIterationDepth && !(ss+1)->dorvinQuietZone)
      r -= pos.king_danger();

  // After a long move list at the previous ply
  if (   (ss-1)->moveCount > Params::LmrLongMoveList
      && ((ss+1)->dorvinZone != ZONE_ATTACK || (ss-1)->moveCount + Params::LmrLongMoveListSlack >= ss->moveCount))
      r -= c.capture && depth <= Params::LmrCaptureDepth ? 2 : 1;

  // The table move was singular: the other quiet moves go deeper
  if (n.singularQuietLMR)
      r--;

  // An unstable best move at the root asks for a deeper look
  if (   rootNode
      && !(ss+1)->dorvinQuietZone
      &&   thisThread->bestMoveChangeSum.load(std::memory_order_relaxed)
         > uint64_t(Params::LmrRootChangeSumPerDepth * depth))
      r--;

  if (!c.capture)
  {
      // A capture as the table move makes quiet alternatives unlikely
      if (n.ttCapture)
          r++;

      // Expected cut nodes need only one good move
      if (!PvNode && cutNode)
          r += 2;

      // Repeated fail highs at the root reduce the late moves more
      if (rootNode)
          r += thisThread->failHighCount * c.count * thisThread->failHighCount / Params::LmrFailHighDivisor;

      ss->statScore =  thisThread->butterflyHistory[n.us][from_to(c.move)]
                     + (*n.contHist[0])[c.piece][c.to]
                     + (*n.contHist[1])[c.piece][c.to]
                     + (*n.contHist[3])[c.piece][c.to]
                     - Params::LmrStatScoreOffset;

      // Good history reduces less, bad history more
      if (!ss->inCheck)
          r -= ss->statScore / Params::LmrStatScoreDivisor;
  }
  return r;
}

// Step 23: searches the move just made. Late moves get a reduced
// zero-window search first and the full depth only when it beats alpha; the
// first move of a principal-variation node and any move inside its window
// get the full window.
template<NodeType nodeType>
inline Value search_made_move(Position& pos, Stack* ss, const Node& n, const Candidate& c,
                              Depth depth, Depth newDepth, Depth maxNextDepth,
                              Value alpha, Value beta, bool cutNode, Move* pv) {

  constexpr bool PvNode = nodeType == PV;
  const bool rootNode = PvNode && ss->ply == 0;
  Value value = -VALUE_INFINITE;

  if (late_move_reducible<nodeType>(pos, ss, n, c, depth, alpha, cutNode))
  {
      Depth r = late_move_reduction<nodeType>(pos, ss, n, c, depth, cutNode);

      // Going deeper than the full depth only for the first moves
      Depth d = std::clamp(newDepth - r, 1, newDepth + (r < -1 && c.count <= Params::LmrDeeperMoveCount));

      value = -search<NonPV>(*n.thread, pos, ss+1, -(alpha+1), -alpha, d, true);

      if (d < newDepth && value > alpha)
      {
          value = -search<NonPV>(*n.thread, pos, ss+1, -(alpha+1), -alpha, newDepth, !cutNode);

          if (!c.capture)
              update_continuation_histories(ss, c.piece, c.to, value > alpha ?  stat_bonus(newDepth)
                                                                             : -stat_bonus(newDepth));
      }
  }
  else if (!PvNode || c.count > 1 || n.thread->fullDepthSearch)
      value = -search<NonPV>(*n.thread, pos, ss+1, -(alpha+1), -alpha, newDepth, !cutNode);

  if (PvNode && (c.count == 1 || (value > alpha && (rootNode || value < beta))))
  {
      (ss+1)->pv = pv;
      (ss+1)->pv[0] = MOVE_NONE;

      value = -search<PV>(*n.thread, pos, ss+1, -beta, -alpha, std::min(newDepth, maxNextDepth), false);
  }
  return value;
}

// Step 25: a root move keeps the score and line of its search for the
// report and the next iteration's order
inline void update_root_move(Thread* thisThread, const Stack* ss, Move move, Value value,
                             Value alpha, int moveCount) {

  RootMove& rm = *std::find(thisThread->rootMoveList.begin(),
                            thisThread->rootMoveList.end(), move);

  if (moveCount == 1 || value > alpha)
  {
      rm.score = value;
      rm.selDepth = thisThread->maxPlyReached;
      rm.pv.resize(1);

      assert((ss+1)->pv);

      for (Move* m = (ss+1)->pv; *m != MOVE_NONE; ++m)
          rm.pv.push_back(*m);

      // Best-move changes feed the time decision and the reductions. Only
      // the first line's count: the order among the other lines of MultiPV
      // (forced to several by the Elo-limited mode) says nothing about the
      // move to play, and counting it made every search run to its maximum.
      if (moveCount > 1 && thisThread->pvIndex == 0)
      {
          thisThread->bestMoveChangeCount.fetch_add(1, std::memory_order_relaxed);
          thisThread->bestMoveChangeSum.fetch_add(uint64_t(moveCount - 1), std::memory_order_relaxed);
      }
  }
  else
      // Sorted behind the searched line by its previous score
      rm.score = -VALUE_INFINITE;
}


// Step 26: a new best move raises alpha; returns true when it ends the node
// with a cutoff (at zero-window nodes every alpha improvement is one)
template<NodeType nodeType>
inline bool update_best_move(Stack* ss, Move move, Value value, Value& alpha, Value beta,
                             Value& bestValue, Move& bestMove) {

  constexpr bool PvNode = nodeType == PV;

  if (value <= bestValue)
      return false;

  bestValue = value;

  if (value <= alpha)
      return false;

  bestMove = move;

  if (PvNode && ss->ply != 0)
      update_pv(ss->pv, move, (ss+1)->pv);

  if (PvNode && value < beta)
  {
      alpha = value;
      return false;
  }

  ss->statScore = 0;
  return true;
}

// Step 29: a fail low keeps the PV mark of the parent, a fail high that of
// the child. The later lines of MultiPV search only some moves: their
// results do not describe the root position.
template<NodeType nodeType>
inline void store_result(Stack* ss, const Node& n, Move bestMove, Value bestValue,
                         Value alpha, Value beta, Depth depth) {

  constexpr bool PvNode = nodeType == PV;

  if (bestValue <= alpha)
      ss->ttPv = ss->ttPv || ((ss-1)->ttPv && depth > Params::TtPvDepth);
  else if (depth > Params::TtPvDepth)
      ss->ttPv = ss->ttPv && (ss+1)->ttPv;

  if (!n.excludedMove && !(PvNode && ss->ply == 0 && n.thread->pvIndex))
      n.tte->store(n.posKey, value_to_tt(bestValue, ss->ply), ss->ttPv,
                   bestValue >= beta ? BOUND_LOWER :
                   PvNode && bestMove ? BOUND_EXACT : BOUND_UPPER,
                   depth, bestMove, ss->staticEval, n.thread->tt->current_age());
}


// The alpha-beta search, for principal-variation and zero-window nodes.
template<NodeType nodeType>
Value search(Thread& th, Position& pos, Stack* ss, Value alpha, Value beta, Depth depth, bool cutNode) {

  constexpr bool PvNode = nodeType == PV;
  const bool rootNode = PvNode && ss->ply == 0;

  // Step 1. The classical evaluation may exit early in shallow zero-window
  // nodes (the quiescence searches hanging from the node inherit it);
  // children on the principal variation go at most one ply deeper
  const bool lazyEval = !PvNode && depth < Params::LazyEvalDepth;
  Depth maxNextDepth = rootNode ? depth : depth + 1;

  // Step 2. A repetition we can force is at least a draw; with one in reach
  // the table's values may not hold here
  if (   !rootNode
      && alpha < VALUE_DRAW
      && pos.rule50_count() >= 3
      && pos.has_game_cycle(ss->ply))
  {
      alpha = value_draw(&th);
      if (alpha >= beta)
          return alpha;
  }

  Node n;
  n.lazyEval = lazyEval;
  n.gameCycle = !rootNode && pos.rule50_count() >= 3 && pos.has_game_cycle(ss->ply);

  // Step 3. Leaves go to the quiescence search
  if (depth <= 0)
      return qsearch<nodeType>(th, pos, ss, alpha, beta, 0, lazyEval);

  assert(-VALUE_INFINITE <= alpha && alpha < beta && beta <= VALUE_INFINITE);
  assert(PvNode || (alpha == beta - 1));
  assert(0 < depth && depth < MAX_PLY + 64);
  assert(!(PvNode && cutNode));

  // Step 4. Initialize the node, watch the limits, count the selective depth
  Thread* thisThread = n.thread = &th;
  ss->inCheck        = pos.checkers();
  n.priorCapture     = pos.captured_piece();
  n.us               = pos.side_to_move();
  ss->moveCount      = 0;
  Value bestValue    = -VALUE_INFINITE;
  Value maxValue     = VALUE_INFINITE;
  Value value;
  StateInfo st;

  check_limits(thisThread);

  if (PvNode && thisThread->maxPlyReached <= ss->ply)
      thisThread->maxPlyReached = ss->ply + 1;

  if (!rootNode)
  {
      // Step 5. Aborted search, immediate draw or maximum ply; then mate
      // distance pruning: no line beats a shorter mate found nearer the root
      if ((value = end_of_line(pos, ss, thisThread, lazyEval)) != VALUE_NONE)
          return value;

      alpha = std::max(mated_in(ss->ply), alpha);
      beta = std::min(mate_in(ss->ply + 1), beta);
      if (alpha >= beta)
          return alpha;
  }

  assert(0 <= ss->ply && ss->ply < MAX_PLY);

  // Step 6. Prepare the next plies
  prepare_next_plies<nodeType>(ss);
  n.prevSq = to_sq((ss-1)->currentMove);

  // Step 7. Transposition table lookup
  probe_tt<nodeType>(pos, ss, n, depth);

  // Step 8. A deep enough stored bound ends a zero-window node
  if (!PvNode && (value = tt_cutoff(pos, ss, n, depth, beta)) != VALUE_NONE)
      return value;

  // Step 9. The experience store acts as a second, permanent table
  if ((value = probe_experience<nodeType>(pos, ss, n, depth, alpha, beta)) != VALUE_NONE)
      return value;

  // Step 10. Tablebase positions need no search
  if (   !rootNode
      && n.thread->tbProbe.cardinality
      && (value = probe_tablebases<nodeType>(pos, ss, n, depth, alpha, beta, bestValue, maxValue)) != VALUE_NONE)
      return value;

  // Step 11. Static evaluation; in check nothing is pruned before the moves
  if (ss->inCheck)
  {
      ss->staticEval = n.eval = VALUE_NONE;
      n.improving = false;
      set_zone(ss, ZONE_ATTACK, 0);
  }
  else
  {
      static_evaluation(pos, ss, n);

      // Step 12. The evaluation's trend orders the opponent's last move and
      // sets the margins below
      evaluation_trend(ss, n, depth);
  }

  // Steps 13 to 15 prune the whole node; full-depth threads never do
  if (!ss->inCheck && !thisThread->fullDepthSearch)
  {
      const NodePruning allowed = node_pruning_allowed<nodeType>(pos, ss, n, depth);

      // Step 13. Futility pruning: the evaluation is so far above beta that
      // no move is expected to bring it back
      if (   allowed.futility
          && n.eval < VALUE_KNOWN_WIN
          && n.eval - Params::FutilityMargin * (depth - n.improving) >= beta)
          return n.eval;

      // Step 14. Null move: if passing still holds beta, so will a real move
      if (   allowed.nullMove
          && null_move_allowed(pos, ss, n, depth, beta)
          && (value = null_move_search(pos, ss, n, depth, beta, cutNode, st)) != VALUE_NONE)
          return value;

      // Step 15. ProbCut: a capture that beats beta by a margin at reduced depth
      if (   !PvNode
          &&  depth >= Params::ProbCutDepth
          && !n.learnedBelowAlpha
          &&  std::abs(beta) < VALUE_TB_WIN_IN_MAX_PLY
          && (value = probcut(pos, ss, n, depth, beta, cutNode, st)) != VALUE_NONE)
          return value;
  }

  // Step 16. A principal-variation node the table knows nothing about is
  // searched shallower (full-depth threads keep their depth out of check)
  if (   PvNode
      && depth >= Params::PvNoTtMoveDepth
      && !n.ttMove
      && (ss->inCheck || !thisThread->fullDepthSearch))
      depth -= Params::PvNoTtMoveReduction;

  // Step 17. In check, a table capture that refuted the check deeply still does
  n.ttCapture = n.ttMove && pos.capture_or_promotion(n.ttMove);

  if (!PvNode && in_check_capture_cutoff(ss, n, depth, beta))
      return beta + Params::InCheckCaptureMargin;

  // Step 18. The move picker and the limits of the move loop
  n.contHist[0] = (ss-1)->continuationHistory, n.contHist[1] = (ss-2)->continuationHistory;
  n.contHist[2] = nullptr,                     n.contHist[3] = (ss-4)->continuationHistory;
  n.contHist[4] = nullptr,                     n.contHist[5] = (ss-6)->continuationHistory;

  Move countermove = thisThread->counterMoves[pos.piece_on(n.prevSq)][n.prevSq];

  MovePicker mp(pos, n.ttMove, depth, &thisThread->butterflyHistory,
                                      &thisThread->lowPlyHistory,
                                      &thisThread->captureHistory,
                                      n.contHist,
                                      countermove,
                                      ss->killers,
                                      ss->ply);

  prepare_move_loop<nodeType>(ss, n, depth, beta);

  Move pv[MAX_PLY + 1], capturesSearched[32], quietsSearched[64];
  int moveCount = 0, captureCount = 0, quietCount = 0;
  Move move, bestMove = MOVE_NONE;

  while ((move = mp.next_move(n.moveCountPruning)) != MOVE_NONE)
  {
      assert(is_ok(move));

      // Step 19. The moves searched here, counted; the root reports them
      if (!searched_here<nodeType>(pos, ss, n, move))
          continue;

      ss->moveCount = ++moveCount;

      if (rootNode)
          report_current_move(pos, thisThread, depth, move, moveCount);
      if (PvNode)
          (ss+1)->pv = nullptr;

      const Candidate c{ move, pos.moved_piece(move), to_sq(move),
                         pos.capture_or_promotion(move), pos.gives_check(move), moveCount };
      Depth extension = 0;
      Depth newDepth = depth - 1;

      if (!thisThread->fullDepthSearch)
      {
          // Step 20. Pruning at shallow depth; at principal-variation nodes
          // only when the position is not balanced, never at the root
          if (   (!PvNode || (!rootNode && ss->dorvinWideZone))
              && pos.non_pawn_material(n.us)
              && bestValue > VALUE_TB_LOSS_IN_MAX_PLY)
          {
              // Late quiet moves are not generated any more
              n.moveCountPruning = moveCount >= (   !PvNode
                                                 && ss->dorvinZone == ZONE_DEFEND
                                                 && !ss->dorvinWideZone ? n.moveCountBase
                                                                                : n.moveCountLimit);

              if (prune_at_shallow_depth<nodeType>(pos, ss, n, c, depth, cutNode, alpha))
                  continue;
          }

          // Step 21. Extensions: a singular table move, or at a principal-
          // variation node without one a first capture that holds
          if (!rootNode && singular_candidate(n, move, depth))
          {
              if ((value = singular_extension<nodeType>(pos, ss, n, move, depth, beta, cutNode, extension)) != VALUE_NONE)
                  return value;
          }
          else if (   PvNode
                   && !n.ttMove
                   && !rootNode
                   && !n.excludedMove
                   && c.capture
                   && moveCount == 1
                   && depth > Params::CaptureProbeDepth
                   && (value = capture_probe(thisThread, pos, ss, c, depth, beta, st, extension)) != VALUE_NONE)
              return value;
      }

      newDepth += extension;

      // Step 22. Make the move
      record_move(pos, ss, thisThread, c);

      make_move(*thisThread, pos, move, st, c.givesCheck);
      updateDorvinValues(ss+1, -ss->staticEval);

      // Step 23. Search the move: reduced, at full depth, with the full window
      value = search_made_move<nodeType>(pos, ss, n, c, depth, newDepth, maxNextDepth,
                                         alpha, beta, cutNode, pv);

      // Step 24. Take the move back; a stopped search returns nothing usable
      pos.undo_move(move);

      assert(value > -VALUE_INFINITE && value < VALUE_INFINITE);

      if (thisThread->stopSignal->load(std::memory_order_relaxed))
      {
          set_zone(ss, ZONE_BALANCED, 1);
          return VALUE_ZERO;
      }

      // Step 25. Root moves keep their scores and lines
      if (rootNode)
          update_root_move(thisThread, ss, move, value, alpha, moveCount);

      // Step 26. A new best move raises alpha or ends the node at beta
      if (update_best_move<nodeType>(ss, move, value, alpha, beta, bestValue, bestMove))
          break;

      // Step 27. Moves that did not become the best lose in the statistics
      if (move != bestMove)
      {
          if (c.capture && captureCount < 32)
              capturesSearched[captureCount++] = move;

          else if (!c.capture && quietCount < 64)
              quietsSearched[quietCount++] = move;
      }
  }

  // Step 28. No move: mate, stalemate, or (with an excluded move) no other
  // move reached the bound. Otherwise the statistics learn from the node.
  assert(moveCount || !ss->inCheck || n.excludedMove || !MoveList<LEGAL>(pos).size());

  if (!moveCount)
      bestValue =  n.excludedMove ? alpha
                 : ss->inCheck    ? mated_in(ss->ply)
                                  : VALUE_DRAW;

  else if (bestMove)
      update_node_stats(*thisThread, pos, ss, bestMove, bestValue, beta, n.prevSq,
                        quietsSearched, quietCount, capturesSearched, captureCount, depth);

  // The opponent's quiet move refuted every move here: reward it
  else if ((PvNode || depth >= Params::PriorQuietBonusDepth) && !n.priorCapture)
      update_continuation_histories(ss-1, pos.piece_on(n.prevSq), n.prevSq, stat_bonus(depth));

  if (PvNode)
      bestValue = std::min(bestValue, maxValue);

  // Step 29. Store the result in the table
  store_result<nodeType>(ss, n, bestMove, bestValue, alpha, beta, depth);

  assert(bestValue > -VALUE_INFINITE && bestValue < VALUE_INFINITE);

  return bestValue;
}


// Quiescence step 2: the maximum ply or an immediate draw ends the line (no
// draw jitter here); returns its value, VALUE_NONE otherwise
inline Value qsearch_end_of_line(Position& pos, Stack* ss, Thread* thisThread, bool lazyEval) {

  if (ss->ply >= MAX_PLY)
  {
      if (!ss->inCheck)
      {
          Value v = Eval::evaluate(pos, thisThread->caches, eval_inputs(thisThread, ss, lazyEval));
          updateDorvinValues(ss, v);
          return v;
      }
      set_zone(ss, ZONE_BALANCED, 1);
      return VALUE_DRAW;
  }

  if (pos.is_draw(ss->ply))
  {
      set_zone(ss, ZONE_BALANCED, 1);
      return VALUE_DRAW;
  }
  return VALUE_NONE;
}

// Quiescence step 4: the static evaluation of a node not in check, improved
// by the table value where its bound allows
inline Value qsearch_static_eval(Position& pos, Stack* ss, const TTSlot* tte, Value ttValue,
                                 Thread* thisThread, bool lazyEval) {

  Value bestValue;

  if (ss->ttHit)
  {
      // The entry may hold no evaluation
      ss->staticEval = bestValue = tte->get_eval();
      if (bestValue == VALUE_NONE)
      {
          ss->staticEval = bestValue = Eval::evaluate(pos, thisThread->caches, eval_inputs(thisThread, ss, lazyEval));
          updateDorvinValues(ss, bestValue);
      }

      // A bounded table value that lies on the right side improves the estimate
      if (    ttValue != VALUE_NONE
          && (tte->bound() & (ttValue > bestValue ? BOUND_LOWER : BOUND_UPPER)))
      {
          bestValue = ttValue;
          updateDorvinValues(ss, bestValue);
      }
  }
  else
  {
      // After a null move the evaluation is the parent's, negated, plus tempo
      ss->staticEval = bestValue =
          (ss-1)->currentMove != MOVE_NULL ? Eval::evaluate(pos, thisThread->caches, eval_inputs(thisThread, ss, lazyEval))
                                           : -(ss-1)->staticEval + Params::NullMoveTempo;
      updateDorvinValues(ss, bestValue);
  }
  return bestValue;
}

// Quiescence step 6: futility pruning. A capture that cannot raise the score
// to alpha even by winning the piece with a margin is not searched, and
// after the first captures none is searched without looking at its value.
// Returns true when the move is skipped; bestValue takes the bound it proves.
inline bool qsearch_futile(const Position& pos, Move move, int moveCount, Value futilityBase,
                           Value alpha, Value& bestValue) {

  if (moveCount > Params::QsFutilityMoveCount)
      return true;

  Value futilityValue = futilityBase + PieceValue[EG][pos.piece_on(to_sq(move))];

  if (futilityValue <= alpha)
  {
      bestValue = std::max(bestValue, futilityValue);
      return true;
  }

  if (futilityBase <= alpha && !pos.see_ge(move, VALUE_ZERO + 1))
  {
      bestValue = std::max(bestValue, futilityBase);
      return true;
  }
  return false;
}

// Quiescence step 8: opening variety, a small random bonus in positions with
// many pawns. A mate score is left alone, since a bonus would turn it into a
// wrong one.
inline Value add_opening_variety(const Position& pos, Value bestValue, int openingVariety) {

  if (   openingVariety
      && openingVariety * Params::VarietyWindowPercent / 100 + bestValue >= 0
      && std::abs(bestValue) < VALUE_TB_WIN_IN_MAX_PLY
      && pos.count<PAWN>() > Params::VarietyMinPawns)
      bestValue += rand() % (openingVariety + 1);
  return bestValue;
}


// Quiescence search: captures (and quiet checks at its first ply) until
// the position is quiet, so that no evaluation is taken mid-exchange. It
// evaluates with the lazy-exit permission of the alpha-beta node it hangs from.
template<NodeType nodeType>
Value qsearch(Thread& th, Position& pos, Stack* ss, Value alpha, Value beta, Depth depth, bool lazyEval) {

  constexpr bool PvNode = nodeType == PV;

  assert(alpha >= -VALUE_INFINITE && alpha < beta && beta <= VALUE_INFINITE);
  assert(PvNode || (alpha == beta - 1));
  assert(depth <= 0);

  Move pv[MAX_PLY + 1];
  StateInfo st;
  Move move, bestMove = MOVE_NONE;
  Value bestValue, value, futilityBase, oldAlpha = alpha;
  int moveCount = 0;

  // Step 1. Initialize the node
  if (PvNode)
  {
      (ss+1)->pv = pv;
      ss->pv[0] = MOVE_NONE;
  }

  Thread* thisThread = &th;
  (ss+1)->ply = ss->ply + 1;
  ss->inCheck = pos.checkers();

  // Step 2. Maximum ply or an immediate draw
  if ((value = qsearch_end_of_line(pos, ss, thisThread, lazyEval)) != VALUE_NONE)
      return value;

  assert(0 <= ss->ply && ss->ply < MAX_PLY);

  const bool gameCycle = !PvNode && pos.has_game_cycle(ss->ply);

  // Step 3. The table answers at least as deep a quiescence search, with or
  // without quiet checks
  const Depth ttDepth = ss->inCheck || depth >= DEPTH_QS_CHECKS ? DEPTH_QS_CHECKS
                                                                : DEPTH_QS_NO_CHECKS;
  const Key posKey = pos.key();
  TTSlot* tte = thisThread->tt->probe(posKey, ss->ttHit);
  const Value ttValue = ss->ttHit ? value_from_tt(tte->get_value(), ss->ply, pos.rule50_count()) : VALUE_NONE;
  const Move ttMove = ss->ttHit ? tte->get_move() : MOVE_NONE;
  const bool pvHit = ss->ttHit && tte->is_pv();

  if (  !PvNode
      && ss->ttHit
      && (!gameCycle || ss->dorvinWideZone)
      && ttValue != VALUE_NONE
      && tte->depth() >= ttDepth
      && (ttValue >= beta ? (tte->bound() & BOUND_LOWER)
                          : (tte->bound() & BOUND_UPPER)))
      return ttValue;

  // Step 4. Static evaluation; the side to move need not capture at all
  // (stand pat) unless in check
  if (ss->inCheck)
  {
      ss->staticEval = VALUE_NONE;
      bestValue = futilityBase = -VALUE_INFINITE;
      set_zone(ss, ZONE_ATTACK, 0);
  }
  else
  {
      bestValue = qsearch_static_eval(pos, ss, tte, ttValue, thisThread, lazyEval);

      if (bestValue >= beta)
      {
          if (!ss->ttHit)
              tte->store(posKey, value_to_tt(bestValue, ss->ply), false, BOUND_LOWER,
                         DEPTH_NONE, MOVE_NONE, ss->staticEval, thisThread->tt->current_age());

          return bestValue;
      }

      if (PvNode && bestValue > alpha)
          alpha = bestValue;

      futilityBase = bestValue + Params::QsFutilityMargin;
  }

  // Step 5. Captures, evasions, and at depth 0 quiet checks; at low depth
  // only recaptures on the square of the previous move
  const PieceToHistory* contHist[] = { (ss-1)->continuationHistory, (ss-2)->continuationHistory,
                                       nullptr                    , (ss-4)->continuationHistory,
                                       nullptr                    , (ss-6)->continuationHistory };

  MovePicker mp(pos, ttMove, depth, &thisThread->butterflyHistory,
                                    &thisThread->captureHistory,
                                    contHist,
                                    to_sq((ss-1)->currentMove));

  while ((move = mp.next_move()) != MOVE_NONE)
  {
      assert(is_ok(move));

      const bool givesCheck = pos.gives_check(move);
      const bool captureOrPromotion = pos.capture_or_promotion(move);

      moveCount++;

      // Step 6. Futility pruning, and captures that lose material
      if (    bestValue > VALUE_TB_LOSS_IN_MAX_PLY
          && !givesCheck
          &&  futilityBase > -VALUE_KNOWN_WIN
          &&  type_of(move) != PROMOTION
          &&  qsearch_futile(pos, move, moveCount, futilityBase, alpha, bestValue))
          continue;

      if (    bestValue > VALUE_TB_LOSS_IN_MAX_PLY
          && !pos.see_ge(move))
          continue;

      // The child's bucket is fetched while the move is checked and made
      prefetch(thisThread->tt->bucket_for(pos.key_after(move)));

      // Illegal moves are not counted
      if (!pos.legal(move))
      {
          moveCount--;
          continue;
      }

      ss->currentMove = move;
      ss->continuationHistory = &thisThread->continuationHistory[ss->inCheck]
                                                                [captureOrPromotion]
                                                                [pos.moved_piece(move)]
                                                                [to_sq(move)];

      // Quiet checks and evasions that followed badly before are skipped
      if (  !captureOrPromotion
          && bestValue > VALUE_TB_LOSS_IN_MAX_PLY
          && (*contHist[0])[pos.moved_piece(move)][to_sq(move)] < 0
          && (*contHist[1])[pos.moved_piece(move)][to_sq(move)] < 0)
          continue;

      // Step 7. Make the move, search it, take it back; a better move raises
      // alpha or ends the node at beta
      make_move(*thisThread, pos, move, st, givesCheck);
      updateDorvinValues(ss+1, -ss->staticEval);
      value = -qsearch<nodeType>(*thisThread, pos, ss+1, -beta, -alpha, depth - 1, lazyEval);
      pos.undo_move(move);

      assert(value > -VALUE_INFINITE && value < VALUE_INFINITE);

      if (value > bestValue)
      {
          bestValue = value;

          if (value > alpha)
          {
              bestMove = move;

              if (PvNode)
                  update_pv(ss->pv, move, (ss+1)->pv);

              if (PvNode && value < beta)
                  alpha = value;
              else
                  break;
          }
      }
  }

  // Step 8. Opening variety
  bestValue = add_opening_variety(pos, bestValue, th.config->openingVariety);

  // Step 9. All legal moves have been searched: in check that is a mate
  if (ss->inCheck && bestValue == -VALUE_INFINITE)
  {
      assert(!MoveList<LEGAL>(pos).size());

      return mated_in(ss->ply);
  }

  // Step 10. Store the result: depth 0 or -1 lets repeated quiescence nodes
  // be answered from the table
  tte->store(posKey, value_to_tt(bestValue, ss->ply), pvHit,
             bestValue >= beta ? BOUND_LOWER :
             PvNode && bestValue > oldAlpha  ? BOUND_EXACT : BOUND_UPPER,
             ttDepth, bestMove, ss->staticEval, thisThread->tt->current_age());

  assert(bestValue > -VALUE_INFINITE && bestValue < VALUE_INFINITE);

  return bestValue;
}


// Adds the current move and the child's line to the node's line
void update_pv(Move* pv, Move move, const Move* childPv) {

  for (*pv++ = move; childPv && *childPv != MOVE_NONE; )
      *pv++ = *childPv++;
  *pv = MOVE_NONE;
}

} // namespace

} // namespace Vantrel
