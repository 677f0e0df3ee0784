#include <memory>

#include <gtest/gtest.h>

#include "board_helpers.h"
#include "eval_test_util.h"
#include "material.h"

using namespace Vantrel;
using BoardTest::Game;
using Vantrel::Testing::code_of;

namespace {

constexpr EndgameCode NO_EVAL = EVALUATION_FUNCTIONS;
constexpr EndgameCode NO_SCALE = SCALING_FUNCTIONS;

struct MaterialCase {
  const char* name;
  const char* fen;
  EndgameCode eval;       // with its strong side below
  Color evalStrong;
  EndgameCode scale[COLOR_NB];
  int factor[COLOR_NB];
  int phase;
  int imbalanceMg, imbalanceEg;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const MaterialCase& c, std::ostream* os) { *os << c.name << " [" << c.fen << "]"; }

// Expected imbalances are worked out by hand from the weight tables,
// before and after the division by 16 (truncating toward zero).
const MaterialCase Cases[] = {
  { "start position: phase clamped to 128, symmetric imbalance",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    NO_EVAL, WHITE, { NO_SCALE, NO_SCALE }, { 64, 64 }, 128, 0, 0 },

  { "KRK: mate against the bare king, White strong",
    "7k/8/8/8/8/8/8/R3K3 w - - 0 1",
    KXK, WHITE, { NO_SCALE, NO_SCALE }, { 64, 64 }, 0, 0, 0 },

  { "KRK: Black strong",
    "r3k3/8/8/8/8/8/8/7K w - - 0 1",
    KXK, BLACK, { NO_SCALE, NO_SCALE }, { 64, 64 }, 0, 0, 0 },

  { "KBNK: the registry comes before the generic KXK",
    "4k3/8/8/8/8/8/8/1NB1K3 w - - 0 1",
    KBNK, WHITE, { NO_SCALE, NO_SCALE }, { 64, 64 }, 0, 0, 0 },

  { "KNNK: registered, so the drawn factor is never reached",
    "4k3/8/8/8/8/8/8/1NN1K3 w - - 0 1",
    KNNK, WHITE, { NO_SCALE, NO_SCALE }, { 64, 64 }, 0, 0, 0 },

  { "KQKR: registered; npm 3814 clamps the phase to 0",
    "3rk3/8/8/8/8/8/8/3QK3 w - - 0 1",
    KQKR, WHITE, { NO_SCALE, NO_SCALE }, { 64, 64 }, 0, 0, 0 },

  { "KRPKR: registered scaling, White strong",
    "r3k3/8/8/8/8/8/4P3/4K2R w - - 0 1",
    NO_EVAL, WHITE, { KRPKR, NO_SCALE }, { 64, 64 }, 0, 0, 0 },

  { "KRPKR: Black strong",
    "r3k3/4p3/8/8/8/8/8/4K2R w - - 0 1",
    NO_EVAL, WHITE, { NO_SCALE, KRPKR }, { 64, 64 }, 0, 0, 0 },

  // White: pawn (37,39), bishop vs own pawn (118,137) = (155,176) / 16.
  // Black has no pawns and no more than a bishop over White: factor 0.
  { "KBPK: generic KBPsK for White",
    "4k3/8/8/8/8/8/P7/B3K3 w - - 0 1",
    NO_EVAL, WHITE, { KBPsK, NO_SCALE }, { 64, 0 }, 0, 9, 11 },

  // White: knight (-49,-62) + knight vs their pawn (106,84) = (57,22).
  // Black: pawn (37,39). (20,-17) / 16 = (1,-1).
  { "KNKP: White's minor piece cannot win",
    "4k3/4p3/8/8/8/8/8/N3K3 w - - 0 1",
    NO_EVAL, WHITE, { NO_SCALE, NO_SCALE }, { 0, 64 }, 0, 1, -1 },

  // White: rook (-246,-244) + vs their pawn (6,22) + vs their bishop (-12,-2).
  // Black: pawn (37,39) + bishop vs own pawn (118,137). (-407,-400) / 16.
  { "KRKBP: factor 4 against a single minor; KBPsK for Black",
    "4k3/4p3/8/8/8/8/8/b3K2R w - - 0 1",
    NO_EVAL, WHITE, { NO_SCALE, KBPsK }, { 4, 64 }, 0, -25, -25 },

  // White: rook (-246,-244) + rook vs own bishop (132,118) = (-114,-126).
  // Black: rook (-246,-244) + vs their bishop (-12,-2). (144,120) / 16.
  { "KRBKR: factor 14 for both sides",
    "r3k3/8/8/8/8/8/8/4KB1R w - - 0 1",
    NO_EVAL, WHITE, { NO_SCALE, NO_SCALE }, { 14, 14 }, 0, 9, 7 },

  // Four pawns: 4 * 4 * (37,39) = (592,624) / 16.
  { "pawns only, four against none: KPsK",
    "4k3/8/8/8/8/8/PPPP4/4K3 w - - 0 1",
    NO_EVAL, WHITE, { KPsK, NO_SCALE }, { 64, 0 }, 0, 37, 39 },

  { "pawns only, four against none: KPsK for Black",
    "4k3/pppp4/8/8/8/8/8/4K3 w - - 0 1",
    NO_EVAL, WHITE, { NO_SCALE, KPsK }, { 0, 64 }, 0, -37, -39 },

  { "KPKP: both sides get the bitbase scaling",
    "4k3/4p3/8/8/8/8/4P3/4K3 w - - 0 1",
    NO_EVAL, WHITE, { KPKP, KPKP }, { 64, 64 }, 0, 0, 0 },

  // White: queen (-9,-31) + vs pawn (100,163) + vs rook (276,225) = (367,357).
  // Black: pawn (37,39), rook (-246,-244) + vs own pawn (-5,3). (581,559) / 16.
  { "KQKRP: generic KQKRPs for White",
    "4k3/4p3/3r4/8/8/8/8/3QK3 w - - 0 1",
    NO_EVAL, WHITE, { KQKRPs, NO_SCALE }, { 64, 64 }, 0, 36, 34 },

  // White: pair (1419,1455) + 2 * bishop vs their pawn 2 * (59,44).
  // Black: pawn (37,39) + vs their pair (33,30). (1467,1474) / 16.
  { "bishop pair against a pawn",
    "4k3/4p3/8/8/8/8/8/2B1KB2 w - - 0 1",
    NO_EVAL, WHITE, { NO_SCALE, NO_SCALE }, { 64, 64 }, 0, 91, 92 },

  // White: pair (1419,1455); knight (-49,-62) + vs own pair (57,64);
  // 2 * bishops vs own knight (10,27) and their knight (60,15).
  // Black: knight (-49,-62) + vs their pair (46,18). (1570,1585) / 16.
  { "bishop pair and knight against knight",
    "4k1n1/8/8/8/8/8/8/2B1KBN1 w - - 0 1",
    NO_EVAL, WHITE, { NO_SCALE, NO_SCALE }, { 64, 0 }, 0, 98, 99 },

  { "the same with colours exchanged truncates toward zero",
    "2b1kbn1/8/8/8/8/8/8/4K1N1 w - - 0 1",
    NO_EVAL, WHITE, { NO_SCALE, NO_SCALE }, { 0, 64 }, 0, -98, -99 },

  // White: queen (-9,-31) + vs two rooks 2 * (276,225) = (543,419).
  // Black: 2 * (2 * (-246,-244)) = (-984,-976). (1527,1395) / 16.
  // Phase: (5090 - 3915) * 128 / 11343 = 13.
  { "queen against two rooks",
    "3rk2r/8/8/8/8/8/8/3QK3 w - - 0 1",
    NO_EVAL, WHITE, { NO_SCALE, NO_SCALE }, { 14, 14 }, 13, 95, 87 },

  // Phase: (10180 - 3915) * 128 / 11343 = 70.
  { "queen and rooks each: a middle phase",
    "r2qk2r/8/8/8/8/8/8/R2QK2R w - - 0 1",
    NO_EVAL, WHITE, { NO_SCALE, NO_SCALE }, { 14, 14 }, 70, 0, 0 },
};

using MaterialTest = Testing::CachedTableTest<MaterialCase, Material::Table>;

TEST_P(MaterialTest, EntryMatchesHandComputation) {
  const MaterialCase& c = GetParam();
  Game b(c.fen);
  const Material::Entry* e = Material::probe(b.pos, *table);

  EXPECT_EQ(e->key, b.pos.material_key());
  EXPECT_EQ(code_of(e->evaluationFunction), c.eval);
  if (e->evaluationFunction)
  {
      EXPECT_EQ(e->evaluationFunction->strongSide, c.evalStrong);
  }

  for (Color col : { WHITE, BLACK })
  {
      EXPECT_EQ(code_of(e->scalingFunction[col]), c.scale[col]) << "colour " << col;
      if (e->scalingFunction[col])
      {
          EXPECT_EQ(e->scalingFunction[col]->strongSide, col);
      }
      EXPECT_EQ(int(e->factor[col]), c.factor[col]) << "colour " << col;
  }

  EXPECT_EQ(e->game_phase(), c.phase);
  EXPECT_EQ(mg_value(e->imbalance_score()), c.imbalanceMg);
  EXPECT_EQ(eg_value(e->imbalance_score()), c.imbalanceEg);
}


TEST(Material, HitReturnsTheStoredEntryAndAClashOverwrites) {
  auto table = std::make_unique<Material::Table>();
  Game a("4k3/8/8/8/8/8/PPPP4/4K3 w - - 0 1");
  Game same("4k3/8/8/8/8/8/1P1P1P1P/4K3 b - - 0 1"); // same material
  Game other("4k3/8/8/8/8/8/PPP5/4K3 w - - 0 1");

  Material::Entry* e = Material::probe(a.pos, *table);
  e->imbalance = make_score(1, 2); // a hit must not recompute
  EXPECT_EQ(Material::probe(same.pos, *table), e);
  EXPECT_EQ(e->imbalance, make_score(1, 2));

  // An entry whose slot is taken by another key is rebuilt on the next probe
  Material::Entry* o = (*table)[a.pos.material_key()];
  o->key = other.pos.material_key();
  EXPECT_EQ(Material::probe(a.pos, *table), e);
  EXPECT_EQ(e->key, a.pos.material_key());
  EXPECT_EQ(eg_value(e->imbalance), 39);
}

// The scale factor falls back to the default factor when the scaling
// function has no opinion.
TEST(Material, ScaleFactorFallsBackToTheDefaultFactor) {
  auto table = std::make_unique<Material::Table>();

  Game spread("4k3/8/8/8/8/8/P1P1P1P1/4K3 w - - 0 1");
  Material::Entry* e = Material::probe(spread.pos, *table);
  EXPECT_EQ(e->scale_factor(spread.pos, WHITE), SCALE_FACTOR_NORMAL);
  EXPECT_EQ(e->scale_factor(spread.pos, BLACK), SCALE_FACTOR_DRAW);

  // All pawns on the rook file in front of the king: the function decides
  Game rookPawns("k7/8/8/8/8/P7/P7/4K3 w - - 0 1");
  e = Material::probe(rookPawns.pos, *table);
  EXPECT_EQ(e->scale_factor(rookPawns.pos, WHITE), SCALE_FACTOR_DRAW);
}

// The same material with the colours exchanged gives the mirrored entry.
TEST_P(MaterialTest, ColourFlipMirrorsTheEntry) {
  const MaterialCase& c = GetParam();
  Game b(c.fen), f(c.fen);
  f.pos.flip();
  auto flippedTable = std::make_unique<Material::Table>();
  const Material::Entry* e = Material::probe(b.pos, *table);
  const Material::Entry* m = Material::probe(f.pos, *flippedTable);

  EXPECT_EQ(m->imbalance_score(), -e->imbalance_score());
  EXPECT_EQ(m->game_phase(), e->game_phase());
  EXPECT_EQ(code_of(m->evaluationFunction), code_of(e->evaluationFunction));
  if (e->evaluationFunction)
  {
      EXPECT_EQ(m->evaluationFunction->strongSide, ~e->evaluationFunction->strongSide);
  }
  for (Color col : { WHITE, BLACK })
  {
      EXPECT_EQ(code_of(m->scalingFunction[~col]), code_of(e->scalingFunction[col]));
      EXPECT_EQ(m->factor[~col], e->factor[col]);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MaterialTest, ::testing::ValuesIn(Cases));

} // namespace
