// Search helpers whose numbers the rest of the engine depends on: the
// history bonus, the mate-score conversions of the table, the Elo-limited
// mode's depth, level and thinking time, and the evaluation's term switches.
#include <gtest/gtest.h>

#include <algorithm>

#include "search.h"
#include "searchconfig.h"
#include "searchparams.h"
#include "ucioption.h"

using namespace Vantrel;
using namespace Vantrel::Search;

TEST(Search, StatBonusGrowsQuadraticallyThenDrops) {
  const std::pair<Depth, int> cases[] = { {1, 31}, {2, 280}, {14, 4204}, {15, 66}, {40, 66} };
  for (auto [d, bonus] : cases)
      EXPECT_EQ(stat_bonus(d), bonus) << d;
  // Negative depths (shallow-node penalties) stay negative
  EXPECT_LT(stat_bonus(0), 0);
}

TEST(Search, TableValuesCountMatesFromTheNode) {
  struct Case { Value v; int ply; };
  const Case cases[] = {
    { mate_in(9), 3 }, { mated_in(12), 5 }, { Value(123), 40 }, { Value(-4000), 2 },
    { VALUE_TB_WIN_IN_MAX_PLY + 3, 7 }, { VALUE_TB_LOSS_IN_MAX_PLY - 3, 7 },
  };
  for (const Case& c : cases)
  {
      // Stored at one ply and read back at the same ply: unchanged
      Value stored = value_to_tt(c.v, c.ply);
      EXPECT_EQ(value_from_tt(stored, c.ply, 0), c.v) << c.v;
  }

  // A mate stored at ply 2 and found again at ply 6 is four plies longer
  EXPECT_EQ(value_from_tt(value_to_tt(mate_in(5), 2), 6, 0), mate_in(9));
  EXPECT_EQ(value_from_tt(value_to_tt(mated_in(6), 2), 6, 0), mated_in(10));

  // Ordinary values are never shifted
  EXPECT_EQ(value_to_tt(Value(500), 30), Value(500));
  EXPECT_EQ(value_from_tt(VALUE_NONE, 3, 0), VALUE_NONE);
}

TEST(Search, MatesTheFiftyMoveRuleCouldPreventAreNotTrusted) {
  // Seven plies to mate: fine with a fresh counter, not with 95 already used
  EXPECT_EQ(value_from_tt(Value(31993), 7, 0), Value(31986));
  EXPECT_EQ(value_from_tt(Value(31993), 7, 95), Value(31753));
  EXPECT_EQ(value_from_tt(Value(-31993), 7, 95), Value(-31753));
  // Exactly at the limit the mate still counts
  EXPECT_EQ(value_from_tt(Value(31993), 0, 92), Value(31993));
}

TEST(Search, HandicapDepthOfTheEloLimitedMode) {
  const std::pair<int, int> cases[] = { {1350, 4}, {2000, 10}, {2500, 20}, {2850, 33} };
  for (auto [elo, depth] : cases)
      EXPECT_EQ(handicap_depth(elo), depth) << elo;
}

TEST(Search, SkillLevelOfTheEloLimitedMode) {
  const std::pair<int, double> cases[] = {
    {1350, 1.30}, {1500, 2.25}, {1650, 3.20}, {1950, 6.08}, {2000, 6.48}, {2250, 8.45},
    {2300, 9.44}, {2350, 10.43}, {2500, 10.69}, {2550, 10.78}, {2675, 11.00}, {2800, 11.23},
    {2850, 11.32},
  };
  for (auto [elo, level] : cases)
      EXPECT_NEAR(skill_level(elo), level, 0.01) << elo;
  // Each Elo step plays stronger; full strength (level 20) lies beyond the
  // highest setting, and nothing below it falls under level 0
  for (int elo = 1350; elo < 2850; elo += 25)
      EXPECT_LT(skill_level(elo), skill_level(elo + 25)) << elo;
  EXPECT_LT(skill_level(2850), 20.0);
  EXPECT_EQ(skill_level(1000), 0.0);
}

// Each search takes the evaluation's term switches from "UCI_Elo" as it is
// then, limited strength or not
TEST(Search, TermSwitchesFollowTheEloOption) {
  Options["UCI_Elo"] = std::string("2100");
  const Eval::TermSwitches limited = UCI::search_config(Options).evalTerms;
  EXPECT_TRUE(limited.pawns);
  EXPECT_FALSE(limited.winnable);
  EXPECT_FALSE(limited.imbalances);

  Options["UCI_Elo"] = std::string("2850");
  const Eval::TermSwitches full = UCI::search_config(Options).evalTerms;
  EXPECT_TRUE(full.pawns && full.winnable && full.imbalances);
}

namespace {

// Root moves with fixed scores, in the order the search leaves them
RootMoves scored_moves(std::initializer_list<int> scores) {
  RootMoves rms;
  Square to = SQ_A3;
  for (int s : scores)
  {
      rms.emplace_back(make_move(SQ_A1, to));
      rms.back().score = Value(s);
      to = Square(to + 1);
  }
  return rms;
}

} // namespace

