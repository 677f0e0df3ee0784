#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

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

// Eight threads probe copies of the tables while the files are truncated
// under them. A thread may fault on a lost page, or read the page another
// thread's fault left in its place; either way its probe must fail rather
// than return a value the tables do not hold, and no thread may die.
TEST(TablebaseThreads, TablesTruncatedDuringProbesFailTheirProbes) {

  constexpr int Threads = 8, PerThread = 140;
  char dirName[] = "/tmp/ostrevan-tb-XXXXXX";
  ASSERT_NE(mkdtemp(dirName), nullptr);
  const std::string dir = dirName;
  for (const auto& f : std::filesystem::directory_iterator(TablebaseTest::TableDir))
      if (f.path().extension() == ".rtbw" || f.path().extension() == ".rtbz")
          std::filesystem::copy_file(f.path(), dir / f.path().filename());

  init(dir);
  auto codes = TablebaseTest::signatures(dir);
  ASSERT_FALSE(codes.empty());

  std::vector<std::string> fens;
  std::mt19937_64 rng(26);
  for (int i = 0; i < PerThread; ++i)
      fens.push_back(TablebaseTest::random_fen(codes[i % codes.size()], rng));

  // What the intact tables say, read by one thread
  struct Result { int wdl, dtz; ProbeState s1, s2; };
  auto probe = [](const std::string& fen) {
      StateInfo st;
      Position pos;
      pos.set(fen, false, &st);
      Result r;
      r.wdl = probe_wdl_score(pos, &r.s1);
      r.dtz = probe_dtz(pos, &r.s2);
      return r;
  };
  std::vector<Result> expected;
  for (const std::string& fen : fens)
      expected.push_back(probe(fen));

  std::atomic<int> rounds{0};
  std::atomic<bool> truncated{false}, done{false};
  std::atomic<int> wrong{0}, failedAfter{0};
  std::vector<std::thread> threads;

  for (int t = 0; t < Threads; ++t)
      threads.emplace_back([&, t] {
          while (!done)
          {
              bool after = truncated;
              for (size_t k = 0; k < fens.size(); ++k)
              {
                  size_t i = (k + 17 * t) % fens.size();
                  Result r = probe(fens[i]);
                  const Result& e = expected[i];
                  if (r.s1 != PROBE_FAILED && (r.wdl != e.wdl || r.s1 != e.s1))
                      ++wrong;
                  if (r.s2 != PROBE_FAILED && (r.dtz != e.dtz || r.s2 != e.s2))
                      ++wrong;
                  failedAfter += after && r.s1 == PROBE_FAILED;
              }
              ++rounds;
          }
      });

  while (rounds < Threads)
      std::this_thread::yield();
  for (const auto& f : std::filesystem::directory_iterator(dir))
      std::filesystem::resize_file(f.path(), 0);
  truncated = true;
  for (int r = rounds; rounds < r + 2 * Threads; )
      std::this_thread::yield();
  done = true;

  for (auto& th : threads)
      th.join();

  EXPECT_EQ(wrong, 0);
  EXPECT_GT(failedAfter, 0);

  init("<empty>");
  std::filesystem::remove_all(dir);
}
