#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <sched.h>

#include "montecarlo.h"
#include "movegen.h"
#include "movepick.h"
#include "thread.h"
#include "uci.h"

namespace Vantrel {

MCTSTable MCTS;
Spinlock createLock;

namespace {

// The tree's constant parameters
constexpr double FirstPlayValue     = 1.0; // Q of an edge without enough visits
constexpr double ExplorationWeight  = 1.0;
constexpr double LossWeight         = 1.0; // Exploration falls with the losses, not the visits
constexpr double LogTermWeight      = 0.0; // Weight of the classic logarithmic term
constexpr double MinimaxBackupWeight = 1.0;
constexpr Depth  PriorDepth         = 1;

constexpr double RewardSlope = 0.00490739829861;
constexpr int64_t NoDescentLimit = 100000000000000LL;
constexpr int NoMinimaxValue = 32002;
constexpr int MaxTreePly = 243;    // Deeper nodes are leaves
constexpr Value MinimaxWindowEnd = Value(31983);

// What one node costs: itself plus the table's link, cached hash, allocator
// header and bucket pointer, generously counted.
constexpr size_t NodeBytes = sizeof(MCTSTable::value_type) + 64;

} // namespace


void Spinlock::acquire() {

  while (state.fetch_sub(1, std::memory_order_acquire) != 1)
      while (state.load(std::memory_order_relaxed) <= 0)
          sched_yield();
}


double value_to_reward(Value v) {
  return 1.0 / (1.0 + std::exp(-RewardSlope * double(v)));
}

Value reward_to_value(double p) {
  return p > 0.99 ? Value(10000)
       : p < 0.01 ? Value(-10000)
       : Value(int(std::log(p / (1.0 - p)) * (1.0 / RewardSlope)));
}

bool COMPARE_PRIOR(const Edge& a, const Edge& b) {
  return double(a.prior) > double(b.prior);
}

bool COMPARE_ROBUST_CHOICE(const Edge& a, const Edge& b) {
  return 10 * a.visits + a.prior > 10 * b.visits + b.prior;
}


size_t MonteCarlo::node_budget(size_t hashMB) {
  return hashMB * 1024 * 1024 / NodeBytes;
}

void MonteCarlo::fit_tree(size_t hashMB) {
  if (MCTS.size() >= node_budget(hashMB))
      clear_tree();
}

// Swapping with an empty table frees the buckets too
void MonteCarlo::clear_tree() {
  MCTSTable().swap(MCTS);
}


MonteCarlo::MonteCarlo(Thread& th) : pos(th.rootPosition), thisThread(&th) {

  const Search::Config& config = *th.config;
  params.multi     = config.monteCarlo == Search::MonteCarloMode::Multi;
  params.minVisits = config.multiMinVisits;
  params.strategy  = config.multiStrategy;
  nodeLimit = node_budget(config.hashMB);
  maxDescents = th.limits->depth ? th.limits->depth : NoDescentLimit;

  create_root();
}


// Restarts the counters and clocks and makes sure the root is expanded
void MonteCarlo::create_root() {

  plyIndex = deepestPly = 1;
  descentCount = 0;
  startTime = lastOutputTime = now();

  std::memset(stack, 0, sizeof(stack));
  for (Search::Stack& s : stack)
      s.continuationHistory = &thisThread->continuationHistory[0][0][NO_PIECE][0];

  std::fill(std::begin(pathNodes), std::end(pathNodes), nullptr);
  std::fill(std::begin(pathEdges), std::end(pathEdges), nullptr);

  rootNode = get_node(pos, true);
  pathNodes[PlyOffset + 1] = rootNode;

  if (rootNode && rootNode->visitCount.load(std::memory_order_acquire) == 0)
      generate_moves();
}


// In "Multi" mode every lookup takes the creation lock, since an insertion
// may rehash the table under a reader.
mctsNodeInfo* MonteCarlo::get_node(const Position& p, bool create) {

  const Key key = p.key(), pawnKey = p.pawn_key();
  mctsNodeInfo* node = nullptr;

  if (params.multi)
      createLock.acquire();

  auto [first, last] = MCTS.equal_range(key);
  for (auto it = first; it != last && !node; ++it)
      if (it->second.pawnKeyCheck == pawnKey)
          node = &it->second;

  // A full tree stops growing; the descent ends before the missing node
  if (!node && create && MCTS.size() < nodeLimit)
  {
      auto it = MCTS.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                                                       std::forward_as_tuple());
      node = &it->second;
      node->fullKey = key;
      node->pawnKeyCheck = pawnKey;
  }

