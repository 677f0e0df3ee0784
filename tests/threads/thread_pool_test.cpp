/*
 * Exercises the global thread pool through its life: creating, resizing and deleting threads,
 * launching and stopping searches, and polling for the moment a search must end. The tests share a
 * fixture that holds a position with its state history and empties the pool afterwards. A search
 * goes from pos and states through launch_search and is waited for on the main thread, after which
 * node counts, root moves or captured output are compared. The time checks launch nothing: they
 * write limits and counters by hand and call check_time directly.
 */
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_output.h"

#include "movegen.h"
#include "position.h"
#include "search.h"
#include "thread.h"
#include "timeman.h"
#include "tt.h"
#include "uci.h"
#include "ucioption.h"

using namespace Vantrel;

namespace {

const char* StartFEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

struct PoolTest : ::testing::Test {
  void TearDown() override {
    // The resize test installs a callback that writes to a vector local to that test. It is gone
    // by now, so the callback is dropped before set(0) deletes threads.
    Threads.onDelete = nullptr;
    Threads.set(0);
    // The pool is global and the time test writes its limits directly, so without this they would
    // carry over to the next test.
    Threads.limits = Search::LimitsType{};
  }

  // A root position with its history, as the command loop keeps it
  void new_game(const char* fen = StartFEN) {
    // A deque leaves its elements in place when one is added at the end, so StateInfo addresses
    // stay valid as the game grows.
    states = StateListPtr(new std::deque<StateInfo>(1));
    pos.set(fen, false, &states->back());
  }

  Position pos;
  StateListPtr states;
};

} // namespace

TEST_F(PoolTest, CreateGivesAMainThreadAndIndexedThreads) {

  Threads.set(0); // Nothing to delete
  EXPECT_TRUE(Threads.empty());

  Threads.set(3);
  ASSERT_EQ(Threads.size(), 3u);
  EXPECT_NE(dynamic_cast<MainThread*>(Threads[0]), nullptr);
  for (size_t i = 0; i < 3; ++i)
  {
      EXPECT_EQ(Threads[i]->threadIndex, i);
      EXPECT_FALSE(Threads[i]->fullDepthSearch);
  }
  EXPECT_EQ(Threads.main_thread()->previousBestScore, VALUE_INFINITE);
  // Creating threads also leaves the table sized from the Hash option, at 32768 buckets a
  // megabyte: a Hash of 16 would give 524288.
  EXPECT_EQ(TT.bucket_count(), uint64_t(double(Options["Hash"])) * 32768);
}

TEST_F(PoolTest, ResizeDeletesFromTheLastAndStartsFresh) {

  Threads.set(4);
  Threads.apply_full_depth(4);
  // Index 1 exists both before and after the resize, so the zeros read there below show a new
  // thread and not the old one kept.
  Threads[1]->butterflyHistory[WHITE][100] = 321;
  Threads[1]->caches.pawns[5]->key = 0xABCDEF;

  std::vector<size_t> deleted;
  Threads.onDelete = [&](size_t idx) { deleted.push_back(idx); };
  Threads.set(2);

  // Going from 4 to 2 deletes all four threads, last first, and builds two new ones; the surplus
  // pair is not simply cut off.
  EXPECT_EQ(deleted, (std::vector<size_t>{ 3, 2, 1, 0 }));
  ASSERT_EQ(Threads.size(), 2u);
  for (Thread* th : Threads)
      EXPECT_FALSE(th->fullDepthSearch);
  EXPECT_EQ(Threads[1]->butterflyHistory[WHITE][100], 0);
  EXPECT_EQ(Threads[1]->caches.pawns[5]->key, 0u);
}

TEST_F(PoolTest, FullDepthMarksTheLastThreads) {

  Threads.set(4);
  struct Case { size_t n; std::vector<bool> marked; };
  // Thread i is marked when i + n >= 4: n = 1 gives thread 3 alone, n = 2 gives threads 2 and 3.
  // With 5 and 512 the count exceeds the pool, and an unsigned 4 - n would wrap, so these must
  // mark all four.
  const Case cases[] = {
    { 0, { false, false, false, false } },
    { 1, { false, false, false, true } },
    { 2, { false, false, true, true } },
    { 4, { true, true, true, true } },
    { 5, { true, true, true, true } },
    { 512, { true, true, true, true } },
  };
  for (const Case& c : cases)
  {
      Threads.apply_full_depth(c.n);
      for (size_t i = 0; i < 4; ++i)
          EXPECT_EQ(Threads[i]->fullDepthSearch, c.marked[i]) << "n = " << c.n << ", thread " << i;
  }
}

