// The shared Monte-Carlo tree under "Multi" with eight threads: searches
// stopped at once or run to a node limit, the pool and the hash resized and
// the tree emptied in between, and a tree that reaches its budget. Bounded
// by node counts and spins only (and clean under ThreadSanitizer).
#include <algorithm>
#include <deque>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "captured_output.h"

#include "montecarlo.h"
#include "movegen.h"
#include "position.h"
#include "search.h"
#include "thread.h"
#include "uci.h"
#include "ucioption.h"

using namespace Vantrel;

namespace {

const char* Fens[] = {
  "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
  "r1b3kr/ppp1Bp1p/1b6/n2P4/2p3q1/2Q2N2/P4PPP/RN2R1K1 w - - 1 1",
  "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
};

struct MonteCarloThreads : ::testing::Test {

  void SetUp() override {
    Options["Use NNUE"] = std::string("false");
    Options["MCTS"] = std::string("Multi");
  }

  void TearDown() override {
    set("Threads", "1");
    set("Hash", "16");
    Options["MCTS"] = std::string("Off");
    Options["Multi Strategy"] = std::string("20");
    Search::clear(Threads.config);
    Threads.limits = Search::LimitsType{};
  }

  // As "setoption" does, handler included
  static void set(const std::string& name, const std::string& value) {
    std::istringstream is("name " + name + " value " + value);
    UCI::setoption(is);
  }

  // Runs one search, stopped once the threads have searched `stopAfter`
  // nodes, or (-1) ended by its node limit
  void search(const char* fen, int stopAfter, int64_t nodes = 60000) {
    Search::LimitsType limits;
    if (stopAfter < 0)
        limits.nodes = nodes;
    else
        limits.infinite = 1;

    states = StateListPtr(new std::deque<StateInfo>(1));
    pos.set(fen, false, &states->back());
    const std::string before = output.str();
    Threads.launch_search(pos, states, limits, UCI::search_config(Options));

    while (Threads.sum_nodes() < uint64_t(std::max(stopAfter, 0)))
        std::this_thread::yield();
    if (stopAfter >= 0)
        Threads.stopRequested = true;
    Threads.main_thread()->wait_until_idle();

    // Exactly one new bestmove line, with a legal move
    std::istringstream is(output.str().substr(before.size()));
    std::string line, best;
    int bestmoves = 0;
    while (std::getline(is, line))
        if (line.rfind("bestmove ", 0) == 0)
            ++bestmoves, best = line.substr(9, line.find(' ', 9) - 9);
    EXPECT_EQ(bestmoves, 1) << fen;

    StateInfo st;
    Position check;
    check.set(fen, false, &st);
    bool legal = false;
    for (const ExtMove& m : MoveList<LEGAL>(check))
        legal = legal || UCI::move(m, false) == best;
    EXPECT_TRUE(legal) << fen << " " << best;
  }

  Position pos;
  StateListPtr states;
  CapturedOutput output;
};

} // namespace

TEST_F(MonteCarloThreads, GoStopResizeAndNewGame) {

  set("Threads", "8");
  for (int i = 0; i < 8; ++i)
  {
      // Stopped at once, after some thousand nodes, or by the node limit
      search(Fens[i % 4], i % 3 == 0 ? 0 : i % 3 == 1 ? 3000 * i : -1);

      if (i == 2)
          set("Hash", "2");
      if (i == 4)
          Search::clear(Threads.config); // As ucinewgame does
      if (i == 5)
          set("Threads", "5");
      if (i == 6)
          set("Threads", "8");
      EXPECT_LE(MCTS.size(), MonteCarlo::node_budget(size_t(Options["Hash"])));
  }
}

TEST_F(MonteCarloThreads, FullTreeKeepsItsSizeAndGoesOnSearching) {

  // Every descent creates a node when no node is valued by minimax: a 1 MB
  // tree is full long before the node limit (after 100,000 to 150,000 nodes
  // on an idle machine; a loaded one once held only 178 of its 200 nodes
  // after 300,000)
  set("Threads", "8");
  set("Hash", "1");
  Options["Multi Strategy"] = std::string("100");
  Search::clear(Threads.config);

  search(Fens[0], -1, 1000000);
  EXPECT_EQ(MCTS.size(), MonteCarlo::node_budget(1));

  // The next search finds the tree full and starts a new one
  search(Fens[1], -1);
  EXPECT_LE(MCTS.size(), MonteCarlo::node_budget(1));
  EXPECT_GT(MCTS.size(), 0u);
}
