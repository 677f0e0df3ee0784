// The Monte-Carlo tree's arithmetic on small hand-built nodes: the value and
// reward curve, the selection score, the backup of one edge and the two
// orders of the children. Every expected number is worked out in a comment.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "montecarlo.h"

using namespace Vantrel;

namespace {

Edge edge(Move m, double visits, double valueSum, double prior) {
  Edge e;
  e.move = m;
  e.visits = visits;
  e.valueSum = valueSum;
  e.meanValue = visits > 0 ? valueSum / visits : 0.0;
  e.prior = prior;
  return e;
}

// A node with the given visits and children
void fill(mctsNodeInfo& node, int64_t visits, const std::vector<Edge>& children) {
  node.visitCount = visits;
  node.childCount = int(children.size());
  std::copy(children.begin(), children.end(), node.children);
}

const Move M1 = make_move(SQ_E2, SQ_E4), M2 = make_move(SQ_D2, SQ_D4),
           M3 = make_move(SQ_G1, SQ_F3);

} // namespace

TEST(MonteCarlo, RewardIsALogisticCurveOfTheValue) {
  // 1 / (1 + exp(-0.00490739829861 v))
  const std::pair<Value, double> cases[] = {
    { Value(0), 0.5 },
    { Value(100), 0.6202807 },   // exp(-0.49074) = 0.61222
    { Value(-100), 0.3797193 },  // the mirror image: 1 - 0.6202807
    { Value(1000), 0.9926625 },  // exp(-4.90740) = 0.0073916
  };
  for (auto [v, p] : cases)
      EXPECT_NEAR(value_to_reward(v), p, 1e-6) << v;
}

TEST(MonteCarlo, ValueOfARewardTruncatesAndSaturates) {
  // ln(p / (1 - p)) * 203.77396..., truncated toward zero; outside
  // 0.01..0.99 the value is +-10000
  const std::pair<double, int> cases[] = {
    { 0.5, 0 },
    { 0.75, 223 },    // ln 3 = 1.098612 -> 223.87
    { 0.25, -223 },   // toward zero, not -224
    { 0.9, 447 },     // ln 9 = 2.197225 -> 447.74
    { 0.99, 936 },    // exactly 0.99 is still inside: ln 99 = 4.59512 -> 936.36
    { 0.01, -936 },
    { 0.995, 10000 },
    { 0.005, -10000 },
  };
  for (auto [p, v] : cases)
      EXPECT_EQ(reward_to_value(p), Value(v)) << p;

  // Round trip inside the curve loses at most the truncation
  for (int v : { -900, -250, -1, 1, 37, 500, 900 })
      EXPECT_NEAR(int(reward_to_value(value_to_reward(Value(v)))), v, 1) << v;
}

TEST(MonteCarlo, SelectionScoreUsesFirstPlayValueAndLosses) {
  // Node visited 9 times: sqrt(N) = 3. Exploration = 3 * prior / (n - valueSum + 1).
  mctsNodeInfo node;
  fill(node, 9, { edge(M1, 4, 3.0, 0.5),    // Q .75, expl 3*.5/(4-3+1) = .75   -> 1.50
                  edge(M2, 0, 0.0, 0.2),    // Q 1 (unvisited), expl .6           -> 1.60
                  edge(M3, 2, 0.5, 0.9) }); // Q .25, expl 2.7/(2-.5+1) = 1.08    -> 1.33

  MonteCarlo::Params single;
  EXPECT_NEAR(MonteCarlo::ucb(node, node.children[0], single), 1.50, 1e-9);
  EXPECT_NEAR(MonteCarlo::ucb(node, node.children[1], single), 1.60, 1e-9);
  EXPECT_NEAR(MonteCarlo::ucb(node, node.children[2], single), 1.33, 1e-9);
  EXPECT_EQ(MonteCarlo::best_child(node, single)->move, M2);

  // "Multi" keeps Q at 1 until an edge has more than MinVisits visits:
  // with 5 every edge scores 1 + exploration (1.75, 1.60, 2.08)
  MonteCarlo::Params multi;
  multi.multi = true;
  multi.minVisits = 5;
  EXPECT_NEAR(MonteCarlo::ucb(node, node.children[0], multi), 1.75, 1e-9);
  EXPECT_NEAR(MonteCarlo::ucb(node, node.children[2], multi), 2.08, 1e-9);
  EXPECT_EQ(MonteCarlo::best_child(node, multi)->move, M3);

  // With 3, M1 (4 visits) uses its mean again: 1.50; M3 (2 visits) still 2.08
  multi.minVisits = 3;
  EXPECT_NEAR(MonteCarlo::ucb(node, node.children[0], multi), 1.50, 1e-9);
  EXPECT_EQ(MonteCarlo::best_child(node, multi)->move, M3);

  // With 1 both visited edges use their means: 1.50, 1.60, 1.33 as in "Single"
  multi.minVisits = 1;
  EXPECT_EQ(MonteCarlo::best_child(node, multi)->move, M2);
}