// The weakened pick on fixed scores, over many seeded draws: it stays within
// the lines searched, the weakest level often plays a line far below the
// best (150 cp or more), and the top level almost never does.
TEST(Search, SkillPickAmongTheTopLines) {
  // Four lines searched; the moves after them, lower still, were not
  const RootMoves spread  = scored_moves({40, 20, -150, -300, -320, -500});
  const RootMoves blunder = scored_moves({50, 45, 40, -600, -620});
  const size_t lines = 4;
  const int draws = 4000;

  struct Case { const RootMoves* moves; int level; double minFarBelow, maxFarBelow; };
  const Case cases[] = {
    { &spread,  0, 0.25, 0.60 }, { &spread,  10, 0.02, 0.20 }, { &spread,  19, 0.0, 0.01 },
    { &blunder, 0, 0.01, 0.20 }, { &blunder, 10, 0.0, 0.01 }, { &blunder, 19, 0.0, 0.0 },
  };

  for (const Case& c : cases)
  {
      const RootMoves& rms = *c.moves;
      PRNG rng(20261226);
      int farBelow = 0, firstLine = 0;
      for (int n = 0; n < draws; ++n)
      {
          const Move m = skill_pick(rms, lines, c.level, rng);
          const auto at = std::find(rms.begin(), rms.end(), m) - rms.begin();
          ASSERT_LT(at, std::ptrdiff_t(lines)) << "level " << c.level;
          farBelow += rms[0].score - rms[at].score >= 150;
          firstLine += at == 0;
      }
      const double share = double(farBelow) / draws;
      EXPECT_GE(share, c.minFarBelow) << "level " << c.level << ", " << rms.size() << " moves";
      EXPECT_LE(share, c.maxFarBelow) << "level " << c.level << ", " << rms.size() << " moves";
      // The best line is played often, but not always
      EXPECT_GT(firstLine, draws / 4) << "level " << c.level;
      EXPECT_LT(firstLine, draws) << "level " << c.level;
  }
}

// Four lines at 10+0.1 reach only 13 to 15 plies, so the levels above 10
// pick at about the same depth and only the weakness of the pick tells them
// apart: each of them must lose clearly less against the best line than the
// level below, down to almost nothing at level 19. The same seed for every
// level, so that the comparison does not hang on the draws.
TEST(Search, SkillPickLosesLessAtEachLevel) {
  const RootMoves close = scored_moves({30, 10, -5, -40, -200});
  const size_t lines = 4;
  const int draws = 4000;

  double loss[Params::SkillMaxLevel];
  for (int level = 0; level < Params::SkillMaxLevel; ++level)
  {
      PRNG rng(20261226);
      long total = 0;
      for (int n = 0; n < draws; ++n)
      {
          const Move m = skill_pick(close, lines, level, rng);
          const auto at = std::find(close.begin(), close.end(), m) - close.begin();
          ASSERT_LT(at, std::ptrdiff_t(lines)) << "level " << level;
          total += close[0].score - close[at].score;
      }
      loss[level] = double(total) / draws;
  }

  for (int level = 1; level < Params::SkillMaxLevel; ++level)
  {
      EXPECT_LE(loss[level], loss[level - 1]) << "level " << level;
      if (level > Params::SkillWeaknessKnee && loss[level - 1] > 1.0)
      {
          EXPECT_LT(loss[level], 0.85 * loss[level - 1]) << "level " << level;
      }
  }
  EXPECT_GT(loss[10], 15.0);
  EXPECT_LT(loss[19], 1.0);
}

// The time decision after an iteration, as a share of the clock's optimum.
// At full strength best-move changes stretch the time. In the Elo-limited
// mode they never do: its four lines reorder often, and counting them made
// every limited search think up to its maximum. Its move is settled once it
// is picked, however long the first line has held.
TEST(Search, IterationTimeOfTheEloLimitedModeIgnoresBestMoveChanges) {
  auto share = [](bool limited, bool picked, bool stableMove, double changes) {
    IterationTime t;
    t.limited = limited;
    t.picked = picked;
    t.stableMove = stableMove;
    t.changes = changes;
    return t.total(1000) / 1000;
  };
  const double settled = share(false, false, true, 0), unsettled = share(false, false, false, 0);
  ASSERT_LT(settled, unsettled);

  struct Case { bool picked, stableMove; double expected; };
  const Case limited[] = {
    { true, true, settled }, { true, false, settled }, { false, true, unsettled }, { false, false, unsettled },
  };
  for (const Case& c : limited)
      for (double changes : {0.0, 1.0, 4.0, 16.0})
          EXPECT_DOUBLE_EQ(share(true, c.picked, c.stableMove, changes), c.expected)
              << "picked " << c.picked << ", stable " << c.stableMove << ", changes " << changes;

  for (bool stableMove : {true, false})
  {
      double fewer = share(false, false, stableMove, 0);
      for (double changes : {1.0, 4.0, 16.0})
      {
          const double more = share(false, false, stableMove, changes);
          EXPECT_GT(more, fewer) << "stable " << stableMove << ", changes " << changes;
          fewer = more;
      }
      EXPECT_GT(share(false, false, stableMove, 4), 2 * share(false, false, stableMove, 0));
  }

  // The changes of all threads count per thread
  IterationTime pool;
  pool.changes = 8;
  pool.threads = 4;
  EXPECT_DOUBLE_EQ(pool.total(1000) / 1000, share(false, false, false, 2));
}