TEST_F(PoolTest, QuitWhileThreadsExist) {

  // The sizes go up and down with no search in between, so threads are deleted that were never
  // given work.
  for (size_t n : { 1, 5, 2, 8 })
  {
      Threads.set(n);
      ASSERT_EQ(Threads.size(), n);
  }
  Threads.set(0);
  EXPECT_TRUE(Threads.empty());
}

TEST_F(PoolTest, RepeatedLaunchWakesEveryThread) {

  Threads.set(4);
  new_game();

  for (int i = 0; i < 25; ++i)
  {
      Search::LimitsType limits;
      limits.depth = 1;
      // From the second launch on states is null, so the pool has to continue with the history it
      // took over the first time.
      Threads.launch_search(pos, states, limits, UCI::search_config(Options));
      Threads.stopRequested = true;
      // This waits for the main thread alone and then reads all four depths, so it relies on the
      // main thread going idle after the others are done.
      Threads.main_thread()->wait_until_idle();

      // Every thread entered its iterative deepening, even one that found
      // the stop already set (the launch reset the depth to 0)
      for (Thread* th : Threads)
          EXPECT_GE(th->iterationDepth, 1) << "search " << i;
  }

  // The history moved into the pool on the first launch
  EXPECT_EQ(states.get(), nullptr);
}

TEST_F(PoolTest, ClearResetsStatisticsAndTimeFields) {

  Threads.set(2);
  // The values written here differ from those a clear leaves, so a field it skipped would show up
  // below.
  Threads[1]->captureHistory[W_QUEEN][SQ_H5][PAWN] = 77;
  Threads.main_thread()->pollCounter = 99;
  Threads.main_thread()->previousBestScore = Value(12);
  Threads.main_thread()->lastTimeReduction = 3.5;

  Search::clear(Threads.config);

  EXPECT_EQ(Threads[1]->captureHistory[W_QUEEN][SQ_H5][PAWN], 0);
  EXPECT_EQ(Threads.main_thread()->pollCounter, 0);
  EXPECT_EQ(Threads.main_thread()->previousBestScore, VALUE_INFINITE);
  EXPECT_EQ(Threads.main_thread()->lastTimeReduction, 1.0);
}