  if (params.multi)
      createLock.release();

  return node;
}


bool MonteCarlo::computational_budget() const {
  return rootNode && descentCount < maxDescents && !thisThread->stopSignal->load();
}


// The stack entry of the current ply, ready for a search started there
Search::Stack* MonteCarlo::stack_at_ply() {

  Search::Stack* ss = stack + PlyOffset + plyIndex;
  ss->ply = plyIndex;
  ss->excludedMove = ss->currentMove = MOVE_NONE;
  ss->pv = pvBuffer;
  return ss;
}


void MonteCarlo::do_move(Move m) {

  Search::Stack* ss = stack + PlyOffset + plyIndex;
  ss->ply = plyIndex;
  ss->currentMove = m;
  ss->inCheck = pos.checkers();
  ss->continuationHistory = &thisThread->continuationHistory[ss->inCheck]
                                                            [pos.capture_or_promotion(m)]
                                                            [pos.moved_piece(m)]
                                                            [to_sq(m)];
  thisThread->count_node();
  pos.do_move(m, states[PlyOffset + plyIndex], pos.gives_check(m));
  deepestPly = std::max(deepestPly, ++plyIndex);
}

void MonteCarlo::undo_move() {

  --plyIndex;
  pos.undo_move(stack[PlyOffset + plyIndex].currentMove);
}


bool MonteCarlo::is_terminal(const mctsNodeInfo* node) const {

  return (node->visitCount.load(std::memory_order_acquire) >= 1 && node->childCount == 0)
      || plyIndex > MaxTreePly
      || pos.is_draw(plyIndex - 1);
}


// Expands the node of the current ply: every legal move gets a prior from a
// depth-1 search, the best 128 by picker order are kept as children.
void MonteCarlo::generate_moves() {

  mctsNodeInfo* node = pathNodes[PlyOffset + plyIndex];

  if (params.multi)
      node->nodeLock.acquire();

  if (node->visitCount.load(std::memory_order_relaxed) != 0)
  {
      if (params.multi)
          node->nodeLock.release();
      return;
  }

  Search::Stack* ss = stack + PlyOffset + plyIndex;
  ss->ply = plyIndex;

  const PieceToHistory* contHist[] = { (ss-1)->continuationHistory, (ss-2)->continuationHistory,
                                       nullptr                    , (ss-4)->continuationHistory,
                                       nullptr                    , (ss-6)->continuationHistory };
  const Square prevSq = to_sq((ss-1)->currentMove);
  const Move countermove = thisThread->counterMoves[pos.piece_on(prevSq)][prevSq];

  MovePicker mp(pos, MOVE_NONE, 30, &thisThread->butterflyHistory,
                                    &thisThread->lowPlyHistory,
                                    &thisThread->captureHistory,
                                    contHist,
                                    countermove,
                                    ss->killers,
                                    ss->ply);

  int moveCount = 0, childCount = 0;
  double bestPrior = 0.0;
  Value bestValue = Value(NoMinimaxValue);
  Move m;

  while ((m = mp.next_move()) != MOVE_NONE)
  {
      if (!pos.legal(m))
          continue;

      ss->moveCount = ++moveCount;
      const double prior = calculate_prior(m);

      if (prior > bestPrior)
      {
          bestPrior = prior;
          bestValue = reward_to_value(prior);
      }

      // Positions with more moves keep only the first ones in picker order
      if (childCount < MCTS_MAX_CHILDREN)
      {
          Edge& e = node->children[childCount++];
          e.move = m;
          e.visits = e.valueSum = e.meanValue = 0.0;
          e.prior = prior;
      }
  }

  // Priors of searches cut short by a stop are meaningless and would stay
  // in the tree: the node is left unexpanded for a later search.
  if (!thisThread->stopSignal->load())
  {
      std::sort(node->children, node->children + childCount, COMPARE_PRIOR);
      node->childCount = childCount;
      node->minimaxValue = bestValue;
      node->visitCount.store(1, std::memory_order_release);
  }

  if (params.multi)
      node->nodeLock.release();
}


