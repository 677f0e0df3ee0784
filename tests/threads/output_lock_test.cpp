/*
 * Several threads print numbered lines into a captured std::cout, which is then parsed back and
 * checked against one counter per writer.
 */
#include <gtest/gtest.h>

#include "captured_output.h"

#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "misc.h"

using namespace Vantrel;

// Lines written between sync_cout and sync_endl by several threads at once
// come out whole and, per thread, in order.
TEST(OutputLock, LinesFromManyThreadsNeverInterleave) {
  constexpr int ThreadCount = 4, LinesEach = 2000;

  // Outlives the block, whose end restores std::cout before any check can print a failure.
  std::istringstream captured;
  {
      CapturedOutput output;
      std::vector<std::thread> writers;
      for (int t = 0; t < ThreadCount; ++t)
          writers.emplace_back([t] {
              const std::string body(40, char('a' + t));
              for (int i = 0; i < LinesEach; ++i)
                  sync_cout << t << ' ' << i << ' ' << body << sync_endl;
          });
      for (auto& w : writers)
          w.join();
      captured.str(output.str());
  }

  int next[ThreadCount] = {};
  std::string line;
  int lines = 0;
  while (std::getline(captured, line))
  {
      ++lines;
      std::istringstream ss(line);
      int t = -1, i = -1;
      std::string body, rest;
      ss >> t >> i >> body;
      // Fatal, because t indexes next just below.
      ASSERT_TRUE(t >= 0 && t < ThreadCount) << line;
      // Writers may alternate freely, but after "2 0 ccc..." the next line of thread 2 must carry
      // 1.
      EXPECT_EQ(i, next[t]++) << line;
      EXPECT_EQ(body, std::string(40, char('a' + t))) << line;
      // A fourth word would mean two lines ran together.
      EXPECT_FALSE(ss >> rest) << line;
  }
  EXPECT_EQ(lines, ThreadCount * LinesEach);
}
