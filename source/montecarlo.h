// The Monte-Carlo tree search mode: a best-first tree shared by the
// Monte-Carlo threads and kept for the whole game, whose leaves are valued
// by short alpha-beta searches instead of random playouts.
#ifndef MONTECARLO_H_INCLUDED
#define MONTECARLO_H_INCLUDED

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "misc.h"
#include "position.h"
#include "search.h"
#include "types.h"

namespace Vantrel {

// A lock for a few instructions: one atomic int, 1 when free.
class Spinlock {
  std::atomic<int> state{1};

public:
  void acquire();
  void release() { state.store(1, std::memory_order_release); }
};

// A statistic read and written by several threads without a lock. Relaxed
// atomics keep a read from tearing (a stale value is fine); copying is
// allowed so that edges can be sorted.
template<typename T>
class Relaxed {
  std::atomic<T> v;

public:
  Relaxed(T x = T()) : v(x) {}
  Relaxed(const Relaxed& o) : v(T(o)) {}
  Relaxed& operator=(const Relaxed& o) { return *this = T(o); }
  Relaxed& operator=(T x) { v.store(x, std::memory_order_relaxed); return *this; }
  operator T() const { return v.load(std::memory_order_relaxed); }

  // Visits of concurrent descents must all count
  void add(T d) {
    T old = v.load(std::memory_order_relaxed);
    while (!v.compare_exchange_weak(old, old + d, std::memory_order_relaxed)) {}
  }
};

// One child of a node. Rewards are win probabilities (0..1) for the side
// that plays the move.
struct Edge {
  Move move = MOVE_NONE;
  Relaxed<double> visits, prior, valueSum, meanValue;
};

constexpr int MCTS_MAX_CHILDREN = 128;

// One tree node. The children are written once, by the expansion, before
// visitCount becomes 1 (release), and read only after visitCount was seen
// non-zero (acquire).
struct mctsNodeInfo {
  Spinlock nodeLock;
  Key fullKey = 0, pawnKeyCheck = 0;
  std::atomic<int64_t> visitCount{0};
  Relaxed<int> childCount{0};
  Edge children[MCTS_MAX_CHILDREN];
  Relaxed<int> minimaxDepth{1}, minimaxValue{32002};
};

using MCTSTable = std::unordered_multimap<Key, mctsNodeInfo>;

// The tree of the game so far; emptied by Search::clear and when it no
// longer fits its budget
extern MCTSTable MCTS;
extern Spinlock createLock;

// Win probability of a search value and back
double value_to_reward(Value v);
Value reward_to_value(double p);

// Children orders: best prior first; most visits first (the prior breaks ties)
bool COMPARE_PRIOR(const Edge& a, const Edge& b);
bool COMPARE_ROBUST_CHOICE(const Edge& a, const Edge& b);

class MonteCarlo {

public:
  // The modes' settings, read from the options once per search
  struct Params {
    bool multi = false; // "MCTS" is "Multi"; otherwise "Single"
    int minVisits = 5;  // "Multi MinVisits"
    int strategy = 20;  // "Multi Strategy"
  };

  explicit MonteCarlo(Thread& th); // Grows the tree from the thread's root
  MonteCarlo(const MonteCarlo&) = delete;
  MonteCarlo& operator=(const MonteCarlo&) = delete;

  void search();
  mctsNodeInfo* get_node(const Position& p, bool create);
  Value minimax_value(Position& p, Search::Stack* ss, Depth depth, Value alpha, Value beta);

  // The tree's arithmetic, which needs no position
  static double ucb(const mctsNodeInfo& node, const Edge& e, const Params& params);
  static Edge* best_child(mctsNodeInfo& node, const Params& params);
  // Adds the reward r (for the mover of e) to e, a child of node, and
  // returns the reward passed on to node's parent edge, for node's mover
  static double backup_edge(mctsNodeInfo& node, Edge& e, double r, bool fromMinimax, bool multi);

  // The number of nodes a "Hash" size in megabytes allows the tree
  static size_t node_budget(size_t hashMB);
  // Empties the tree when it has reached the budget: a full tree cannot
  // grow. Called only while no thread searches.
  static void fit_tree(size_t hashMB);
  static void clear_tree();

private:
  // Entry 7 of the per-ply arrays is ply 0; the root is at ply 1
  static constexpr int PlyOffset = 7, PathSize = 256;

  void create_root();
  bool computational_budget() const;
  mctsNodeInfo* tree_policy();
  void do_move(Move m);
  void undo_move();
  bool is_terminal(const mctsNodeInfo* node) const;
  void generate_moves();
  double calculate_prior(Move m);
  double playout_policy(mctsNodeInfo* node);
  Value evaluate_with_minimax(mctsNodeInfo* node);
  void backup(double r, bool fromMinimax);
  void discard_descent();
  void emit_principal_variation();
  double no_move_reward() const;
  Search::Stack* stack_at_ply();

  Position& pos;
  Thread* thisThread;
  Params params;
  size_t nodeLimit;
  mctsNodeInfo* rootNode = nullptr;
  int plyIndex = 1, deepestPly = 1;
  int leafDepth = 0; // Depth of the current descent's minimax evaluation
  int64_t descentCount = 0, maxDescents;
  TimePoint startTime = 0, lastOutputTime = 0;
  bool useMinimaxLeaf = false;

  mctsNodeInfo* pathNodes[PathSize];
  Edge* pathEdges[PathSize];
  Search::Stack stack[PathSize];
  StateInfo states[PathSize];
  Move pvBuffer[MAX_PLY + 1];
};

} // namespace Vantrel

#endif // #ifndef MONTECARLO_H_INCLUDED