TEST(MonteCarlo, BestChildKeepsTheFirstOfEqualScoresAndNoneWithoutChildren) {
  mctsNodeInfo node;
  fill(node, 4, { edge(M1, 1, 0.5, 0.3), edge(M2, 1, 0.5, 0.3), edge(M3, 1, 0.4, 0.3) });
  EXPECT_EQ(MonteCarlo::best_child(node, MonteCarlo::Params{})->move, M1);

  mctsNodeInfo leaf;
  fill(leaf, 1, {});
  EXPECT_EQ(MonteCarlo::best_child(leaf, MonteCarlo::Params{}), nullptr);
}

TEST(MonteCarlo, BackupAddsTheRewardAndPassesOnTheBestMean) {
  // A line root -(a1)-> B -(b1)-> leaf at ply 3. The descent already counted
  // its visit on a1 and b1. The leaf's side to move got 0.75, so b1's mover
  // gets 1 - 0.75 = 0.25.
  mctsNodeInfo root, B;
  fill(B, 3, { edge(M1, 1, 0.0, 0.6),     // b1, the visit of this descent pending
               edge(M2, 2, 1.4, 0.5) });  // b2, mean .7
  fill(root, 5, { edge(M3, 3, 1.0, 0.4) });

  // b1: valueSum 0.25, mean 0.25 / 1. B's mover now expects max(.25, .7) = .7
  double up = MonteCarlo::backup_edge(B, B.children[0], 1.0 - 0.75, false, false);
  EXPECT_DOUBLE_EQ(B.children[0].valueSum, 0.25);
  EXPECT_DOUBLE_EQ(B.children[0].meanValue, 0.25);
  EXPECT_DOUBLE_EQ(B.children[0].prior, 0.6); // Not from minimax: prior kept
  EXPECT_DOUBLE_EQ(up, 0.7);

  // a1 gets 1 - .7 = .3: valueSum 1.3, mean 1.3 / 3; the root passes that on
  up = MonteCarlo::backup_edge(root, root.children[0], 1.0 - up, false, true);
  EXPECT_NEAR(root.children[0].valueSum, 1.3, 1e-12);
  EXPECT_NEAR(root.children[0].meanValue, 1.3 / 3, 1e-12);
  EXPECT_NEAR(up, 1.3 / 3, 1e-12);

  // A minimax result at the lowest edge replaces its prior by the reward
  MonteCarlo::backup_edge(B, B.children[1], 0.9, true, true);
  EXPECT_DOUBLE_EQ(B.children[1].prior, 0.9);
  EXPECT_DOUBLE_EQ(B.children[1].meanValue, (1.4 + 0.9) / 2);

  // A node without children passes on 0
  mctsNodeInfo empty;
  Edge lone = edge(M1, 1, 0.0, 0.5);
  EXPECT_DOUBLE_EQ(MonteCarlo::backup_edge(empty, lone, 0.8, false, false), 0.0);
}

TEST(MonteCarlo, ChildOrders) {
  std::vector<Edge> edges = { edge(M1, 3, 1.0, 0.10),    // robust 30.10
                              edge(M2, 2, 1.0, 0.95),    // robust 20.95
                              edge(M3, 3, 1.0, 0.20) };  // robust 30.20

  auto moves = [&]() {
    std::vector<Move> ms;
    for (const Edge& e : edges)
        ms.push_back(e.move);
    return ms;
  };

  std::sort(edges.begin(), edges.end(), COMPARE_PRIOR);
  EXPECT_EQ(moves(), (std::vector<Move>{ M2, M3, M1 }));

  // Ten visits outweigh any prior; the prior separates equal visits
  std::sort(edges.begin(), edges.end(), COMPARE_ROBUST_CHOICE);
  EXPECT_EQ(moves(), (std::vector<Move>{ M3, M1, M2 }));
}

TEST(MonteCarlo, TreeBudgetFollowsTheHashSize) {
  // Every node counts its table overhead, so the nodes alone stay below
  // the budget, and a 1 MB hash still allows a tree of some size
  for (size_t mb : { 1, 16, 1024 })
  {
      const size_t nodes = MonteCarlo::node_budget(mb);
      EXPECT_LE(nodes * sizeof(MCTSTable::value_type), mb * 1024 * 1024) << mb;
      EXPECT_GT(nodes, 100 * mb) << mb;
  }
}
