/*
 * Checks the arithmetic and layout of the move-history tables without running a search. The first
 * two tests apply bonuses to single entries, by exact results and then by a sweep of the range.
 * The last two fill whole tables, call the reset or the shift once, and read back the cells. No
 * test depends on another's state.
 */
#include <memory>

#include <gtest/gtest.h>

#include "movepick.h"
#include "thread.h"

using namespace Vantrel;

TEST(History, BonusMovesTowardsTheBound) {

  struct Case { int entry, bonus, after; };
  const Case cases[] = {
    { 0, 100, 100 },
    { 0, -13365, -13365 },
    { 13365, 13365, 13365 },
    { -13365, 13365, 13365 },
    { 13365, -13365, -13365 },
    { 1000, -500, 463 },      // 1000 - 500 - 1000 * 500 / 13365 (37)
    { -1000, -500, -1463 },   // the product truncates toward zero: -37
    { 13000, 1000, 13028 },
    { 13364, 1, 13365 },
  };

  // The update adds the bonus less entry * |bonus| / 13365, so the pull back grows with the entry:
  // 13000 and 1000 give 14000 - 972 = 13028.
  for (const Case& c : cases)
  {
      StatsEntry<int16_t, 13365> e;
      e = int16_t(c.entry);
      e << c.bonus;
      EXPECT_EQ(int(e), c.after) << c.entry << " + " << c.bonus;
  }
}

TEST(History, EntryNeverLeavesItsBound) {

  constexpr int D = 10692;
  for (int entry = -D; entry <= D; entry += 97)
      for (int bonus = -D; bonus <= D; bonus += 89)
      {
          // A fresh entry for each pair keeps one result from feeding the next.
          StatsEntry<int16_t, D> e;
          e = int16_t(entry);
          e << bonus;
          ASSERT_LE(std::abs(int(e)), D) << entry << " + " << bonus;
      }

  // Repeated maximal bonuses converge on the bound exactly
  StatsEntry<int16_t, 29952> e;
  e = 0;
  // The first bonus already reaches 29952; from there the correction equals the bonus, so later
  // rounds change nothing.
  for (int i = 0; i < 100; ++i)
      e << 29952;
  EXPECT_EQ(int(e), 29952);
}

TEST(History, ResetLeavesOnlyTheNoMoveSentinelNegative) {

  auto th = std::make_unique<Thread>(0, TT, Threads.abortSearch, Threads.limits, Threads.config);
  // Nonzero values go in first, so the zeros read later must come from the reset.
  th->butterflyHistory[BLACK][777] = 55;
  th->lowPlyHistory[3][12] = -9;
  th->captureHistory[W_KNIGHT][SQ_E5][ROOK] = 300;
  th->counterMoves[B_QUEEN][SQ_D1] = make_move(SQ_E2, SQ_E4);
  th->continuationHistory[1][1][W_PAWN][SQ_E4][B_KING][SQ_G8] = 1234;

  th->reset_histories();

  EXPECT_EQ(th->butterflyHistory[BLACK][777], 0);
  EXPECT_EQ(th->lowPlyHistory[3][12], 0);
  EXPECT_EQ(th->captureHistory[W_KNIGHT][SQ_E5][ROOK], 0);
  EXPECT_EQ(th->counterMoves[B_QUEEN][SQ_D1], MOVE_NONE);

  for (int c = 0; c < 2; ++c)
      for (int p = 0; p < 2; ++p)
      {
          const ContinuationHistory& ch = th->continuationHistory[c][p];
          int sentinelSum = 0, otherNonZero = 0;
          for (int pc = 0; pc < PIECE_NB; ++pc)
              for (int s = 0; s < SQUARE_NB; ++s)
                  for (int pc2 = 0; pc2 < PIECE_NB; ++pc2)
                      for (int s2 = 0; s2 < SQUARE_NB; ++s2)
                      {
                          int v = ch[pc][s][pc2][s2];
                          if (pc == NO_PIECE && s == SQ_A1)
                              sentinelSum += v;
                          else
                              otherNonZero += v != 0;
                      }
          EXPECT_EQ(sentinelSum, -PIECE_NB * SQUARE_NB);
          EXPECT_EQ(otherNonZero, 0);
      }
}

TEST(History, LowPlyRowsMoveUpTwoPlies) {

  auto lph = std::make_unique<LowPlyHistory>();
  // Row and column both show in the value: row 2 holds 3000 to 3006, which must turn up in row 0.
  for (int ply = 0; ply < 4; ++ply)
      for (int ft = 0; ft < 64 * 64; ++ft)
          (*lph)[ply][ft] = int16_t(1000 * (ply + 1) + ft % 7);

  shift_low_ply_history(*lph);

  for (int ft = 0; ft < 64 * 64; ++ft)
  {
      ASSERT_EQ((*lph)[0][ft], 3000 + ft % 7);
      ASSERT_EQ((*lph)[1][ft], 4000 + ft % 7);
      ASSERT_EQ((*lph)[2][ft], 0);
      ASSERT_EQ((*lph)[3][ft], 0);
  }
}
