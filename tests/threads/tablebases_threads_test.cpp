#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "position.h"
#include "tablebases/tbprobe.h"
#include "../unit/tablebase_helpers.h"

using namespace Vantrel;
using namespace Vantrel::Tablebases;

// Eight threads probe freshly registered tables at once, so that the first
// probes of a table race to map it; every thread must see the values a lone
// thread reads afterwards.
TEST(TablebaseThreads, ConcurrentFirstProbesAgree) {

  constexpr int Threads = 8, PerThread = 140;
  init(TablebaseTest::TableDir);

  auto codes = TablebaseTest::signatures(TablebaseTest::TableDir);
  ASSERT_FALSE(codes.empty());

  // The same positions for every thread, each thread in its own order
  std::vector<std::string> fens;
  std::mt19937_64 rng(8);
  for (int i = 0; i < PerThread; ++i)
      fens.push_back(TablebaseTest::random_fen(codes[i % codes.size()], rng));

  struct Result { int wdl, dtz; };
  std::vector<std::vector<Result>> results(Threads, std::vector<Result>(fens.size()));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;

  for (int t = 0; t < Threads; ++t)
      threads.emplace_back([&, t] {
          ready.fetch_add(1);
          while (ready.load() < Threads)
              std::this_thread::yield();

          for (size_t k = 0; k < fens.size(); ++k)
          {
              size_t i = (t % 2 ? fens.size() - 1 - k : k + 7 * t) % fens.size();
              StateInfo st;
              Position pos;
              pos.set(fens[i], false, &st);
              ProbeState s1, s2;
              results[t][i].wdl = probe_wdl_score(pos, &s1) + 10 * s1;
              results[t][i].dtz = probe_dtz(pos, &s2) + 1000 * s2;
          }
      });

  for (auto& th : threads)
      th.join();

  for (size_t i = 0; i < fens.size(); ++i)
  {
      StateInfo st;
      Position pos;
      pos.set(fens[i], false, &st);
      ProbeState s1, s2;
      int wdl = probe_wdl_score(pos, &s1) + 10 * s1;
      int dtz = probe_dtz(pos, &s2) + 1000 * s2;
      EXPECT_NE(s1, PROBE_FAILED) << fens[i];
      for (int t = 0; t < Threads; ++t)
      {
          EXPECT_EQ(results[t][i].wdl, wdl) << fens[i];
          EXPECT_EQ(results[t][i].dtz, dtz) << fens[i];
      }
  }

  init("<empty>");
}