// The clock is read on the first call after a clear, and then every call
// when the node limit is below 1024; a ponder search never stops itself, and
// neither the limits nor a stop end one before its first iteration is complete.
TEST_F(PoolTest, CheckTimeStopsOnLimits) {

  Threads.set(2);
  MainThread* mt = Threads.main_thread();

  // Times are in milliseconds. With movetime 1000 and startedAgo 5000 the move time is used up and
  // the search stops; the same row with completedDepth 0 must run on. Rows that leave out the last
  // two fields have depth 1 complete and no stop requested.
  struct Case { const char* name; int64_t nodes; TimePoint movetime; TimePoint clock;
                TimePoint startedAgo; uint64_t nodesSearched; bool pondering, stops;
                int completedDepth = 1; bool stopRequested = false; };
  const Case cases[] = {
    { "node limit reached",          500, 0, 0,    0, 500, false, true },
    { "node limit not reached",      500, 0, 0,    0, 499, false, false },
    { "move time used",                0, 1000, 0, 5000, 0, false, true },
    { "move time left",                0, 100000, 0, 0, 0, false, false },
    { "past the maximum",              0, 0, 60000, 60000, 0, false, true },
    { "within the maximum",            0, 0, 60000, 0, 0, false, false },
    { "pondering past the maximum",    0, 0, 60000, 60000, 0, true, false },
    { "move time used before depth 1", 0, 1000, 0, 5000, 0, false, false, 0 },
    { "maximum passed before depth 1", 0, 0, 60000, 60000, 0, false, false, 0 },
    { "no clock left before depth 1",  0, 0, 5, 1000, 0, false, false, 0 },
    { "node limit before depth 1",   500, 0, 0,    0, 500, false, false, 0 },
    { "stop requested",                0, 0, 0, 0, 0, false, true, 1, true },
    { "stop requested when pondering", 0, 0, 0, 0, 0, true, true, 1, true },
    { "stop requested before depth 1", 0, 0, 0, 0, 0, false, false, 0, true },
  };

  for (const Case& c : cases)
  {
      Search::LimitsType limits;
      limits.nodes = c.nodes;
      limits.movetime = c.movetime;
      limits.time[WHITE] = limits.time[BLACK] = c.clock;
      // Moving the start into the past stands for elapsed time, so no case has to sleep.
      limits.startTime = now() - c.startedAgo;
      Threads.limits = limits;
      // Must follow the limits and start time set above, from which it works out the time allowed
      // for the move.
      Time.init(Threads.limits, WHITE, 0, Threads.config, Threads.size());

      Threads.abortSearch = false;
      Threads.stopRequested = c.stopRequested;
      mt->pondering = c.pondering;
      mt->pollCounter = 0;
      mt->lastCompletedDepth = c.completedDepth;
      // The nodes are split over both threads, so the limit has to be compared with their sum: 500
      // becomes 250 and 250, and neither thread reaches the limit alone.
      Threads[0]->nodeCount = c.nodesSearched / 2;
      Threads[1]->nodeCount = c.nodesSearched - c.nodesSearched / 2;

      mt->check_time();
      EXPECT_EQ(Threads.abortSearch, c.stops) << c.name;
  }
  // The last case left depth 0 complete and a stop requested. The first would hold back the stops
  // expected below, the second would cause one too early.
  mt->pondering = false;
  mt->lastCompletedDepth = 1;
  Threads.stopRequested = false;

  // A node limit below 1024 reads the clock on every call
  Threads.limits = Search::LimitsType{};
  Threads.limits.nodes = 500;
  Threads[0]->nodeCount = 0, Threads[1]->nodeCount = 0;
  Threads.abortSearch = false;
  mt->pollCounter = 0;
  mt->check_time();
  EXPECT_FALSE(Threads.abortSearch);
  // The limit is reached between two successive calls, so the second call sees it only if it does
  // not wait for a later reading.
  Threads[1]->nodeCount = 500;
  mt->check_time();
  EXPECT_TRUE(Threads.abortSearch);

  // Without a node limit the next reading comes 1024 calls later
  Threads.limits.nodes = 0;
  Threads.limits.movetime = 1;
  // The move time of 1 ms is long past, so from here on the flag depends only on whether a call
  // reads the clock.
  Threads.limits.startTime = now() - 100;
  Time.init(Threads.limits, WHITE, 0, Threads.config, Threads.size());
  Threads.abortSearch = false;
  mt->pollCounter = 0;
  mt->check_time();
  EXPECT_TRUE(Threads.abortSearch);
  Threads.abortSearch = false;
  // The call above took the first reading. The next 1023 pass without one, and the 1024th reads
  // the clock and stops the search.
  for (int i = 0; i < 1023; ++i)
      mt->check_time();
  EXPECT_FALSE(Threads.abortSearch);
  mt->check_time();
  EXPECT_TRUE(Threads.abortSearch);
}

TEST_F(PoolTest, PerftIsAnsweredByTheMainThread) {

  Threads.set(3);
  new_game();
  CapturedOutput quiet;

  // The closing depth 1 comes after 8902 nodes and must give 20 again, not 8922, so a launch has
  // to reset the counters.
  const std::pair<int, uint64_t> cases[] = { { 1, 20 }, { 2, 400 }, { 3, 8902 }, { 1, 20 } };
  for (int round = 0; round < 3; ++round)
      for (auto [depth, nodes] : cases)
      {
          Search::LimitsType limits;
          limits.perft = depth;
          Threads.launch_search(pos, states, limits, UCI::search_config(Options));
          Threads.main_thread()->wait_until_idle();
          EXPECT_EQ(Threads.main_thread()->nodeCount, nodes);
          EXPECT_EQ(Threads.sum_nodes(), nodes); // The other threads never ran
      }
}

