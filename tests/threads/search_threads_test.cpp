// Multi-threaded searches under stress: searches of every size from one to
// eight threads, stopped early or run to a depth, with the pool rebuilt in
// between, and the best-move changes that a search with several lines
// counts. Bounded by depths and counts only, so that it measures nothing
// but correctness (and is clean under ThreadSanitizer).
#include <deque>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "captured_output.h"

#include "position.h"
#include "search.h"
#include "thread.h"
#include "ucioption.h"

using namespace Vantrel;

namespace {

const char* Fens[] = {
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
  "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1",
};

struct SearchThreads : ::testing::Test {

  void SetUp() override {
    Options["Use NNUE"] = std::string("false");
    Options["Hash"] = std::string("16");
  }

  void TearDown() override {
    Threads.set(1);
    Options["Threads"] = std::string("1");
    Options["MultiPV"] = std::string("1");
    Threads.limits = Search::LimitsType{};
  }

  // Starts a search of the given position; returns at once
  void launch(const char* fen, const Search::LimitsType& limits) {
    states = StateListPtr(new std::deque<StateInfo>(1));
    pos.set(fen, false, &states->back());
    Threads.launch_search(pos, states, limits, UCI::search_config(Options));
  }

  void wait() { Threads.main_thread()->wait_until_idle(); }

  // The last bestmove line printed so far
  std::string last_bestmove() const {
    std::istringstream is(output.str());
    std::string line, best;
    while (std::getline(is, line))
        if (line.rfind("bestmove ", 0) == 0)
            best = line;
    return best;
  }

  Position pos;
  StateListPtr states;
  CapturedOutput output; // the info and bestmove lines
};

} // namespace

TEST_F(SearchThreads, DepthSearchesWithEveryPoolSize) {

  for (size_t n = 1; n <= 8; ++n)
  {
      Threads.set(n);
      for (const char* fen : Fens)
      {
          Search::LimitsType limits;
          limits.depth = 7;
          launch(fen, limits);
          wait();

          std::string best = last_bestmove();
          ASSERT_FALSE(best.empty());
          EXPECT_EQ(best.find("(none)"), std::string::npos) << fen;

          // The main thread completed the depth; the helpers stopped with it
          EXPECT_EQ(Threads.main_thread()->lastCompletedDepth, 7) << fen;
      }
  }
}

TEST_F(SearchThreads, RepeatedStopsAndRestarts) {

  const size_t sizes[] = { 8, 3, 5, 1, 4 };
  int searches = 0;

  for (size_t n : sizes)
  {
      Threads.set(n);
      for (int i = 0; i < 12; ++i)
      {
          Search::LimitsType limits;
          limits.infinite = 1;
          launch(Fens[i % 4], limits);

          // Stop at once or after a few rounds of the pool's helpers; the
          // bestmove line must still come exactly once
          if (i % 3)
              for (int spin = 0; spin < 1000 * i; ++spin)
                  std::this_thread::yield();
          Threads.stopRequested = true;
          wait();
          ++searches;
      }
  }

  std::istringstream is(output.str());
  std::string line;
  int bestmoves = 0;
  while (std::getline(is, line))
      bestmoves += line.rfind("bestmove ", 0) == 0;
  EXPECT_EQ(bestmoves, searches);
}

TEST_F(SearchThreads, PonderingHelpersWaitForThePonderhit) {

  Threads.set(4);
  Search::LimitsType limits;
  limits.depth = 5;
  states = StateListPtr(new std::deque<StateInfo>(1));
  pos.set(Fens[1], false, &states->back());
  Threads.launch_search(pos, states, limits, UCI::search_config(Options), true);

  // A ponder search reports only once the ponderhit has cleared the flag
  for (int spin = 0; spin < 20000; ++spin)
      std::this_thread::yield();
  Threads.main_thread()->pondering = false;
  wait();
  EXPECT_FALSE(last_bestmove().empty());
}

TEST_F(SearchThreads, MultiPVWithSeveralThreads) {

  Options["MultiPV"] = std::string("3");
  Threads.set(3);
  Search::LimitsType limits;
  limits.depth = 6;
  launch(Fens[0], limits);
  wait();

  // The main thread reports; its three lines are distinct moves
  const Search::RootMoves& rms = Threads.main_thread()->rootMoveList;
  ASSERT_GE(rms.size(), 3u);
  EXPECT_NE(rms[0].pv[0], rms[1].pv[0]);
  EXPECT_NE(rms[1].pv[0], rms[2].pv[0]);
  EXPECT_GE(rms[0].score, rms[1].score);
  EXPECT_GE(rms[1].score, rms[2].score);
}

// The best-move changes that stretch the thinking time are those of the
// first line only: the other lines of MultiPV (four in the Elo-limited mode)
// reorder often, and counting them made every limited search run to its
// maximum. A fixed depth on one thread, so that the counts are repeatable.
TEST_F(SearchThreads, OnlyTheFirstLineCountsBestMoveChanges) {

  Threads.set(1);
  auto changes = [&](const char* fen, const char* lines) {
    Options["MultiPV"] = std::string(lines);
    Search::clear(Threads.config);
    Search::LimitsType limits;
    limits.depth = 8;
    launch(fen, limits);
    wait();
    return Threads.main_thread()->bestMoveChangeCount.load();
  };

  // Ra8 mates: once the first iteration has found it the first line never
  // changes again, so three more lines add nothing at all
  EXPECT_EQ(changes(Fens[3], "4"), changes(Fens[3], "1"));

  // Elsewhere the other lines shift the first line's search a little
  // (statistics, table); counting their own changes gives about four times
  // as many as one line has
  const char* fens[] = {
    Fens[0], Fens[1], Fens[2],
    "r1b2rk1/2q1b1pp/p2ppn2/1p6/3QP3/1BN1B3/PPP3PP/R4RK1 w - - 0 14",
    "2r3k1/1q3ppp/p3p3/1p1nP3/3P4/P2Q1N2/1P3PPP/2R3K1 b - - 0 25",
  };
  uint64_t oneLine = 0, fourLines = 0;
  for (const char* fen : fens)
  {
      oneLine += changes(fen, "1");
      fourLines += changes(fen, "4");
  }
  EXPECT_GT(oneLine, 0u);
  EXPECT_LE(fourLines, 2 * oneLine);
}
