// Search threads reading the experience store at once: every thread probes
// the shared table and raises the shared hit flag during the same search.
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "captured_output.h"

#include "experience.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "search.h"
#include "thread.h"
#include "ucioption.h"

using namespace Vantrel;

namespace {

// A search of the position to the depth on the pool as it is, to its end
void search_to_depth(const char* fen, int depth) {
  StateListPtr states(new std::deque<StateInfo>(1));
  Position pos;
  pos.set(fen, false, &states->back());
  Search::LimitsType limits;
  limits.depth = depth;
  limits.startTime = now();
  Threads.launch_search(pos, states, limits, UCI::search_config(Options));
  Threads.main_thread()->wait_until_idle();
}

} // namespace

TEST(ExperienceThreads, ThreadsProbeTheStoreTogether) {

  const char* fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
  Options["Use NNUE"] = std::string("false");
  Options["Read only learning"] = std::string("true"); // nothing is recorded or written
  CapturedOutput output;
  Threads.set(1);

  // Every position after one root move is known, deeper than the search goes
  Experience.clear();
  Experience.set_mode(LearningMode::Standard);
  {
      StateInfo rootState;
      Position pos;
      pos.set(fen, false, &rootState);
      for (const ExtMove& m : MoveList<LEGAL>(pos))
      {
          StateInfo st;
          pos.do_move(m, st);
          Experience.insertIntoOrUpdateLearningTable({pos.key(), 30, -50, int(MOVE_NONE), 100});
          pos.undo_move(m);
      }
  }

  for (size_t threads : {4, 2})
  {
      Threads.set(threads);
      search_to_depth(fen, 8);
      EXPECT_TRUE(Experience.search_found_something()) << threads << " threads";
  }

  Threads.set(1);
  Experience.end_game(false);
  Experience.set_mode(LearningMode::Off);
  Experience.clear();
  Options["Read only learning"] = std::string("false");
}

// A large store loads on a thread of its own while searches run and record:
// the loaded records and the searches' own all end in the table.
TEST(ExperienceThreads, SearchesRunWhileALargeStoreLoads) {

  namespace fs = std::filesystem;
  const std::string dir = ::testing::TempDir() + "ostrevan_loading_" + std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string savedFolder = Utility::myFolder;
  Utility::myFolder = dir;

  constexpr size_t Stored = 720000; // 16.5 MB: loads in the background
  {
      std::string bytes(Stored * LearningRecordSize, '\0');
      PRNG rng(3);
      for (size_t i = 0; i < Stored; ++i)
          encode_entry({rng.rand<Key>() | 1, 5, 0, 100, 100},
                       reinterpret_cast<unsigned char*>(&bytes[i * LearningRecordSize]));
      std::ofstream(dir + "/experience.bin", std::ios::binary) << bytes;
  }

  Options["Use NNUE"] = std::string("false");
  CapturedOutput output;
  Threads.set(2);
  Experience.clear();
  Experience.set_mode(LearningMode::Standard);
  Experience.initLearning(); // returns at once

  for (const char* fen : {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
                          "rnbqkb1r/pppp1ppp/5n2/4p3/2B1P3/8/PPPP1PPP/RNBQK1NR w KQkq - 2 3"})
      search_to_depth(fen, 6);
  Experience.finish_loading();

  EXPECT_EQ(Experience.learned().positions(), Stored + 2);
  EXPECT_NE(output.str().find("info string Experience store loaded: 720000 positions"), std::string::npos);

  Experience.end_game(false);
  Experience.set_mode(LearningMode::Off);
  Experience.clear();
  Threads.set(1);
  Utility::myFolder = savedFolder;
  fs::remove_all(dir);
}
