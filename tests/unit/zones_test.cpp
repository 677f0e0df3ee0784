#include <gtest/gtest.h>

#include "position.h"
#include "search.h"
#include "thread.h"

using namespace Vantrel;

namespace {

struct ZoneTest : ::testing::Test {
  static void SetUpTestSuite() { th = new Thread(0); }
  static void TearDownTestSuite() { delete th; th = nullptr; }

  void SetUp() override {
    pos.set("4k3/8/8/8/8/8/8/4K3 w - - 0 1", false, &si, th);
  }

  static Thread* th;
  Position pos;
  StateInfo si;
};

Thread* ZoneTest::th = nullptr;

} // namespace

TEST_F(ZoneTest, ClassificationBoundaries) {

  struct Case { int v, zone, quiet, wide; };
  const Case cases[] = {
    { -30000, 1, 0, 0 }, { -290, 1, 0, 0 }, { -289, 1, 0, 1 }, { -144, 1, 0, 1 },
    { -143, 1, 1, 1 },   { -73, 1, 1, 1 },  { -72, 3, 1, 1 },  { -31, 3, 1, 1 },
    { -30, 2, 1, 1 },    { 0, 2, 1, 1 },    { 30, 2, 1, 1 },   { 31, 6, 1, 1 },
    { 72, 6, 1, 1 },     { 73, 4, 1, 1 },   { 143, 4, 1, 1 },  { 144, 4, 0, 1 },
    { 289, 4, 0, 1 },    { 290, 4, 0, 0 },  { 32000, 4, 0, 0 },
  };

  for (const Case& c : cases)
  {
      th->set_zone(7, 7); // Every field is rewritten
      Search::updateDorvinValues(pos, Value(c.v));
      EXPECT_EQ(th->dorvinZone, c.zone) << c.v;
      EXPECT_EQ(th->dorvinQuietZone, c.quiet) << c.v;
      EXPECT_EQ(th->dorvinWideZone, c.wide) << c.v;
  }
}

TEST_F(ZoneTest, StartZoneFromTheOptions) {

  struct Case { bool a, b, c; int zone, flags; };
  const Case cases[] = {
    { false, false, false, 0, 1 }, { false, true, false, 2, 1 },
    { true, false, false, 4, 0 },  { false, false, true, 1, 0 },
    { true, true, false, 6, 0 },   { false, true, true, 3, 0 },
    { true, false, true, 5, 0 },   { true, true, true, 7, 0 },
  };

  for (const Case& c : cases)
  {
      Search::ardex = c.a, Search::bellamor = c.b, Search::castrel = c.c;
      th->set_zone(9, 9);
      Search::start_dorvin_zone(*th);
      EXPECT_EQ(th->dorvinZone, c.zone);
      EXPECT_EQ(th->dorvinQuietZone, c.flags);
      EXPECT_EQ(th->dorvinWideZone, c.flags);
  }
  Search::ardex = Search::bellamor = Search::castrel = false;
}

TEST_F(ZoneTest, SavedZoneIsRestored) {

  Search::updateDorvinValues(pos, Value(-50));
  const Thread::ZoneState saved = th->save_zone();
  Search::updateDorvinValues(pos, Value(500));
  EXPECT_EQ(th->dorvinZone, 4);
  th->restore_zone(saved);
  EXPECT_EQ(th->dorvinZone, 3);
  EXPECT_EQ(th->dorvinQuietZone, 1);
  EXPECT_EQ(th->dorvinWideZone, 1);
}

TEST(Reductions, DependOnTheThreadCount) {

  Search::init_reductions(1);
  EXPECT_EQ(Search::Reductions[0], 0);
  EXPECT_EQ(Search::Reductions[1], 0);
  EXPECT_EQ(Search::Reductions[2], 16);
  EXPECT_EQ(Search::Reductions[3], 25);
  EXPECT_EQ(Search::Reductions[4], 31);
  EXPECT_EQ(Search::Reductions[255], 118);

  Search::init_reductions(8);
  EXPECT_EQ(Search::Reductions[1], 0);
  EXPECT_EQ(Search::Reductions[2], 19);
  EXPECT_EQ(Search::Reductions[3], 30);
  EXPECT_EQ(Search::Reductions[4], 37);
  EXPECT_EQ(Search::Reductions[255], 141);

  Search::init_reductions(1);
}
