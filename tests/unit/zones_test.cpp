/*
 * Checks how a value or the three style options set the zone and its two flags in a search stack
 * entry, and how the reduction table depends on the thread count. The expected numbers are fixed
 * tables, so changing a limit means changing the cases too.
 */
#include <gtest/gtest.h>

#include "search.h"
#include "zones.h"

using namespace Vantrel;

TEST(Zones, ClassificationBoundaries) {

  constexpr StyleZone D = ZONE_DEFEND, DB = ZONE_DEFEND_BALANCED, B = ZONE_BALANCED,
                      BA = ZONE_BALANCED_ATTACK, A = ZONE_ATTACK;
  // A mixed zone is the union of its neighbours: 1 | 2 = 3 and 2 | 4 = 6. A single bit test
  // therefore covers the pure and the mixed zone.
  static_assert(D == 1 && DB == 3 && B == 2 && BA == 6 && A == 4, "the zones are a bit set");

  struct Case { int v; StyleZone zone; int quiet, wide; };
  // The cases sit on both sides of each limit. Up to 30 either way is balanced, 31 to 72 mixed,
  // and from 73 on pure. The quiet flag holds up to 143 and the wide flag up to 289, both
  // regardless of sign.
  const Case cases[] = {
    { -30000, D, 0, 0 }, { -290, D, 0, 0 }, { -289, D, 0, 1 }, { -144, D, 0, 1 },
    { -143, D, 1, 1 },   { -73, D, 1, 1 },  { -72, DB, 1, 1 }, { -31, DB, 1, 1 },
    { -30, B, 1, 1 },    { 0, B, 1, 1 },    { 30, B, 1, 1 },   { 31, BA, 1, 1 },
    { 72, BA, 1, 1 },    { 73, A, 1, 1 },   { 143, A, 1, 1 },  { 144, A, 0, 1 },
    { 289, A, 0, 1 },    { 290, A, 0, 0 },  { 32000, A, 0, 0 },
  };

  Search::Stack entry{};
  for (const Case& c : cases)
  {
      Search::set_zone(&entry, StyleZone(7), 7); // Every field is rewritten
      Search::updateDorvinValues(&entry, Value(c.v));
      EXPECT_EQ(entry.dorvinZone, c.zone) << c.v;
      EXPECT_EQ(entry.dorvinQuietZone, c.quiet) << c.v;
      EXPECT_EQ(entry.dorvinWideZone, c.wide) << c.v;
  }
}

TEST(Zones, StartZoneFromTheOptions) {

  // The zone as a number: 5 and 7, defend and attack together, come only
  // from the options
  struct Case { bool a, b, c; int zone, flags; };
  // The options add 4, 2 and 1 to the zone, so the first two together give 6. The flags are 1 only
  // when neither the first nor the third option is set.
  const Case cases[] = {
    { false, false, false, 0, 1 }, { false, true, false, 2, 1 },
    { true, false, false, 4, 0 },  { false, false, true, 1, 0 },
    { true, true, false, 6, 0 },   { false, true, true, 3, 0 },
    { true, false, true, 5, 0 },   { true, true, true, 7, 0 },
  };

  Search::Stack entry{};
  for (const Case& c : cases)
  {
      Search::Config config;
      config.ardex = c.a, config.bellamor = c.b, config.castrel = c.c;
      // 9 is none of the expected results, so a field that is not written fails the checks.
      Search::set_zone(&entry, StyleZone(9), 9);
      Search::start_dorvin_zone(&entry, config);
      EXPECT_EQ(entry.dorvinZone, c.zone);
      EXPECT_EQ(entry.dorvinQuietZone, c.flags);
      EXPECT_EQ(entry.dorvinWideZone, c.flags);
  }
}

TEST(Zones, EachPlyKeepsItsOwnZone) {

  // A node classifies the position of each move in the child's entry, and
  // the child refines it there or fixes it at a draw or in check: the node's
  // own zone, which its next moves read, stays as it was
  Search::Stack stack[3] = {};
  // The middle entry, so that the ones before and after it exist. All start zeroed, which is why
  // the untouched one reads as ZONE_NONE.
  Search::Stack* ss = stack + 1;

  Search::updateDorvinValues(ss, Value(-50));
  Search::updateDorvinValues(ss+1, Value(500));
  EXPECT_EQ((ss+1)->dorvinZone, ZONE_ATTACK);
  EXPECT_EQ((ss+1)->dorvinQuietZone, 0);
  EXPECT_EQ((ss+1)->dorvinWideZone, 0);
  Search::set_zone(ss+1, ZONE_BALANCED, 1);
  Search::updateDorvinValues(ss+1, Value(-200));

  // Still the result for -50, although the entry after it was written three times.
  EXPECT_EQ(ss->dorvinZone, ZONE_DEFEND_BALANCED);
  EXPECT_EQ(ss->dorvinQuietZone, 1);
  EXPECT_EQ(ss->dorvinWideZone, 1);
  EXPECT_EQ((ss-1)->dorvinZone, ZONE_NONE);
  EXPECT_EQ((ss+1)->dorvinZone, ZONE_DEFEND);
}

TEST(Reductions, DependOnTheThreadCount) {

  const struct { int threads, index, value; } cases[] = {
    {1, 0, 0}, {1, 1, 0}, {1, 2, 16}, {1, 3, 25}, {1, 4, 31}, {1, 255, 118},
    {8, 1, 0}, {8, 2, 19}, {8, 3, 30}, {8, 4, 37}, {8, 255, 141},
  };
  for (const auto& c : cases)
  {
      Search::init_reductions(c.threads);
      // More threads give larger values: index 2 goes from 16 to 19. Index 1 stays 0 in both
      // tables.
      EXPECT_EQ(Search::Reductions[c.index], c.value) << c.threads << " threads, index " << c.index;
  }

  // The table is shared by the whole program, so the values for one thread are put back for
  // whatever runs next.
  Search::init_reductions(1);
}
