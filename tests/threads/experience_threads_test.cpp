// Search threads reading the experience store at once: every thread probes
// the shared table and raises the shared hit flag during the same search.
#include <deque>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "captured_output.h"

#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "search.h"
#include "thread.h"
#include "tt.h"
#include "ucioption.h"

using namespace Vantrel;

TEST(ExperienceThreads, ThreadsProbeTheStoreTogether) {

  const char* fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
  Options["Use NNUE"] = std::string("false");
  Options["Read only learning"] = std::string("true"); // nothing is recorded or written
  CapturedOutput output;
  Threads.set(1);

  // Every position after one root move is known, deeper than the search goes
  globalLearningHT.clear();
  usePersistedLearning = LearningMode::Standard;
  useLearning = false;
  {
      StateInfo rootState;
      Position pos;
      pos.set(fen, false, &rootState);
      for (const ExtMove& m : MoveList<LEGAL>(pos))
      {
          StateInfo st;
          pos.do_move(m, st);
          insertIntoOrUpdateLearningTable({pos.key(), 30, -50, int(MOVE_NONE), 100});
          pos.undo_move(m);
      }
  }

  for (size_t threads : {4, 2})
  {
      Threads.set(threads);
      StateListPtr states(new std::deque<StateInfo>(1));
      Position pos;
      pos.set(fen, false, &states->back());
      Search::LimitsType limits;
      limits.depth = 8;
      limits.startTime = now();
      enabledLearningProbe = false;
      Threads.launch_search(pos, states, limits);
      Threads.main_thread()->wait_until_idle();
      EXPECT_TRUE(enabledLearningProbe) << threads << " threads";
  }

  Threads.set(1);
  usePersistedLearning = LearningMode::Off;
  useLearning = false;
  globalLearningHT.clear();
  Options["Read only learning"] = std::string("false");
}