// The reward of a move for the side playing it, from a depth-1 search
double MonteCarlo::calculate_prior(Move m) {

  do_move(m);
  Value v = Search::search_pv(*thisThread, pos, stack_at_ply(), -VALUE_INFINITE, VALUE_INFINITE, PriorDepth);
  undo_move();

  return value_to_reward(-v);
}


double MonteCarlo::ucb(const mctsNodeInfo& node, const Edge& e, const Params& params) {

  const double N = double(node.visitCount.load(std::memory_order_relaxed));
  const double n = e.visits;
  const double Q = (params.multi ? n > params.minVisits : n != 0) ? double(e.meanValue)
                                                                 : FirstPlayValue;
  const double exploration = std::sqrt(N) * ExplorationWeight * e.prior
                            / ((n - e.valueSum) * LossWeight + n * (1 - LossWeight) + 1);

  return Q + exploration + LogTermWeight * std::sqrt(std::log(std::max(N, 1.0)) / (n + 1));
}

// The first child of the highest score; none for a node without children
Edge* MonteCarlo::best_child(mctsNodeInfo& node, const Params& params) {

  Edge* best = nullptr;
  double bestScore = -1e12;

  for (int i = 0; i < node.childCount; ++i)
  {
      const double score = ucb(node, node.children[i], params);
      if (score > bestScore)
      {
          bestScore = score;
          best = &node.children[i];
      }
  }
  return best;
}


// One descent from the root, counting its visits on the way down (a visit
// counts as a loss until its reward arrives). Returns the leaf, or none when
// the leaf's node does not fit the tree: the position itself is then the
// leaf, valued by minimax like a node.
mctsNodeInfo* MonteCarlo::tree_policy() {

  ++descentCount;

  if (rootNode->childCount == 0)
      return rootNode;

  mctsNodeInfo* node = pathNodes[PlyOffset + plyIndex];

  while (node->visitCount.load(std::memory_order_acquire) > 0)
  {
      if (is_terminal(node))
          return node;

      const int r = std::rand();
      const int value = node->minimaxValue;

      // Nodes of an open value are valued again by a deeper minimax search
      if (node != rootNode && -9999 <= value && value <= 9999)
      {
          const bool evaluate = !params.multi
                             || (node->childCount >= 6 && params.strategy <= r % 100);
          if (evaluate)
          {
              if (!params.multi)
                  node->minimaxDepth = node->minimaxDepth + 1;
              else
              {
                  node->nodeLock.acquire();
                  node->minimaxDepth = std::min(node->minimaxDepth + 1, MaxTreePly + 1 - plyIndex);
                  node->nodeLock.release();
              }
              useMinimaxLeaf = true;
              return node;
          }
      }

      Edge* e = best_child(*node, params);
      if (!e) // Only when no score compares: the node itself is the leaf
          return node;

      pathEdges[PlyOffset + plyIndex] = e;
      node->visitCount.fetch_add(1, std::memory_order_relaxed);
      e->visits.add(1.0);
      e->meanValue = e->valueSum / e->visits;

      do_move(e->move);

      node = get_node(pos, true);
      pathNodes[PlyOffset + plyIndex] = node;

      if (!node)
      {
          useMinimaxLeaf = true;
          return nullptr;
      }
  }

  return node;
}