// Searches stopped at once, ponder and infinite ones among them, between
// perft counts: every search reports exactly one legal move, every count is
// complete, whatever the pool size.
TEST_F(PoolTest, LaunchAndStopCycles) {

  CapturedOutput quiet;
  int searches = 0, counts = 0;
  for (size_t n : { 1, 4, 2 })
  {
      Threads.set(n);
      new_game();
      for (int i = 0; i < 10; ++i)
      {
          Search::LimitsType limits;
          // For i = 0, 3, 6 and 9 this is a count, otherwise an infinite search: 4 counts and 6
          // searches for each pool size.
          if (i % 3 == 0)
              limits.perft = 2, ++counts;
          else
              limits.infinite = 1, ++searches;
          // Odd i launches in ponder mode, which takes in the counts at i = 3 and 9; these must
          // finish without being released.
          Threads.launch_search(pos, states, limits, UCI::search_config(Options), i % 2);
          // A stop ends a count too, which then prints no total: the counts
          // run to their end, the searches are stopped at once
          if (limits.perft)
              Threads.main_thread()->wait_until_idle();
          // Nothing waits for a stopped search before the next launch, so the launch itself must
          // let it finish and then clear the stop. Otherwise the count at i = 3, right after the
          // search stopped at i = 2, would be cut short.
          Threads.stopRequested = true;
          Threads.main_thread()->pondering = false;
      }
      // The last search must end before the pool is resized or the output is read.
      Threads.main_thread()->wait_until_idle();
  }

  std::set<std::string> legal;
  for (const auto& m : MoveList<LEGAL>(pos))
      legal.insert(UCI::move(m, false));
  std::istringstream out(quiet.str());
  int bestmoves = 0, totals = 0;
  for (std::string line; std::getline(out, line); )
      if (line.rfind("bestmove ", 0) == 0)
      {
          ++bestmoves;
          std::istringstream is(line);
          std::string word, move;
          is >> word >> move;
          EXPECT_EQ(legal.count(move), 1u) << line;
      }
      else if (line.rfind("Nodes searched: ", 0) == 0)
      {
          ++totals;
          EXPECT_EQ(line, "Nodes searched: 400");
      }
  EXPECT_EQ(bestmoves, searches);
  EXPECT_EQ(totals, counts);
}

TEST_F(PoolTest, RootMovesFollowSearchmoves) {

  Threads.set(2);
  new_game();
  CapturedOutput quiet;

  // An empty list means no restriction and gives all 20 moves, while a list with nothing legal in
  // it gives none; the two must not be confused.
  struct Case { std::vector<Move> searchmoves; size_t expected; };
  const Case cases[] = {
    { {}, 20 },
    { { make_move(SQ_E2, SQ_E4), make_move(SQ_G1, SQ_F3) }, 2 },
    { { make_move(SQ_E2, SQ_E5), MOVE_NONE }, 0 }, // nothing legal
  };

  for (const Case& c : cases)
  {
      Search::LimitsType limits;
      limits.searchmoves = c.searchmoves;
      // A depth 1 count is the cheapest launch, and it still fills the root moves of both threads
      // although the main thread alone does the counting.
      limits.perft = 1;
      Threads.launch_search(pos, states, limits, UCI::search_config(Options));
      Threads.main_thread()->wait_until_idle();
      for (Thread* th : Threads)
      {
          ASSERT_EQ(th->rootMoveList.size(), c.expected);
          for (const Search::RootMove& rm : th->rootMoveList)
          {
              EXPECT_EQ(rm.pv.size(), 1u);
              if (!c.searchmoves.empty())
              {
                  EXPECT_NE(std::find(c.searchmoves.begin(), c.searchmoves.end(), rm.pv[0]),
                            c.searchmoves.end());
              }
          }
          EXPECT_EQ(th->rootPosition.fen(), pos.fen());
      }
  }
}

// Every thread's root record continues the game, so that a repetition of an
// earlier position of the game is seen from the root.
TEST_F(PoolTest, RootPositionsSeeTheGameHistory) {

  Threads.set(2);
  new_game();
  // Both knights go out and back, so after four plies the starting position stands on the board a
  // second time.
  const Move line[] = { make_move(SQ_G1, SQ_F3), make_move(SQ_G8, SQ_F6),
                        make_move(SQ_F3, SQ_G1), make_move(SQ_F6, SQ_G8) };
  for (Move m : line)
  {
      states->emplace_back();
      pos.do_move(m, states->back());
  }

  CapturedOutput quiet;
  Search::LimitsType limits;
  limits.perft = 1;
  Threads.launch_search(pos, states, limits, UCI::search_config(Options));
  Threads.main_thread()->wait_until_idle();

  for (Thread* th : Threads)
  {
      EXPECT_EQ(th->rootPosition.key(), pos.key());
      // An equal key could come from the position alone; seeing the repetition also needs the
      // earlier states linked behind each root.
      EXPECT_TRUE(th->rootPosition.has_repeated()) << th->threadIndex;
  }
}
