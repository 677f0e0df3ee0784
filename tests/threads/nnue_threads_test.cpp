// The network parameters are shared read-only by all search threads while
// each keeps its accumulators in its own state records: evaluations on
// several threads at once give what a single thread gives.
#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <vector>

#include "evaluate.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "network/evaluate_nnue.h"
#include "../unit/nnue_test_util.h"

using namespace Vantrel;

namespace {

// A hash of the evaluations along a random game with take-backs.
uint64_t walk(const std::string& fen, uint64_t seed) {
  PRNG rng(seed);
  Position pos;
  std::deque<StateInfo> states(1);
  pos.set(fen, false, &states.back());
  std::vector<Move> played;
  uint64_t sum = 0;

  for (int ply = 0; ply < 150; ++ply)
  {
      MoveList<LEGAL> moves(pos);
      if (!played.empty() && (moves.size() == 0 || rng.rand<uint64_t>() % 5 == 0))
      {
          pos.undo_move(played.back());
          played.pop_back();
          states.pop_back();
      }
      else if (moves.size() == 0)
          break;
      else
      {
          Move m = moves.begin()[rng.rand<uint64_t>() % moves.size()];
          states.emplace_back();
          pos.do_move(m, states.back());
          played.push_back(m);
      }
      sum = sum * 31 + uint64_t(Eval::NNUE::evaluate(pos, nullptr));
  }
  return sum;
}

} // namespace

TEST(NnueThreads, ConcurrentEvaluationsMatchALoneThread) {
  ASSERT_TRUE(NnueTest::load_bytes(NnueTest::generated_network(1)));

  const char* fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
  constexpr int N = 4;
  uint64_t expected[N], got[N];
  for (int i = 0; i < N; ++i)
      expected[i] = walk(fen, uint64_t(i + 1));

  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i)
      threads.emplace_back([&, i] { got[i] = walk(fen, uint64_t(i + 1)); });
  for (auto& t : threads)
      t.join();

  for (int i = 0; i < N; ++i)
      EXPECT_EQ(got[i], expected[i]) << "thread " << i;
}