// Value of a leaf chosen for minimax. A position without a node (the tree
// is full) is searched as deep as its edge has been visited, the way a
// node's depth grows by one per evaluation.
Value MonteCarlo::evaluate_with_minimax(mctsNodeInfo* node) {

  const Edge* e = pathEdges[PlyOffset + plyIndex - 1];
  const int wanted = node ? int(node->minimaxDepth) : int(e->visits);
  const Value previous = node ? Value(int(node->minimaxValue)) : reward_to_value(1.0 - e->prior);

  leafDepth = std::max(1, std::min(MaxTreePly + 1 - plyIndex, wanted));

  Value v = minimax_value(pos, stack_at_ply(), leafDepth,
                          std::max(previous, -MinimaxWindowEnd) - 18,
                          std::min(previous,  MinimaxWindowEnd) + 18);

  // A zero is taken for "no result": the previous value stands
  return v == VALUE_ZERO ? previous : v;
}


// An aspiration loop that widens toward the side the value fell out of
Value MonteCarlo::minimax_value(Position& p, Search::Stack* ss, Depth depth, Value alpha, Value beta) {

  if (thisThread->stopSignal->load())
      return VALUE_ZERO;

  while (true)
  {
      Value v = Search::search_pv(*thisThread, p, ss, alpha, beta, depth);

      if (thisThread->stopSignal->load())
          return v;

      if (v <= alpha)
      {
          beta = (alpha + beta) / 2;
          alpha = std::max(v, -MinimaxWindowEnd) - 18;
      }
      else if (v >= beta)
          beta = std::min(v, MinimaxWindowEnd) + 18;
      else
          return v;
  }
}


// The reward of a leaf for its side to move when it has no moves to expand:
// mated, stalemated, or a draw by rule with moves left.
double MonteCarlo::no_move_reward() const {
  return MoveList<LEGAL>(pos).size() ? 0.5 : pos.checkers() ? 0.0 : 0.5;
}

double MonteCarlo::playout_policy(mctsNodeInfo* node) {

  if (is_terminal(node))
      return node->childCount > 0 ? 0.5 : no_move_reward();

  generate_moves();

  if (node->childCount > 0)
      return node->children[0].prior;

  // Unexpanded still: a stop cut the expansion short (the descent is dropped)
  if (node->visitCount.load(std::memory_order_acquire) == 0)
      return 0.5;

  return no_move_reward();
}


double MonteCarlo::backup_edge(mctsNodeInfo& node, Edge& e, double r, bool fromMinimax, bool multi) {

  // A minimax result replaces the move's prior
  if (fromMinimax)
      e.prior = r;

  if (multi)
      node.nodeLock.acquire();

  e.valueSum = e.valueSum + r;
  e.meanValue = e.visits > 0 ? e.valueSum / e.visits : 0.0;

  if (multi)
      node.nodeLock.release();

  // The parent learns the minimax of the children's mean values
  double best = -1e12;
  for (int i = 0; i < node.childCount; ++i)
      best = std::max(best, double(node.children[i].meanValue));
  if (node.childCount == 0)
      best = 0.0;

  return MinimaxBackupWeight * best + (1 - MinimaxBackupWeight) * r;
}

// Walks back to the root; r is the reward for the side to move at the leaf
void MonteCarlo::backup(double r, bool fromMinimax) {

  while (plyIndex > 1)
  {
      undo_move();
      r = backup_edge(*pathNodes[PlyOffset + plyIndex], *pathEdges[PlyOffset + plyIndex],
                      1.0 - r, fromMinimax, params.multi);
      fromMinimax = false;
  }
}

// Walks back to the root taking back the visits of a descent whose leaf
// value a stop made meaningless
void MonteCarlo::discard_descent() {

  while (plyIndex > 1)
  {
      undo_move();
      mctsNodeInfo& node = *pathNodes[PlyOffset + plyIndex];
      Edge& e = *pathEdges[PlyOffset + plyIndex];

      if (params.multi)
          node.nodeLock.acquire();

      e.visits = std::max(0.0, e.visits - 1.0);
      e.meanValue = e.visits > 0 ? e.valueSum / e.visits : 0.0;
      node.visitCount.fetch_sub(1, std::memory_order_relaxed);

      if (params.multi)
          node.nodeLock.release();
  }
}


