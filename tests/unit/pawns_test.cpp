#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "bitboard.h"
#include "board_helpers.h"
#include "eval_test_util.h"
#include "pawns.h"

using namespace Vantrel;
using BoardTest::Game;
using BoardTest::squares;

namespace {

struct StructureCase {
  const char* name;
  const char* fen;
  int whiteMg, whiteEg, blackMg, blackEg;
  std::initializer_list<Square> passers;
  int blocked;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const StructureCase& c, std::ostream* os) { *os << c.name << " [" << c.fen << "]"; }

// Each expected score is the sum over the side's pawns of the terms worked
// out by hand in the comment above the case.
const StructureCase Structures[] = {
  // Every pawn an opposed phalanx pawn on the second rank:
  // 5 * (2 + 1 - 1) = 10, endgame 10 * (1 - 2) / 4 = -2; eight of them.
  { "start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    80, -16, 80, -16, { }, 0 },

  // Isolated (3,15) and unopposed (13,24); no stopper, so passed.
  { "lone pawn", "4k3/8/8/8/4P3/8/8/4K3 w - - 0 1",
    -16, -39, 0, 0, { SQ_E4 }, 0 },

  // e2: isolated, opposed, nothing behind it: (3,15).
  // e4: opposed, own pawn behind, no enemy on adjacent files: doubled
  // isolated (13,51). Black e6: isolated, opposed (3,15).
  { "doubled isolated", "4k3/8/4p3/8/4P3/8/4P3/4K3 w - - 0 1",
    -16, -66, -3, -15, { }, 0 },

  // c3: has a neighbour, neither connected nor backward: 0.
  // d4: phalanx and one supporter: 11 * 3 + 22 = 55, endgame 55 / 4 = 13.
  // e4: phalanx only: 33, endgame 8.
  { "connected chain", "4k3/8/8/8/3PP3/2P5/8/4K3 w - - 0 1",
    88, 21, 0, 0, { SQ_C3, SQ_D4, SQ_E4 }, 0 },

  // e3: its neighbour d4 is ahead and f5 guards e4: backward (9,22) and
  // unopposed (13,24). d4 supported by e3: 11 * 2 + 22 = 44, endgame 11; no
  // stopper on files C-E, so passed. f5: isolated, unopposed; only stopper
  // e3 guards f4 but f5 has no phalanx, so not passed.
  { "backward pawn", "4k3/8/8/5p2/3P4/4P3/8/4K3 w - - 0 1",
    22, -35, -16, -39, { SQ_D4 }, 0 },

  // d4: backward (e6 guards d5), unopposed: (22,46).
  // e5: supported and opposed: 23 * 1 + 22 = 45, endgame 45 * 2 / 4 = 22;
  // blocked on the fifth rank (-17,-6). Only stopper is the blocker and d5
  // is free, so a candidate passer. Black e6: isolated, opposed (3,15).
  { "blocked pawn, lever square free", "4k3/8/4p3/4P3/3P4/8/8/4K3 w - - 0 1",
    6, -30, -3, -15, { SQ_E5 }, 2 },

  // As above, but c6 and e6 both attack d5: e5 is no passer, and d5 also
  // counts as blocked for d4. Black c6: isolated, unopposed (16,39).
  { "blocked pawn, lever square doubly attacked", "4k3/8/2p1p3/4P3/3P4/8/8/4K3 w - - 0 1",
    6, -30, -19, -54, { }, 3 },

  // e4: isolated, unopposed (16,39) and attacked twice without support:
  // weak lever (4,58). Its stoppers are all levers, so passed; the same
  // holds for d5 and f5, each isolated and unopposed.
  { "weak lever", "4k3/8/8/3p1p2/4P3/8/8/4K3 w - - 0 1",
    -20, -97, -32, -78, { SQ_E4, SQ_D5, SQ_F5 }, 0 },

  // c2: isolated, unopposed (16,39). c3: the same, doubled without support
  // (13,51), and doubled early since no pawn is fixed (20,7).
  { "doubled, nothing fixed", "4k3/8/8/8/8/2P5/2P5/4K3 w - - 0 1",
    -65, -136, 0, 0, { SQ_C3 }, 0 },

  // b5 guards c4, so c3 is fixed: no early-doubled penalty, and c3 is no
  // longer passed (its stopper guards the next square, no phalanx).
  { "doubled, one pawn fixed", "4k3/8/8/1p6/8/2P5/2P5/4K3 w - - 0 1",
    -45, -129, -16, -39, { }, 0 },
};

using PawnStructureTest = Testing::CachedTableTest<StructureCase, Pawns::Table>;

TEST_P(PawnStructureTest, ScoresMatchHandComputation) {
  const StructureCase& c = GetParam();
  Game b(c.fen);
  const Pawns::Entry* e = Pawns::probe(b.pos, *table);

  EXPECT_EQ(e->key, b.pos.pawn_key());
  EXPECT_EQ(mg_value(e->pawn_score(WHITE)), c.whiteMg);
  EXPECT_EQ(eg_value(e->pawn_score(WHITE)), c.whiteEg);
  EXPECT_EQ(mg_value(e->pawn_score(BLACK)), c.blackMg);
  EXPECT_EQ(eg_value(e->pawn_score(BLACK)), c.blackEg);
  EXPECT_EQ(e->passed_pawns(WHITE) | e->passed_pawns(BLACK), squares(c.passers))
      << Bitboards::pretty(e->passed_pawns(WHITE) | e->passed_pawns(BLACK));
  EXPECT_EQ(e->passed_count(), int(c.passers.size()));
  EXPECT_EQ(e->blocked_count(), c.blocked);
  EXPECT_EQ(e->pawn_attacks(WHITE), pawn_attacks_bb<WHITE>(b.pos.pieces(WHITE, PAWN)));
  EXPECT_EQ(e->pawn_attacks(BLACK), pawn_attacks_bb<BLACK>(b.pos.pieces(BLACK, PAWN)));
}

// The vertical mirror of a bitboard: rank 1 becomes rank 8.
Bitboard flip_ranks(Bitboard b) { return __builtin_bswap64(b); }

// With the colours exchanged every term moves to the other side.
TEST_P(PawnStructureTest, ColourFlipMirrorsTheEntry) {
  const StructureCase& c = GetParam();
  Game b(c.fen), f(c.fen);
  f.pos.flip();
  auto flippedTable = std::make_unique<Pawns::Table>();
  Pawns::Entry* e = Pawns::probe(b.pos, *table);
  Pawns::Entry* m = Pawns::probe(f.pos, *flippedTable);

  EXPECT_EQ(m->blocked_count(), e->blocked_count());
  for (Color col : { WHITE, BLACK })
  {
      EXPECT_EQ(m->pawn_score(~col), e->pawn_score(col));
      EXPECT_EQ(m->passed_pawns(~col), flip_ranks(e->passed_pawns(col)));
      EXPECT_EQ(m->pawn_attacks_span(~col), flip_ranks(e->pawn_attacks_span(col)));
  }
  EXPECT_EQ(m->king_safety<BLACK>(f.pos), e->king_safety<WHITE>(b.pos));
  EXPECT_EQ(m->king_safety<WHITE>(f.pos), e->king_safety<BLACK>(b.pos));
}

INSTANTIATE_TEST_SUITE_P(Cases, PawnStructureTest, ::testing::ValuesIn(Structures));

// The attack span leaves out what backward and blocked pawns can reach.
TEST(Pawns, AttackSpanSkipsBackwardAndBlockedPawns) {
  auto table = std::make_unique<Pawns::Table>();

  Game backward("4k3/8/8/5p2/3P4/4P3/8/4K3 w - - 0 1");
  const Pawns::Entry* e = Pawns::probe(backward.pos, *table);
  // d4 is free to advance; e3 and f5 are both backward (each guards the
  // other's next square)
  EXPECT_EQ(e->pawn_attacks_span(WHITE),
            e->pawn_attacks(WHITE) | pawn_attack_span(WHITE, SQ_D4));
  EXPECT_EQ(e->pawn_attacks_span(BLACK), e->pawn_attacks(BLACK));

  Game free("4k3/8/8/8/8/8/3P4/4K3 w - - 0 1");
  e = Pawns::probe(free.pos, *table);
  EXPECT_EQ(e->pawn_attacks_span(WHITE), pawn_attack_span(WHITE, SQ_D2));

  Game blocked("4k3/8/4p3/4P3/8/8/8/4K3 w - - 0 1");
  e = Pawns::probe(blocked.pos, *table);
  EXPECT_EQ(e->pawn_attacks_span(WHITE), e->pawn_attacks(WHITE));
}

struct ShelterCase {
  const char* name;
  const char* fen;
  Color us;
  int mg, eg;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const ShelterCase& c, std::ostream* os) { *os << c.name << " [" << c.fen << "]"; }

// Shelter and storm per file (F, G, H for a king on G1), king file term and
// the distance to the nearest own pawn, each worked out by hand.
const ShelterCase Shelters[] = {
  // F: 77 + 8; G: 63 - 45 (g4 storm); H: h3 is attacked by g4, so no cover:
  // -5 - 87. Plus (5,5), minus king file (-21,10), minus (0,16) for f2.
  { "white king behind f2 g2, h3 attacked", "6k1/8/8/8/6p1/7P/5PP1/6K1 w - - 0 1",
    WHITE, 37, -21 },

  // g4 is attacked by h3: no cover. F: -11 + 12, G: -44 - 24, H: -5 - 44.
  // King file (-21,10); nearest pawn g4 at distance 4: (0,64).
  { "black king facing the white pawns", "6k1/8/8/8/6p1/7P/5PP1/6K1 w - - 0 1",
    BLACK, -90, -69 },

  // g3 stands right in front of g2: blocked storm (75,78) instead of the
  // unblocked value. F: -11 + 8, G: 63 - (75,78), H: -5 - 87.
  { "blocked storm", "6k1/8/8/8/8/6p1/6P1/6K1 w - - 0 1",
    WHITE, -81, -99 },

  // Castling king side may still happen: G1 (113,4) beats E1 (37,9).
  { "castling right counts the better shelter", "4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1",
    WHITE, 113, -12 },

  { "without the right only E1 counts", "4k3/8/8/8/8/8/5PPP/4K2R w - - 0 1",
    WHITE, 37, -7 },

  // Files A, B, C: the mirror image of the G1 shelter above.
  { "king on A1 uses files A to C", "4k3/8/8/8/8/8/PPP5/K7 w - - 0 1",
    WHITE, 113, -12 },

  // D: -39 + 17, E: the same, F: -11 + 8, open king file (9,-4), and no own
  // pawn at all: (0,96).
  { "no pawns", "4k3/8/8/8/8/8/8/4K3 w - - 0 1",
    WHITE, -51, -87 },
};

using ShelterTest = Testing::CachedTableTest<ShelterCase, Pawns::Table>;

TEST_P(ShelterTest, KingSafetyMatchesHandComputation) {
  const ShelterCase& c = GetParam();
  Game b(c.fen);
  Pawns::Entry* e = Pawns::probe(b.pos, *table);
  Score s = c.us == WHITE ? e->king_safety<WHITE>(b.pos) : e->king_safety<BLACK>(b.pos);

  EXPECT_EQ(mg_value(s), c.mg);
  EXPECT_EQ(eg_value(s), c.eg);
}

TEST_P(ShelterTest, ColourFlipGivesTheSameShelter) {
  const ShelterCase& c = GetParam();
  Game f(c.fen);
  f.pos.flip();
  Pawns::Entry* e = Pawns::probe(f.pos, *table);
  Score s = c.us == WHITE ? e->king_safety<BLACK>(f.pos) : e->king_safety<WHITE>(f.pos);

  EXPECT_EQ(s, make_score(c.mg, c.eg));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShelterTest, ::testing::ValuesIn(Shelters));

// The shelter is cached per king square and castling rights: moving a rook
// keeps it, losing a right or moving the king recomputes it.
TEST(Pawns, ShelterCacheFollowsKingSquareAndCastlingRights) {
  auto table = std::make_unique<Pawns::Table>();
  Game castle("4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1");
  Game noRight("4k3/8/8/8/8/8/5PPP/4K2R w - - 0 1");
  Game rookMoved("4k3/8/8/8/8/8/5PPP/4KR2 w - - 0 1");
  Game kingMoved("4k3/8/8/8/8/8/5PPP/5K1R w - - 0 1");

  Pawns::Entry* e = Pawns::probe(castle.pos, *table);
  EXPECT_EQ(e->king_safety<WHITE>(castle.pos), make_score(113, -12));

  // Same pawns, same entry; the lost right forces a recomputation
  ASSERT_EQ(Pawns::probe(noRight.pos, *table), e);
  EXPECT_EQ(e->king_safety<WHITE>(noRight.pos), make_score(37, -7));

  // A marker in the cache shows whether it is recomputed
  const Score marker = make_score(1234, -567);
  e->shelterScore[WHITE] = marker;
  ASSERT_EQ(Pawns::probe(rookMoved.pos, *table), e);
  EXPECT_EQ(e->king_safety<WHITE>(rookMoved.pos), marker);

  ASSERT_EQ(Pawns::probe(kingMoved.pos, *table), e);
  EXPECT_NE(e->king_safety<WHITE>(kingMoved.pos), marker);
  EXPECT_EQ(e->kingSquare[WHITE], SQ_F1);
}

// A fresh entry has no shelter yet, whatever the slot held before.
TEST(Pawns, NewEntryForgetsTheOldShelter) {
  auto table = std::make_unique<Pawns::Table>();
  Game a("4k3/8/8/8/8/8/5PPP/4K2R w - - 0 1");
  Pawns::Entry* e = Pawns::probe(a.pos, *table);
  e->king_safety<WHITE>(a.pos);
  ASSERT_EQ(e->kingSquare[WHITE], SQ_E1);

  e->key ^= 1; // make the slot belong to another pawn configuration
  EXPECT_EQ(Pawns::probe(a.pos, *table), e);
  EXPECT_EQ(e->kingSquare[WHITE], SQ_NONE);
  EXPECT_EQ(e->kingSquare[BLACK], SQ_NONE);
}

} // namespace
