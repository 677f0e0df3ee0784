/*
 * Checks the bitboard tables and helpers against hand-written square sets and, for sliding pieces,
 * against a slow ray walk that shares no code with the magic lookups. The slider tests compare the
 * two on pseudo-random boards and on every occupancy a magic index can tell apart. The rest covers
 * board edges, bit primitives and the random generator.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>

#include "bitboard.h"
#include "board_helpers.h"
#include "misc.h"

using namespace Vantrel;
using BoardTest::squares;

namespace {

// Attacks of a slider found by walking the rays, to check the magic lookups.
Bitboard walk_rays(PieceType pt, Square from, Bitboard occupied) {
  // Each pair is a step in file and rank.
  const int rook[4][2] = { {0, 1}, {0, -1}, {1, 0}, {-1, 0} };
  const int bishop[4][2] = { {1, 1}, {1, -1}, {-1, 1}, {-1, -1} };
  Bitboard b = 0;
  for (const auto& d : (pt == ROOK ? rook : bishop))
      for (int f = file_of(from) + d[0], r = rank_of(from) + d[1];
           f >= 0 && f < 8 && r >= 0 && r < 8; f += d[0], r += d[1])
      {
          Square s = make_square(File(f), Rank(r));
          // The square is added before the blocker test, because a slider attacks the first piece
          // it meets: a rook on a1 with a piece on a4 reaches a2, a3 and a4.
          b |= s;
          if (occupied & s)
              break;
      }
  return b;
}

} // namespace

TEST(Bitboard, BetweenAndLine) {
  Bitboard diagonal = squares({SQ_A1, SQ_B2, SQ_C3, SQ_D4, SQ_E5, SQ_F6, SQ_G7, SQ_H8});
  // The between set leaves out s1 but includes s2, so swapping the squares changes it. If the two
  // share no line it is just s2, and the line set is empty. The line set runs from edge to edge:
  // e4 and f5 give b1 to h7.
  struct { Square s1, s2; Bitboard between, line; } cases[] = {
    {SQ_A1, SQ_H8, diagonal & ~square_bb(SQ_A1), diagonal},
    {SQ_A1, SQ_B3, square_bb(SQ_B3), 0},
    {SQ_E4, SQ_E4, square_bb(SQ_E4), 0},
    {SQ_A1, SQ_C3, squares({SQ_B2, SQ_C3}), diagonal},
    {SQ_H1, SQ_A1, squares({SQ_G1, SQ_F1, SQ_E1, SQ_D1, SQ_C1, SQ_B1, SQ_A1}), Rank1BB},
    {SQ_E2, SQ_E7, squares({SQ_E3, SQ_E4, SQ_E5, SQ_E6, SQ_E7}), FileEBB},
    {SQ_E4, SQ_F5, square_bb(SQ_F5), squares({SQ_B1, SQ_C2, SQ_D3, SQ_E4, SQ_F5, SQ_G6, SQ_H7})},
    {SQ_H1, SQ_A8, squares({SQ_G2, SQ_F3, SQ_E4, SQ_D5, SQ_C6, SQ_B7, SQ_A8}),
                   squares({SQ_H1, SQ_G2, SQ_F3, SQ_E4, SQ_D5, SQ_C6, SQ_B7, SQ_A8})},
  };
  for (auto c : cases)
  {
      EXPECT_EQ(between_bb(c.s1, c.s2), c.between) << c.s1 << "-" << c.s2;
      EXPECT_EQ(line_bb(c.s1, c.s2), c.line) << c.s1 << "-" << c.s2;
  }
  EXPECT_TRUE(aligned(SQ_A1, SQ_C3, SQ_H8));
  EXPECT_FALSE(aligned(SQ_A1, SQ_C3, SQ_H7));
}

TEST(Bitboard, PseudoAndPawnAttacks) {
  // Edge and corner squares come first because a step off the board must vanish, not wrap to the
  // other side. Pawns have no entry in PseudoAttacks, as their attacks depend on colour.
  struct { Bitboard actual, expected; } cases[] = {
    {PseudoAttacks[KNIGHT][SQ_A1], squares({SQ_B3, SQ_C2})},
    {PseudoAttacks[KNIGHT][SQ_H8], squares({SQ_G6, SQ_F7})},
    {PseudoAttacks[KING][SQ_H8], squares({SQ_G8, SQ_G7, SQ_H7})},
    {PseudoAttacks[KING][SQ_A4], squares({SQ_A3, SQ_B3, SQ_B4, SQ_A5, SQ_B5})},
    {PawnAttacks[WHITE][SQ_A2], square_bb(SQ_B3)},
    {PawnAttacks[BLACK][SQ_H7], square_bb(SQ_G6)},
    {PawnAttacks[WHITE][SQ_E4], squares({SQ_D5, SQ_F5})},
    {PawnAttacks[BLACK][SQ_A1], 0},
    {PseudoAttacks[PAWN][SQ_E4], 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;

  EXPECT_EQ(popcount(PseudoAttacks[KNIGHT][SQ_D4]), 8);
  // On an empty board a queen on d4 has 14 rook moves and 13 bishop moves.
  EXPECT_EQ(popcount(PseudoAttacks[QUEEN][SQ_D4]), 27);
  EXPECT_EQ(PseudoAttacks[QUEEN][SQ_C6], PseudoAttacks[ROOK][SQ_C6] | PseudoAttacks[BISHOP][SQ_C6]);
}

TEST(Bitboard, SliderAttacksWithBlockers) {
  EXPECT_EQ(attacks_bb<ROOK>(SQ_A1, squares({SQ_A4, SQ_D1})),
            squares({SQ_A2, SQ_A3, SQ_A4, SQ_B1, SQ_C1, SQ_D1}));
  // Three rays end on a blocker, which is included, and the fourth runs free to g1.
  EXPECT_EQ(attacks_bb<BISHOP>(SQ_D4, squares({SQ_F6, SQ_B2, SQ_C5})),
            squares({SQ_E5, SQ_F6, SQ_C3, SQ_B2, SQ_C5, SQ_E3, SQ_F2, SQ_G1}));

  // Every square against pseudo-random occupancies, compared with a plain ray walk
  PRNG rng(20261222);
  for (Square s = SQ_A1; s <= SQ_H8; ++s)
      for (int i = 0; i < 64; ++i)
      {
          // Combining two random words with AND leaves about a quarter of the squares occupied,
          // around 16, so rays often run several squares before they are blocked.
          Bitboard occ = rng.rand<Bitboard>() & rng.rand<Bitboard>();
          ASSERT_EQ(attacks_bb<ROOK>(s, occ), walk_rays(ROOK, s, occ)) << s;
          ASSERT_EQ(attacks_bb<BISHOP>(s, occ), walk_rays(BISHOP, s, occ)) << s;
          ASSERT_EQ(attacks_bb<QUEEN>(s, occ), walk_rays(ROOK, s, occ) | walk_rays(BISHOP, s, occ));
          // The form that takes the piece type at run time must agree with the template.
          ASSERT_EQ(attacks_bb(ROOK, s, occ), attacks_bb<ROOK>(s, occ));
      }
}

// The shipped magic factors are the ones the seeded search finds, and each
// maps every subset of its square's mask onto the right attacks: a wrong
// factor shows as a collision that overwrote one of them.
TEST(Bitboard, MagicsAreTheSearchedOnesAndMapEveryOccupancy) {
  for (PieceType pt : { ROOK, BISHOP })
      for (Square s = SQ_A1; s <= SQ_H8; ++s)
      {
          const Magic& m = (pt == ROOK ? RookMagics : BishopMagics)[s];
          // The search is seeded, so running it again must give the same factor each time.
          ASSERT_EQ(m.magic, Bitboards::search_magic(pt, s)) << s;

          Bitboard b = 0;
          do {
              ASSERT_EQ(attacks_bb(pt, s, b), walk_rays(pt, s, b)) << s;
              // Steps through all subsets of the mask, starting with the empty one. For a mask of
              // binary 101 the values are 000, 001, 100, 101 and then 000 again. Since zero is
              // both the first subset and the end mark, the test has to come after the body.
              b = (b - m.mask) & m.mask;
          } while (b);
      }
}

TEST(Bitboard, ShiftsDropBitsAtTheEdges) {
  // A bare shift by one would carry h1 to a2, so the file at the edge has to be masked off.
  EXPECT_EQ(shift<EAST>(FileHBB), 0u);
  EXPECT_EQ(shift<WEST>(FileABB), 0u);
  EXPECT_EQ(shift<NORTH>(Rank8BB), 0u);
  EXPECT_EQ(shift<SOUTH>(Rank1BB), 0u);
  EXPECT_EQ(shift<NORTH_EAST>(FileHBB | Rank8BB), 0u);
  EXPECT_EQ(shift<SOUTH_WEST>(FileABB | Rank1BB), 0u);
  // Unmasked, a4 would land on h4 here, and h4 on a4 in the next check.
  EXPECT_EQ(shift<NORTH_WEST>(square_bb(SQ_A4)), 0u);
  EXPECT_EQ(shift<SOUTH_EAST>(square_bb(SQ_H4)), 0u);
  EXPECT_EQ(shift<NORTH + NORTH>(square_bb(SQ_E2)), square_bb(SQ_E4));
  EXPECT_EQ(shift<SOUTH + SOUTH>(square_bb(SQ_D7)), square_bb(SQ_D5));
  EXPECT_EQ(shift<EAST>(square_bb(SQ_G5)), square_bb(SQ_H5));
  // A pawn on an edge file attacks one square only, so two pawns give two squares.
  EXPECT_EQ(pawn_attacks_bb<WHITE>(squares({SQ_A2, SQ_H2})), squares({SQ_B3, SQ_G3}));
  EXPECT_EQ(pawn_attacks_bb<BLACK>(squares({SQ_A7, SQ_H7})), squares({SQ_B6, SQ_G6}));
}

TEST(Bitboard, Primitives) {
  Bitboard b = squares({SQ_C2, SQ_F7, SQ_H8});
  EXPECT_EQ(popcount(b), 3);
  EXPECT_EQ(lsb(b), SQ_C2);
  EXPECT_EQ(msb(b), SQ_H8);
  // This removes c2 from b, so the checks above need the full set and those below see only f7 and
  // h8.
  EXPECT_EQ(pop_lsb(b), SQ_C2);
  EXPECT_EQ(b, squares({SQ_F7, SQ_H8}));
  EXPECT_TRUE(more_than_one(b));
  EXPECT_FALSE(more_than_one(square_bb(SQ_A1)));
  EXPECT_EQ(distance(SQ_A1, SQ_H8), 7);
  // Distance is the larger of the file and rank differences: b2 to c5 is one file and three ranks,
  // so 3. The File version counts files alone.
  EXPECT_EQ(distance(SQ_B2, SQ_C5), 3);
  EXPECT_EQ(distance<File>(SQ_B2, SQ_C5), 1);
}

// The hash keys depend on this exact sequence.
TEST(Bitboard, PrngSequence) {
  PRNG rng(1070372);
  EXPECT_EQ(rng.rand<uint64_t>(), 0x083610FB1CD7C6A5ULL);
}
