/*
 * Compares the UCI text for scores, win/draw/loss figures, squares and moves with literal strings,
 * with no board set up.
 */
#include <gtest/gtest.h>

#include "uci.h"

using namespace Vantrel;

TEST(Notation, Values) {
  // Centipawns are v * 100 / 208 cut toward zero, so 207 gives 99. Mate scores count plies from
  // 32000 but print moves: 31997 is 3 plies away, (3 + 1) / 2 = 2, while -31999 gives -1 / 2 = 0.
  struct { int v; const char* text; } cases[] = {
    {0, "cp 0"}, {207, "cp 99"}, {-207, "cp -99"}, {208, "cp 100"}, {31753, "cp 15265"},
    {31999, "mate 1"}, {31997, "mate 2"}, {31998, "mate 1"}, {-31998, "mate -1"},
    {-31996, "mate -2"}, {-32000, "mate 0"}, {-31999, "mate 0"},
  };
  for (auto c : cases)
      EXPECT_EQ(UCI::value(Value(c.v)), c.text) << c.v;
}

// Expected figures computed independently from the published model.
TEST(Notation, WinDrawLoss) {
  // Win, draw and loss add up to 1000, and negating the score swaps the outer two.
  struct { int v, ply; const char* text; } cases[] = {
    {0, 0, " wdl 106 788 106"}, {208, 20, " wdl 372 611 17"}, {-208, 20, " wdl 17 611 372"},
    {208, 200, " wdl 134 857 9"}, {416, 60, " wdl 890 110 0"}, {30000, 40, " wdl 1000 0 0"},
    {-100, 100, " wdl 12 872 116"},
  };
  for (auto c : cases)
      EXPECT_EQ(UCI::wdl(Value(c.v), c.ply), c.text) << c.v << " at ply " << c.ply;
}

TEST(Notation, SquaresAndMoves) {
  EXPECT_EQ(UCI::square(SQ_E4), "e4");
  EXPECT_EQ(UCI::square(SQ_A1), "a1");
  EXPECT_EQ(UCI::square(SQ_H8), "h8");
  EXPECT_EQ(UCI::move(MOVE_NONE, false), "(none)");
  EXPECT_EQ(UCI::move(MOVE_NULL, false), "0000");
  EXPECT_EQ(UCI::move(make_move(SQ_E2, SQ_E4), false), "e2e4");
  // Castling is encoded as the king moving onto its own rook; false prints the king's landing
  // square, true the rook's square.
  EXPECT_EQ(UCI::move(make<CASTLING>(SQ_E1, SQ_H1), false), "e1g1");
  EXPECT_EQ(UCI::move(make<CASTLING>(SQ_E8, SQ_A8), false), "e8c8");
  EXPECT_EQ(UCI::move(make<CASTLING>(SQ_E1, SQ_H1), true), "e1h1");
  EXPECT_EQ(UCI::move(make<CASTLING>(SQ_B1, SQ_A1), true), "b1a1");
  EXPECT_EQ(UCI::move(make<PROMOTION>(SQ_E7, SQ_E8, QUEEN), false), "e7e8q");
  EXPECT_EQ(UCI::move(make<PROMOTION>(SQ_A2, SQ_A1, KNIGHT), false), "a2a1n");
}
