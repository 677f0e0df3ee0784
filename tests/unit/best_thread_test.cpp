/*
 * Checks how the pool picks the thread whose result is played, without running a search. The suite
 * builds four threads once, and each case writes a root move, score and completed depth into the
 * first few of them. Those are lent to a temporary pool, which is asked for its best thread and
 * then emptied.
 */
#include <vector>

#include <gtest/gtest.h>

#include "thread.h"

using namespace Vantrel;

namespace {

// Threads are created once; each case rewrites their first root move
struct BestThread : ::testing::Test {

  static void SetUpTestSuite() {
    pool = new ThreadPool;
    pool->push_back(new MainThread(0, TT, pool->abortSearch, pool->limits, pool->config));
    for (size_t i = 1; i < 4; ++i)
        pool->push_back(new Thread(i, TT, pool->abortSearch, pool->limits, pool->config));
  }
  static void TearDownTestSuite() {
    // The threads were built on members of the pool, such as its stop flag and limits, so they go
    // before it.
    for (Thread* th : *pool)
        delete th;
    delete pool;
  }

  struct Result { Move move; int score; int depth; };

  // Uses the first results.size() threads of the pool
  static size_t best_of(const std::vector<Result>& results) {
    ThreadPool used;
    for (size_t i = 0; i < results.size(); ++i)
    {
        Thread* th = (*pool)[i];
        th->rootMoveList.assign(1, Search::RootMove(results[i].move));
        th->rootMoveList[0].score = Value(results[i].score);
        th->lastCompletedDepth = results[i].depth;
        used.push_back(th);
    }
    size_t best = used.get_best_thread()->threadIndex;
    // The temporary pool only borrows its threads; they belong to the suite and serve the next
    // case.
    used.clear();
    return best;
  }

  static ThreadPool* pool;
};

ThreadPool* BestThread::pool = nullptr;

const Move A = make_move(SQ_E2, SQ_E4), B = make_move(SQ_D2, SQ_D4), C = make_move(SQ_G1, SQ_F3);

} // namespace

TEST_F(BestThread, VoteRules) {

  // Some rows differ in one detail that turns the result. Changing the second thread's move from A
  // to C splits the votes, and the best thread goes from 0 to 2. Raising B's depth from 0 to 1
  // moves it from 0 to 1.
  struct Case { const char* name; std::vector<Result> results; size_t best; };
  const Case cases[] = {
    { "one thread is the main thread", { { A, -50, 12 } }, 0 },
    { "agreeing threads pool their votes",
      { { A, 10, 10 }, { A, 10, 10 }, { B, 20, 10 } }, 0 },
    { "without the second vote the better score wins",
      { { A, 10, 10 }, { C, 10, 10 }, { B, 20, 10 } }, 2 },
    { "a proven win beats more votes",
      { { A, 50, 20 }, { A, 50, 20 }, { B, 31600, 1 } }, 2 },
    { "among mates the higher score wins against more votes",
      { { B, 31700, 1 }, { A, 31800, 30 }, { C, 31750, 30 }, { C, 31750, 30 } }, 1 },
    { "a mate found first is kept against ordinary scores",
      { { A, 31600, 1 }, { B, 200, 40 }, { B, 200, 40 } }, 0 },
    { "depth 0 adds no votes", { { A, 0, 1 }, { B, 100, 0 } }, 0 },
    { "depth 1 does", { { A, 0, 1 }, { B, 100, 1 } }, 1 },
    { "a proven loss never wins by votes",
      { { A, -200, 0 }, { B, -31600, 60 }, { C, -31900, 0 } }, 0 },
  };

  for (const Case& c : cases)
      EXPECT_EQ(best_of(c.results), c.best) << c.name;
}

// A thread without root moves (none were legal) takes no part in the vote
TEST_F(BestThread, ThreadsWithoutRootMovesAreSkipped) {

  ThreadPool used;
  for (size_t i = 0; i < 3; ++i)
      used.push_back((*pool)[i]);

  // The main thread is returned when it has no root move, whatever earlier cases left in the other
  // two.
  used[0]->rootMoveList.clear();
  EXPECT_EQ(used.get_best_thread(), used[0]);

  used[0]->rootMoveList.assign(1, Search::RootMove(A));
  used[0]->rootMoveList[0].score = Value(5);
  used[0]->lastCompletedDepth = 3;
  // The gap is in the middle, so the vote must pass over thread 1 without reading a first root
  // move and still reach thread 2, which wins by 40 to 5 at equal depth.
  used[1]->rootMoveList.clear();
  used[2]->rootMoveList.assign(1, Search::RootMove(B));
  used[2]->rootMoveList[0].score = Value(40);
  used[2]->lastCompletedDepth = 3;
  EXPECT_EQ(used.get_best_thread(), used[2]);
  used.clear();
}