void MonteCarlo::search() {

  create_root();

  while (computational_budget())
  {
      useMinimaxLeaf = false;
      mctsNodeInfo* node = tree_policy();
      double reward;
      Value v = VALUE_ZERO;

      if (useMinimaxLeaf)
      {
          v = evaluate_with_minimax(node);

          // Mates become large ordinary values, shorter ones larger
          if (v >= 10000)
              v = Value(10000 - (leafDepth + plyIndex));
          if (v <= -10000)
              v = Value(leafDepth + plyIndex - 10000);

          reward = value_to_reward(v);
      }
      else
          reward = playout_policy(node);

      if (thisThread->stopSignal->load())
      {
          discard_descent();
          break;
      }

      if (useMinimaxLeaf && node)
      {
          if (params.multi)
              node->nodeLock.acquire();
          node->minimaxValue = v;
          if (params.multi)
              node->nodeLock.release();
          else
              deepestPly = std::max(deepestPly, plyIndex + leafDepth);
      }

      backup(reward, useMinimaxLeaf);
  }

  emit_principal_variation();
}


// Publishes the root's children as the thread's root moves, best first,
// the first with the line of the most visited children, and prints it.
void MonteCarlo::emit_principal_variation() {

  // A root never expanded (the search was stopped at once) leaves the root
  // moves as they were: no scores, no votes
  if (!rootNode || rootNode->visitCount.load(std::memory_order_acquire) == 0
                || rootNode->childCount == 0)
      return;

  std::vector<Edge> edges(rootNode->children, rootNode->children + rootNode->childCount);
  std::sort(edges.begin(), edges.end(), params.multi ? COMPARE_PRIOR : COMPARE_ROBUST_CHOICE);

  // The tablebase results of the root moves stay with them for the output
  const Search::RootMoves& previous = thisThread->rootMoveList;
  Search::RootMoves rootMoves;
  for (const Edge& e : edges)
  {
      Search::RootMove rm(e.move);
      rm.score = rm.previousScore = reward_to_value(e.meanValue);
      auto it = std::find(previous.begin(), previous.end(), e.move);
      if (it != previous.end())
          rm.tablebaseRank = it->tablebaseRank, rm.tablebaseScore = it->tablebaseScore;
      rootMoves.push_back(rm);
  }

  std::vector<Move>& line = rootMoves[0].pv;
  const int rootPly = plyIndex;

  Move m = line[0];
  while (pos.pseudo_legal(m) && pos.legal(m))
  {
      if (plyIndex > rootPly)
          line.push_back(m);
      do_move(m);

      const mctsNodeInfo* node = get_node(pos, false);
      if (!node)
          break;

      if (params.multi)
          deepestPly = std::max(deepestPly, plyIndex + node->minimaxDepth);

      if (   is_terminal(node)
          || node->childCount == 0
          || node->visitCount.load(std::memory_order_acquire) < 1)
          break;

      const Edge* best = &node->children[0];
      for (int i = 1; i < node->childCount; ++i)
          if (node->children[i].visits > best->visits)
              best = &node->children[i];

      m = best->move;
  }

  while (plyIndex > rootPly)
      undo_move();

  // The line may have raised the depth shown, and the selective depth is
  // never below it
  for (Search::RootMove& rm : rootMoves)
      rm.selDepth = deepestPly;

  thisThread->rootMoveList = rootMoves;
  thisThread->pvIndex = 0;

  // One block, so that no other thread's line comes between the two
  sync_cout;
  if (thisThread->limits->depth)
      std::cout << "info descents " << descentCount << "\n";
  std::cout << UCI::pv(*thisThread, deepestPly, -VALUE_INFINITE, VALUE_INFINITE) << sync_endl;
}

} // namespace Vantrel
