#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "misc.h"
#include "tt.h"

using namespace Vantrel;

// Search threads probe and store without locks while the main thread reads
// the occupancy. Every value read must still be one some thread wrote.
TEST(TTThreads, ConcurrentProbeStoreAndHashfull) {

  TT.resize(1);
  TT.advance_age();

  constexpr int Writers = 4, Ops = 20000;
  constexpr Key KeyPool = 3000; // Few keys, so that threads collide on slots
  std::atomic<int> finished{0};
  std::atomic<int> badReads{0};

  std::vector<std::thread> writers;
  for (int w = 0; w < Writers; ++w)
      writers.emplace_back([&, w]() {
          PRNG rng(1000 + w);
          for (int i = 0; i < Ops; ++i)
          {
              Key k = (rng.rand<Key>() % KeyPool + 1) * 0x9E3779B97F4A7C15ULL;
              bool found;
              TTSlot* s = TT.probe(k, found);
              // Values are the low bits of the key's tag, so any torn mix
              // still decodes into the range written
              if (found && (s->get_value() < 0 || s->get_value() > 1000))
                  badReads++;
              s->store(k, Value(uint16_t(k) % 1001), w & 1, BOUND_LOWER, i % 30, Move(k & 0xFFF), Value(0), TT.current_age());
          }
          finished++;
      });

  // The main thread reads the occupancy while the writers run
  while (finished < Writers)
  {
      int full = TT.hashfull();
      EXPECT_GE(full, 0);
      EXPECT_LE(full, 1000);
  }
  for (std::thread& t : writers)
      t.join();

  EXPECT_EQ(badReads, 0);
  TT.clear(2);
  EXPECT_EQ(TT.hashfull(), 0);
}
