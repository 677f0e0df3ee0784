#include <gtest/gtest.h>

#include "board_helpers.h"
#include "psqt.h"
#include "types.h"

using namespace Vantrel;

namespace {

// Black entries mirror White's: the same placement seen from the other side
// is worth exactly the opposite.
TEST(PSQT, BlackIsTheNegatedRankMirrorOfWhite) {
  for (PieceType pt = PAWN; pt <= KING; ++pt)
      for (Square s = SQ_A1; s <= SQ_H8; ++s)
      {
          Piece pc = make_piece(WHITE, pt);
          EXPECT_EQ(PSQT::psq[~pc][flip_rank(s)], -PSQT::psq[pc][s]) << pt << " " << s;
      }
}

TEST(PSQT, RowsWithoutAPieceStayZero) {
  for (int pc : { 0, 7, 8, 15 })
      for (Square s = SQ_A1; s <= SQ_H8; ++s)
          EXPECT_EQ(PSQT::psq[pc][s], SCORE_ZERO);
}

// Pieces other than pawns are symmetric left to right; pawns are not.
TEST(PSQT, OnlyPawnsDependOnTheFileSide) {
  for (PieceType pt = KNIGHT; pt <= KING; ++pt)
      for (Square s = SQ_A1; s <= SQ_H8; ++s)
          EXPECT_EQ(PSQT::psq[make_piece(WHITE, pt)][s], PSQT::psq[make_piece(WHITE, pt)][flip_file(s)]);

  EXPECT_NE(PSQT::psq[W_PAWN][SQ_E4], PSQT::psq[W_PAWN][SQ_D4]);
}

struct Cell { Piece pc; Square s; int mg, eg; };

// Material plus the bonus of the piece's table, written out by hand.
TEST(PSQT, CellsMatchTheTables) {
  const Cell cells[] = {
    { W_KNIGHT, SQ_A1,  781 - 175,  854 -  96 },
    { B_KNIGHT, SQ_A8, -781 + 175, -854 +  96 },
    { W_KNIGHT, SQ_E5,  781 +  51,  854 +  39 },
    { W_BISHOP, SQ_C1,  825 -   6,  915 -  26 },
    { B_BISHOP, SQ_C8, -825 +   6, -915 +  26 },
    { W_ROOK,   SQ_D7, 1276 +  18, 1380 -   5 },
    { W_QUEEN,  SQ_H8, 2538 -   2, 2682 -  74 },
    { W_KING,   SQ_E1,  198,         76 },
    { W_KING,   SQ_D1,  198,         76 },
    { W_KING,   SQ_G1,  327,         45 },
    { B_KING,   SQ_G8, -327,        -45 },
    { W_PAWN,   SQ_A1,  126,        208 },
    { W_PAWN,   SQ_H8,  126,        208 },
    { W_PAWN,   SQ_E4,  126 +  39,  208 -  14 },
    { W_PAWN,   SQ_H2,  126 -   3,  208 -  18 },
    { W_PAWN,   SQ_D6,  126 +  22,  208 +  29 },
    { B_PAWN,   SQ_E5, -126 -  39, -208 +  14 },
  };

  for (const Cell& c : cells)
  {
      EXPECT_EQ(mg_value(PSQT::psq[c.pc][c.s]), c.mg) << c.pc << " " << c.s;
      EXPECT_EQ(eg_value(PSQT::psq[c.pc][c.s]), c.eg) << c.pc << " " << c.s;
  }
}

// The set-up of the start position is symmetric, so its sum is zero.
TEST(PSQT, StartPositionSumsToZero) {
  const PieceType backRank[] = { ROOK, KNIGHT, BISHOP, QUEEN, KING, BISHOP, KNIGHT, ROOK };
  Score sum = SCORE_ZERO;

  for (File f = FILE_A; f <= FILE_H; ++f)
  {
      sum += PSQT::psq[make_piece(WHITE, backRank[f])][make_square(f, RANK_1)];
      sum += PSQT::psq[W_PAWN][make_square(f, RANK_2)];
      sum += PSQT::psq[B_PAWN][make_square(f, RANK_7)];
      sum += PSQT::psq[make_piece(BLACK, backRank[f])][make_square(f, RANK_8)];
  }
  EXPECT_EQ(sum, SCORE_ZERO);
}

// The position's running sum is the sum of the entries of its pieces, and
// the colour-flipped position has the negated sum.
TEST(PSQT, PositionSumMatchesTheTable) {
  for (const char* fen : { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                           "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                           "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1" })
  {
      BoardTest::Game b(fen), f(fen);
      f.pos.flip();
      Score sum = SCORE_ZERO;
      for (Square s = SQ_A1; s <= SQ_H8; ++s)
          sum += PSQT::psq[b.pos.piece_on(s)][s];

      EXPECT_EQ(b.pos.psq_score(), sum) << fen;
      EXPECT_EQ(f.pos.psq_score(), -sum) << fen;
  }
}

} // namespace
