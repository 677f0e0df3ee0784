#include <gtest/gtest.h>

#include "timeman.h"

using namespace Vantrel;

namespace {

struct TimeCase {
  const char* name;
  TimePoint wtime, btime, winc, binc;
  int movestogo, ply;
  Color us;
  TimeSettings ts;
  TimePoint optimum, maximum;
  int evalTempo;
};

Search::LimitsType limits_of(const TimeCase& c) {
  Search::LimitsType l;
  l.time[WHITE] = c.wtime, l.time[BLACK] = c.btime;
  l.inc[WHITE] = c.winc, l.inc[BLACK] = c.binc;
  l.movestogo = c.movestogo;
  l.startTime = 12345;
  return l;
}

} // namespace

TEST(TimeManagement, OptimumMaximumAndTempo) {

  const TimeSettings Default;
  const TimeSettings Ponder { 10, 100, true, 1 };
  const TimeSettings ManyThreads { 10, 100, false, 512 };
  const TimeSettings Slow { 10, 200, false, 1 };

  const TimeCase cases[] = {
    { "one minute at ply 0",        60000, 60000, 0, 0,  0,  0, WHITE, Default,   932,  3728, 22 },
    { "black reads its own clock",  1000, 60000, 0, 0,   0,  0, BLACK, Default,   932,  3728, 22 },
    { "ponder adds a quarter",      60000, 60000, 0, 0,  0,  0, WHITE, Ponder,   1165,  3728, 22 },
    { "slow mover doubles",         60000, 60000, 0, 0,  0,  0, WHITE, Slow,     1864,  7456, 24 },
    { "increments",                 60000, 60000, 1000, 1000, 0, 0, WHITE, Default, 1700, 6800, 23 },
    { "later in the game",          60000, 60000, 0, 0,  0, 40, WHITE, Default,  2137, 14959, 24 },
    { "movestogo 50",               60000, 60000, 0, 0, 50,  0, WHITE, Default,   951,  5991, 22 },
    { "movestogo 80 counts as 50",  60000, 60000, 0, 0, 80,  0, WHITE, Default,   951,  5991, 22 },
    { "movestogo 1",                60000, 60000, 0, 0,  1,  0, WHITE, Default, 47976, 47990, 30 },
    // The overheads of the moves to come take at most half of the clock
    { "clock below 52 overheads",      100,   100, 0, 0,  0,  0, WHITE, Default,     1,     4, 18 },
    { "overhead above the cap",        11,    11, 0, 0,  0,  0, WHITE, Default,     1,    -1, 18 },
    { "a negative clock from the GUI", -50, 60000, 0, 0, 0, 0, WHITE, Default,     0,   -10, 18 },
    { "long clock, many threads", 3600000, 3600000, 0, 0, 0, 0, WHITE, ManyThreads, 56420, 225680, 30 },
  };

  for (const TimeCase& c : cases)
  {
      TimeManagement tm;
      tm.init(limits_of(c), c.us, c.ply, c.ts);
      EXPECT_EQ(tm.optimum(), c.optimum) << c.name;
      EXPECT_EQ(tm.maximum(), c.maximum) << c.name;
      EXPECT_EQ(tm.evalTempo, c.evalTempo) << c.name;
      EXPECT_EQ(tm.startTime, 12345) << c.name;
  }
}

TEST(TimeManagement, TempoWithoutAClockIs28) {

  TimeManagement tm;
  Search::LimitsType l;
  l.depth = 10;
  tm.init(l, WHITE, 0, TimeSettings{});
  EXPECT_EQ(tm.evalTempo, 28);

  l = Search::LimitsType{};
  l.movetime = 1000;
  tm.init(l, BLACK, 7, TimeSettings{});
  EXPECT_EQ(tm.evalTempo, 28);
}

// A small "Slow Mover" must not scale a 1 ms budget down to nothing
TEST(TimeManagement, SlowMoverNeverEmptiesTheBudget) {

  TimeManagement tm;
  Search::LimitsType l;
  l.time[WHITE] = l.time[BLACK] = 100;
  tm.init(l, WHITE, 0, TimeSettings{ 10, 10, false, 1 });
  EXPECT_EQ(tm.optimum(), 1);
  EXPECT_EQ(tm.maximum(), 4);
  EXPECT_EQ(tm.evalTempo, 18);
}

// Whatever the overhead, a clock above it leaves a positive optimum: with the
// overhead of every move to come taken off in full, clocks below 52 overheads
// gave an optimum of 0.
TEST(TimeManagement, OptimumPositiveWheneverTheClockExceedsTheOverhead) {

  for (TimePoint overhead : { 0, 10, 100, 1000, 5000 })
      for (TimePoint clock : { overhead + 1, overhead + 7, 2 * overhead + 1, TimePoint(520),
                               53 * overhead, TimePoint(60000) })
          for (int movestogo : { 0, 1, 10, 40 })
              for (TimePoint inc : { 0, 10 })
              {
                  if (clock <= overhead)
                      continue;
                  Search::LimitsType l;
                  l.time[WHITE] = l.time[BLACK] = clock;
                  l.inc[WHITE] = l.inc[BLACK] = inc;
                  l.movestogo = movestogo;
                  TimeManagement tm;
                  tm.init(l, WHITE, 20, TimeSettings{ overhead, 100, false, 1 });
                  EXPECT_GT(tm.optimum(), 0) << clock << " ms, overhead " << overhead
                                              << ", movestogo " << movestogo << ", inc " << inc;
              }
}

// Part of the clock is never planned for, and that part grows with the base
// time of the game: the same low clock may be spent less deeply in a longer
// game, and never below a tenth of a one-second base.
TEST(TimeManagement, ReserveGrowsWithTheBaseTime) {

  auto maximum = [](TimePoint clock, TimePoint inc, TimePoint base, int movestogo) {
    Search::LimitsType l;
    l.time[WHITE] = l.time[BLACK] = clock;
    l.inc[WHITE] = l.inc[BLACK] = inc;
    l.movestogo = movestogo;
    TimeManagement tm;
    TimeSettings ts;
    ts.baseTime = base;
    tm.init(l, WHITE, 60, ts);
    return tm.maximum();
  };

  for (TimePoint clock : { 150, 300, 600 })
  {
      EXPECT_LE(maximum(clock, 10, 1000, 0), clock - 100) << clock;
      EXPECT_LE(maximum(clock, 0, 2000, 1), clock - 200) << clock;
      EXPECT_LT(maximum(clock, 10, 4000, 0), maximum(clock, 10, 1000, 0)) << clock;
  }

  // In long games the reserve stays below the other caps
  EXPECT_EQ(maximum(60000, 0, 120000, 0), maximum(60000, 0, 60000, 0));
}
