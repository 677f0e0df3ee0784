#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <iterator>
#include <thread>
#include <vector>

#include "movegen.h"
#include "position.h"

using namespace Vantrel;

// Each search thread works on its own position while sharing the read-only
// attack and key tables: concurrent perfts must not disturb each other and
// must give the counts of a lone run.
TEST(BoardThreads, ConcurrentPerftsAgree) {
  struct Job { const char* fen; bool chess960; int depth; uint64_t nodes; };
  const Job jobs[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false, 4, 197281},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false, 3, 97862},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false, 4, 43238},
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 0 1", true, 3, 12189},
  };
  constexpr int Rounds = 3;

  std::vector<uint64_t> results(std::size(jobs) * Rounds);
  std::vector<std::thread> threads;

  for (size_t t = 0; t < std::size(jobs); ++t)
      threads.emplace_back([&, t] {
          for (int r = 0; r < Rounds; ++r)
          {
              StateInfo si;
              Position pos;
              pos.set(jobs[t].fen, jobs[t].chess960, &si);
              results[t * Rounds + r] = perft<false>(pos, jobs[t].depth);
          }
      });

  for (auto& th : threads)
      th.join();

  for (size_t t = 0; t < std::size(jobs); ++t)
      for (int r = 0; r < Rounds; ++r)
          EXPECT_EQ(results[t * Rounds + r], jobs[t].nodes) << jobs[t].fen;
}
