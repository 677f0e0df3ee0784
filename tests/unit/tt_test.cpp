/*
 * Exercises the global transposition table TT: sizing, probing, storing, victim choice, ageing,
 * the fill count, clearing and use of memory. The fixture resizes TT before each of its tests, and
 * the tests then either go through probe and store or write slot fields by hand to reach states
 * that are hard to get otherwise. TT is shared by the whole program, so the tests read
 * current_age() instead of assuming a starting age.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tt.h"

using namespace Vantrel;

namespace {

// Four keys of the same bucket with tags 1..4
constexpr Key BaseKey = 0x5A5A123456780000ULL;
// The low 16 bits of BaseKey are zero, so the OR puts the tag there unchanged: tag 9 gives
// 0x5A5A123456780009.
Key key_with_tag(uint16_t tag) { return BaseKey | tag; }

struct TTTest : ::testing::Test {
  // Several tests need these keys to compete for the same three slots. If the mapping from key to
  // bucket changed, the ASSERT would stop such a test before its body runs.
  void SetUp() override {
    TT.resize(1);
    for (uint16_t t = 1; t <= 4; ++t)
        ASSERT_EQ(TT.bucket_for(key_with_tag(t)), TT.bucket_for(BaseKey));
  }
  TTSlot* bucket() { return TT.bucket_for(BaseKey); }
  // Key 0 maps to the start of the table, so the result can be indexed as an array of all buckets.
  // Fetch it again after a resize, which may move the table.
  TTBucket* first_bucket() { return reinterpret_cast<TTBucket*>(TT.bucket_for(0)); }
};

} // namespace

TEST_F(TTTest, ResizeGivesThirtyTwoByteBucketsPerMegabyte) {
  // One megabyte is 1048576 bytes, and 1048576 / 32 = 32768.
  EXPECT_EQ(TT.bucket_count(), 32768u);
  TT.resize(3);
  EXPECT_EQ(TT.bucket_count(), 3u * 32768u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(TT.bucket_for(0)) % 4096, 0u);
}

TEST_F(TTTest, FreshTableProbeReturnsFirstSlotNotFound) {
  // Starts as true so that the check below proves that probe writes the flag on a miss.
  bool found = true;
  TTSlot* s = TT.probe(key_with_tag(7), found);
  EXPECT_FALSE(found);
  EXPECT_EQ(s, bucket());
}

TEST_F(TTTest, StoredResultIsFoundWithItsFields) {
  bool found;
  TTSlot* s = TT.probe(key_with_tag(9), found);
  s->store(key_with_tag(9), Value(-1234), true, BOUND_LOWER, -6, Move(0x1234), Value(-77), TT.current_age());

  TTSlot* again = TT.probe(key_with_tag(9), found);
  ASSERT_TRUE(found);
  EXPECT_EQ(again, s);
  EXPECT_EQ(again->depth(), -6);     // The quiescence depth still reads as non-empty
  // The field holds the depth minus DEPTH_OFFSET: -6 + 7 = 1. Zero is left to mark an empty slot.
  EXPECT_EQ(again->depthStored, 1);
  EXPECT_EQ(again->get_value(), -1234);
  EXPECT_EQ(again->get_eval(), -77);
  EXPECT_EQ(again->get_move(), Move(0x1234));
  EXPECT_TRUE(again->is_pv());
  EXPECT_EQ(again->bound(), BOUND_LOWER);

  // Tag 10 falls in the same bucket but was not stored, so the tag comparison alone must reject
  // it.
  TT.probe(key_with_tag(10), found);
  EXPECT_FALSE(found);
}

// Slots of a full bucket as (depth field, searches since written, low bits)
struct VictimCase {
  // The raw field, not a depth: the worth in the cases below is this number minus 8 for each
  // search since the slot was written.
  int depthStored[3];
  int searchesAgo[3];
  // Bound and PV bits, 0 to 7, which share a byte with the age.
  int lowBits[3];
  uint8_t ageSteps; // current age = 8 * ageSteps
  int expectedVictim;
};

// Fills all three slots by hand and probes a fourth tag, so the probe has to name a victim. In the
// sixth case the age is 8 and the worths are 30 - 24 = 6, 20 and 30 - 16 = 14, so slot 0 goes.
TEST_F(TTTest, ReplacementPicksSmallestWorthEarlierOnTies) {

  const VictimCase cases[] = {
    { { 5, 20, 30 }, { 0, 2, 0 }, { 0, 0, 0 },  3, 1 }, // 20 - 16 = 4 beats a current 5
    { { 5, 20, 30 }, { 0, 1, 0 }, { 0, 0, 0 },  3, 0 }, // 20 - 8 = 12: the current 5 goes
    { { 9,  9,  9 }, { 0, 0, 0 }, { 0, 0, 0 },  5, 0 }, // all equal: the first
    { { 30, 7,  7 }, { 0, 0, 0 }, { 0, 0, 0 },  5, 1 }, // equal worth: the earlier of the two
    { { 30, 30, 25 }, { 1, 0, 0 }, { 7, 7, 7 },  5, 0 }, // PV and bound bits do not age a slot
    { { 30, 20, 30 }, { 3, 0, 2 }, { 3, 4, 1 },  1, 0 }, // written before the age wrapped
    { { 40, 40, 40 }, { 31, 30, 0 }, { 0, 0, 0 }, 2, 0 }, // 31 searches ago: worth 40 - 248
  };

  for (const VictimCase& c : cases)
  {
      // Clearing leaves the age alone, so the loop below steps it on to the wanted value. It ends
      // because the age moves by 8 and passes through all 32 values.
      TT.clear(1);
      while (TT.current_age() != uint8_t(8 * c.ageSteps))
          TT.advance_age();

      TTSlot* slots = bucket();
      for (int i = 0; i < 3; ++i)
      {
          slots[i].keyTag = uint16_t(i + 1);
          slots[i].depthStored = uint8_t(c.depthStored[i]);
          // The difference may be negative and the cast wraps it modulo 256. At age 8, three
          // searches ago with low bits 3, 8 - 24 = -16, the OR gives -13 and the byte becomes 243:
          // age 240 plus the bits 3.
          slots[i].ageBound = uint8_t((TT.current_age() - 8 * c.searchesAgo[i]) | c.lowBits[i]);
      }

      // A probe that finds its key refreshes the age. A miss must not, or the victim would look
      // current before anything is stored in it.
      const uint8_t before[3] = { slots[0].ageBound, slots[1].ageBound, slots[2].ageBound };
      bool found = true;
      TTSlot* victim = TT.probe(key_with_tag(4), found);
      EXPECT_FALSE(found);
      EXPECT_EQ(victim - slots, c.expectedVictim) << "case with age step " << int(c.ageSteps);
      // The probe leaves a victim as it is
      for (int i = 0; i < 3; ++i)
          EXPECT_EQ(slots[i].ageBound, before[i]);
  }
}

TEST_F(TTTest, AgeWrapsAfterThirtyTwoSearches) {

  // The age grows by 8 in a byte, so 32 steps add 256 and lead back to the start.
  const uint8_t start = TT.current_age();
  std::vector<uint8_t> seen;
  for (int i = 0; i < 32; ++i)
  {
      seen.push_back(TT.current_age());
      TT.advance_age();
  }
  EXPECT_EQ(TT.current_age(), start);
  std::sort(seen.begin(), seen.end());
  // unique only drops equal neighbours, hence the sort before it. It returns the end when there
  // was nothing to drop.
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()); // 32 distinct ages

  // A slot written three searches back, before the wrap, costs 24 points
  while (TT.current_age() != 240)
      TT.advance_age();
  TTSlot s{};
  s.depthStored = 50;
  s.ageBound = uint8_t(TT.current_age() | BOUND_EXACT);
  for (int i = 0; i < 3; ++i)
      TT.advance_age();
  // 240 + 3 * 8 = 264, which wraps to 8. The age difference must therefore be taken modulo 256 as
  // well: 8 - 240 gives 24, not -232.
  EXPECT_EQ(TT.current_age(), 8);
  EXPECT_EQ(TT.worth(s), 50 - 24);
}

// The second probe runs one search later. It must move the slot to the new age and keep the PV and
// bound bits in the same byte.
TEST_F(TTTest, ProbeRefreshesTheAgeOfAFoundSlot) {
  bool found;
  TT.probe(key_with_tag(2), found)->store(key_with_tag(2), VALUE_ZERO, true, BOUND_UPPER, 10, MOVE_NONE, VALUE_ZERO, TT.current_age());
  TT.advance_age();
  TTSlot* s = TT.probe(key_with_tag(2), found);
  ASSERT_TRUE(found);
  // 0xF8 selects the upper five bits, which hold the age.
  EXPECT_EQ(s->ageBound & 0xF8, TT.current_age());
  EXPECT_TRUE(s->is_pv());
  EXPECT_EQ(s->bound(), BOUND_UPPER);
}

// A slot holding tag 1, depth 20, exact bound, move 100, value 50, eval 40;
// then one store and the fields it must leave.
struct StoreCase {
  const char* name;
  // The arguments of the second store, in a different order from the call.
  uint16_t tag; Value v; bool pv; Bound b; Depth d; Move m; Value ev;
  uint16_t tagAfter; int depthAfter; Move moveAfter; Value valueAfter; Value evalAfter; Bound boundAfter;
};

// Stores twice through the same slot pointer, without a probe in between, so tag 2 really lands on
// the slot of tag 1. For the same tag and a bound that is not exact, the limit lies four plies
// below the held depth of 20: 17 overwrites, 16 does not.
TEST_F(TTTest, StoreRules) {

  const Move Old = Move(100), New = Move(200);
  const StoreCase cases[] = {
    { "no move keeps the move and a much shallower bound changes nothing",
      1, Value(-5), false, BOUND_UPPER, 10, MOVE_NONE, Value(-6),  1, 20, Old, Value(50), Value(40), BOUND_EXACT },
    { "exactly four plies shallower changes nothing",
      1, Value(-5), false, BOUND_LOWER, 16, MOVE_NONE, Value(-6),  1, 20, Old, Value(50), Value(40), BOUND_EXACT },
    { "three plies shallower overwrites all but the missing move",
      1, Value(-5), false, BOUND_UPPER, 17, MOVE_NONE, Value(-6),  1, 17, Old, Value(-5), Value(-6), BOUND_UPPER },
    { "a new move is kept even when nothing else changes",
      1, Value(-5), false, BOUND_UPPER, 2, New, Value(-6),         1, 20, New, Value(50), Value(40), BOUND_EXACT },
    { "an exact result always overwrites",
      1, Value(-5), false, BOUND_EXACT, 1, MOVE_NONE, Value(-6),   1, 1, Old, Value(-5), Value(-6), BOUND_EXACT },
    { "a deeper result overwrites",
      1, Value(7), false, BOUND_LOWER, 30, New, Value(8),          1, 30, New, Value(7), Value(8), BOUND_LOWER },
    { "another position overwrites all six fields, the move too",
      2, Value(-5), false, BOUND_UPPER, 0, MOVE_NONE, VALUE_NONE,  2, 0, MOVE_NONE, Value(-5), VALUE_NONE, BOUND_UPPER },
  };

  for (const StoreCase& c : cases)
  {
      TT.clear(1);
      bool found;
      TTSlot* s = TT.probe(key_with_tag(1), found);
      s->store(key_with_tag(1), Value(50), true, BOUND_EXACT, 20, Old, Value(40), TT.current_age());

      s->store(key_with_tag(c.tag), c.v, c.pv, c.b, c.d, c.m, c.ev, TT.current_age());
      EXPECT_EQ(s->keyTag, c.tagAfter) << c.name;
      EXPECT_EQ(s->depth(), c.depthAfter) << c.name;
      EXPECT_EQ(s->get_move(), c.moveAfter) << c.name;
      EXPECT_EQ(s->get_value(), c.valueAfter) << c.name;
      EXPECT_EQ(s->get_eval(), c.evalAfter) << c.name;
      EXPECT_EQ(s->bound(), c.boundAfter) << c.name;
  }
}

TEST_F(TTTest, HashfullCountsOnlyCurrentSlotsOfTheFirstThousandBuckets) {

  EXPECT_EQ(TT.hashfull(), 0);

  TTBucket* b = first_bucket();
  // Marks slots as used in the current search. The bound and the extra bit 4 are set so that the
  // count must compare the age bits alone.
  auto fill = [&](int buckets, int slotsPerBucket) {
      for (int i = 0; i < buckets; ++i)
          for (int j = 0; j < slotsPerBucket; ++j)
          {
              b[i].slot[j].depthStored = 3;
              b[i].slot[j].ageBound = uint8_t(TT.current_age() | BOUND_LOWER | 4);
          }
  };

  fill(1000, 3);
  // The result is in thousandths of the 3000 slots in 1000 buckets, so a full sample gives 1000.
  EXPECT_EQ(TT.hashfull(), 1000);

  fill(2000, 3); // Buckets beyond the first thousand are not looked at
  EXPECT_EQ(TT.hashfull(), 1000);

  TT.advance_age(); // Written in an earlier search: no longer counted
  EXPECT_EQ(TT.hashfull(), 0);

  // The slots filled earlier now carry an old age and do not count. 1001 of 3000 slots would be
  // 333.67 thousandths and 1000 would be 333.33; both give 333.
  fill(500, 2); // 1000 slots of 3000, and 1 slot more rounds down
  b[700].slot[0].depthStored = 1;
  b[700].slot[0].ageBound = TT.current_age();
  EXPECT_EQ(TT.hashfull(), 333);
}

TEST(TTClear, WorkersSplitTheBucketsWithTheRemainderAtTheEnd) {

  // Each range is a first bucket and a count, not a first and a last: {6, 4} covers buckets 6 to
  // 9.
  struct Case { uint64_t buckets; size_t workers; std::vector<std::pair<uint64_t, uint64_t>> ranges; };
  const Case cases[] = {
    { 10, 3, { {0, 3}, {3, 3}, {6, 4} } },
    { 10, 1, { {0, 10} } },
    { 2, 3, { {0, 0}, {0, 0}, {0, 2} } },
    { 32768, 4, { {0, 8192}, {8192, 8192}, {16384, 8192}, {24576, 8192} } },
  };

  // Each worker gets buckets / workers, and the last one also the remainder. With 2 buckets and 3
  // workers the share is 0, so the last worker takes both.
  for (const Case& c : cases)
      for (size_t i = 0; i < c.workers; ++i)
          EXPECT_EQ(TranspositionTable::clear_range(c.buckets, c.workers, i), c.ranges[i])
              << c.buckets << " buckets, worker " << i << " of " << c.workers;
}

TEST_F(TTTest, ClearZeroesEveryBucketButKeepsTheAge) {

  TT.resize(2);
  TT.advance_age();
  const uint8_t age = TT.current_age();

  // The table has 65536 buckets. Three workers leave a remainder of 1 and seven a remainder of 2,
  // so an unassigned tail would show up as bytes that are not zero.
  for (size_t workers : { 1, 3, 7 })
  {
      TTBucket* b = first_bucket();
      std::memset(static_cast<void*>(b), 0xA5, TT.bucket_count() * sizeof(TTBucket));
      TT.clear(workers);

      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(b);
      const size_t size = TT.bucket_count() * sizeof(TTBucket);
      EXPECT_EQ(std::count(bytes, bytes + size, 0), long(size)) << workers << " workers";
  }
  EXPECT_EQ(TT.current_age(), age);

}

// An allocator under AddressSanitizer reports the impossible size itself
#if !defined(__SANITIZE_ADDRESS__)
TEST(TTDeathTest, AllocationFailureEndsTheProcess) {
  // This style starts the test program anew for the child process instead of only forking, which
  // matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 33554432 MB is 2^45 bytes.
  EXPECT_EXIT(TT.resize(33554432), ::testing::ExitedWithCode(1),
              "Failed to allocate 33554432MB for transposition table\\.");
}
#endif

// A new table touches none of its pages, and neither does clearing one that
// no search has used: the pages come in as the search first needs them. A
// used part is zeroed and stays in, the rest stays out.
TEST_F(TTTest, NewAndUnusedTablesStayOutOfMemory) {

  constexpr size_t MiB = 1024 * 1024;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // mincore fills one byte per page, whose lowest bit tells whether the page is in memory. It
  // needs a start address on a page boundary.
  auto resident_pages = [&]() {
      std::vector<unsigned char> in(8 * MiB / page);
      EXPECT_EQ(mincore(first_bucket(), 8 * MiB, in.data()), 0);
      return size_t(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
  };

  TT.resize(8);
  EXPECT_EQ(resident_pages(), 0u) << "after resize";
  TT.clear(3);
  EXPECT_EQ(resident_pages(), 0u) << "after clearing a new table";

  std::memset(static_cast<void*>(first_bucket()), 0xA5, MiB);
  TT.clear(3);
  const size_t in = resident_pages();
  // The written megabyte must still be in memory, since clearing zeroes a used part in place.
  EXPECT_GE(in, MiB / page);
  EXPECT_LE(in, 2 * MiB / page) << "at most the huge page written";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(first_bucket());
  // This reads every page and may bring them in, so it has to come after the last count of
  // resident pages.
  EXPECT_EQ(std::count(bytes, bytes + 8 * MiB, 0), long(8 * MiB));
}
