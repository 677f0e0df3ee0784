/*
 * Pins the bit layout of scores and moves and the numeric constants for mates and depths, so that
 * a change of representation shows up here first.
 */
#include <gtest/gtest.h>

#include "types.h"

using namespace Vantrel;

TEST(Types, ScorePacking) {
  struct { int mg, eg; } cases[] = { {-1, 1}, {5, -3}, {-62, -79}, {0, 0}, {32767, -32768} };
  for (auto c : cases)
  {
      Score s = make_score(c.mg, c.eg);
      EXPECT_EQ(mg_value(s), c.mg);
      EXPECT_EQ(eg_value(s), c.eg);
  }
  // The endgame half lies in the upper 16 bits. The negative middlegame half borrows one from it:
  // 0xFFB10000 - 62 = 0xFFB0FFC2, which eg_value has to undo.
  EXPECT_EQ(uint32_t(make_score(-62, -79)), 0xFFB0FFC2u);
  // Each half is divided on its own and rounds toward zero.
  EXPECT_EQ(make_score(7, -9) / 2, make_score(3, -4));
  EXPECT_EQ(make_score(-3, 5) * 4, make_score(-12, 20));
}

TEST(Types, MovesAndValues) {
  EXPECT_EQ(from_sq(MOVE_NULL), to_sq(MOVE_NULL));
  EXPECT_EQ(from_sq(MOVE_NONE), to_sq(MOVE_NONE));
  EXPECT_FALSE(is_ok(MOVE_NULL));
  Move knightPromo = make<PROMOTION>(SQ_A7, SQ_A8, KNIGHT);
  // Promotion pieces are counted from the knight, which is 0.
  EXPECT_EQ((knightPromo >> 12) & 3, 0);
  EXPECT_EQ(type_of(knightPromo), PROMOTION);
  EXPECT_EQ(promotion_type(make<PROMOTION>(SQ_A7, SQ_A8, QUEEN)), QUEEN);
  EXPECT_EQ(mate_in(1), 31999);
  EXPECT_EQ(mated_in(2), -31998);
  EXPECT_EQ(VALUE_TB_WIN_IN_MAX_PLY, 31508);
  EXPECT_EQ(VALUE_MATE_IN_MAX_PLY, 31754);
  EXPECT_EQ(DEPTH_NONE - DEPTH_OFFSET, 1);
  EXPECT_EQ(0 - DEPTH_OFFSET, 7);
  EXPECT_EQ(relative_square(BLACK, SQ_A1), SQ_A8);
  EXPECT_EQ(make_piece(BLACK, QUEEN), B_QUEEN);
  EXPECT_EQ(~W_KNIGHT, B_KNIGHT);
}
