/*
 * Checks endgame functions in three ways: hand-computed values, scale factors from known drawing
 * and winning rules, and the maps that find a function by material key. Table rows drive the first
 * two parts. A row's FEN becomes a Game, Material::probe supplies the material entry, and the
 * function held there is checked for its identity as well as its result. Every row is also run
 * with the colours exchanged, to catch a function that works for one side only. The registration
 * tests bypass the material entry and ask Endgames directly, and the last test compares KPK with
 * tablebase results that owe nothing to the hand computation.
 */
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "board_helpers.h"
#include "eval_test_util.h"
#include "material.h"
#include "tablebase_helpers.h"

using namespace Vantrel;
using BoardTest::Game;
using Vantrel::Testing::code_of;

namespace {

// One position with the function that must answer for it and the exact value. A win turns negative
// when the weak side is to move: the two KRK rows differ only in that, and expect 11366 and
// -11366.
struct EvalCase {
  const char* name;
  const char* fen;
  // Needed beside the value because several functions can return the same number: KXK, KPK and
  // KNNK rows all expect 0, so the value alone would not tell which function ran.
  EndgameCode code;
  int value; // from the side to move's point of view
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const EvalCase& c, std::ostream* os) { *os << c.name << " [" << c.fen << "]"; }

// push_to_edge is 90 in a corner and 28 on D4; push_close(a, b) is
// 140 - 20 * distance.
const EvalCase EvalCases[] = {
  // 1276 + 90 (h8) + 0 (kings 7 apart), lifted by 10000
  { "KRK", "7k/8/8/8/8/8/8/R3K3 w - - 0 1", KXK, 11366 },
  { "KRK, weak side to move", "7k/8/8/8/8/8/8/R3K3 b - - 0 1", KXK, -11366 },
  { "KRPK counts the pawn", "7k/8/8/8/8/8/P7/R3K3 w - - 0 1", KXK, 11574 },
  { "KQK stalemate", "k7/8/1Q6/8/8/8/8/7K b - - 0 1", KXK, 0 },
  // Mated, not stalemated: 2538 + 90 + 100 + 10000
  { "KQK mate is no draw", "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", KXK, -12728 },
  { "nine queens are capped below the tablebase wins",
    "k7/8/8/8/8/8/QQQQ4/QQQQQK2 w - - 0 1", KXK, 31507 },
  // No mating force: 2343 + 90 and no bonus
  { "three knights", "7k/8/8/8/8/8/8/NNN1K3 w - - 0 1", KXK, 2433 },
  { "two bishops of one colour", "7k/8/8/8/8/8/8/B1B1K3 w - - 0 1", KXK, 1740 },
  { "bishops of both colours", "7k/8/8/8/8/8/8/BB2K3 w - - 0 1", KXK, 11740 },

  // 13660 - 20 * 2 + 420 * push_to_corner
  { "KBNK, dark bishop, king in A1", "8/8/8/8/8/2K5/8/k1B1N3 b - - 0 1", KBNK, -16560 },
  { "KBNK, light bishop, king in A1", "8/8/8/8/8/2K5/8/k3NB2 b - - 0 1", KBNK, -13620 },
  { "KBNK, light bishop, king in A8", "k7/8/2K5/8/8/8/8/4NB2 b - - 0 1", KBNK, -16560 },

  // 10000 + 208 + rank index of the normalised pawn
  { "KPK, king in front on the sixth", "4k3/8/4K3/4P3/8/8/8/8 w - - 0 1", KPK, 10212 },
  { "KPK, the same with Black to move", "4k3/8/4K3/4P3/8/8/8/8 b - - 0 1", KPK, -10212 },
  { "KPK, White takes the opposition", "8/4k3/8/8/4K3/4P3/8/8 w - - 0 1", KPK, 10210 },
  { "KPK, Black keeps the opposition", "8/4k3/8/8/4K3/4P3/8/8 b - - 0 1", KPK, 0 },
  { "KPK, Black strong takes the opposition", "8/8/4p3/4k3/8/8/4K3/8 b - - 0 1", KPK, 10210 },
  { "KPK, Black strong, White holds", "8/8/4p3/4k3/8/8/4K3/8 w - - 0 1", KPK, 0 },

  { "KNNK", "4k3/8/8/8/8/8/8/1NN1K3 w - - 0 1", KNNK, 0 },
  { "KRKB", "8/8/8/3k4/8/8/8/R1b1K3 w - - 0 1", KRKB, 28 },
  // 90 + 20 * 7 - 20
  { "KRKN, knight far from its king", "k6n/8/8/8/8/8/8/1R2K3 w - - 0 1", KRKN, 210 },
  { "KQKP, rook pawn on the seventh", "7Q/8/8/4K3/8/8/p7/1k6 w - - 0 1", KQKP, 60 },
  { "KQKP, knight pawn on the seventh", "7Q/8/8/4K3/8/8/1p6/k7 w - - 0 1", KQKP, 2534 },
  // 2682 - 1380 + 90 + 100
  { "KQKR", "k7/8/2K5/8/8/8/8/3Q3r w - - 0 1", KQKR, 1492 },
  // 208 + 2 * 90 - 10 * 3
  { "KNNKP", "7k/8/8/4p3/8/8/8/1NN1K3 w - - 0 1", KNNKP, 358 },

  { "KRKP, strong king in front of the pawn", "7R/8/8/8/4p3/8/4K3/k7 w - - 0 1", KRKP, 1378 },
  { "KRKP, weak king far away", "R7/8/8/8/8/3p4/8/K6k w - - 0 1", KRKP, 1377 },
  // 80 - 8 * 3, weak side to move
  { "KRKP, pawn supported, strong king away", "7R/8/4K3/8/8/1kp5/8/8 b - - 0 1", KRKP, -56 },
  // 200 - 8 * (6 - 2 - 2)
  { "KRKP, race", "K7/8/8/8/3k4/3p4/8/7R w - - 0 1", KRKP, 184 },
};

using EvaluationFunctionTest = Testing::CachedTableTest<EvalCase, Material::Table>;

TEST_P(EvaluationFunctionTest, ValueMatchesHandComputation) {
  const EvalCase& c = GetParam();
  Game b(c.fen);
  // The fixture, and with it the table, is built anew for every row, so the entry is computed here
  // and not left over from another position.
  const Material::Entry* e = Material::probe(b.pos, *table);

  // Fatal on purpose: the lines below go through the entry's evaluation function, which must exist
  // first.
  ASSERT_TRUE(e->specialized_eval_exists());
  EXPECT_EQ(code_of(e->evaluationFunction), c.code);
  // Exact equality also covers the cap. For the nine queens 9 * 2538 + 90 + 0 + 10000 = 32932
  // would come out, and the row expects 31507.
  EXPECT_EQ(e->evaluate(b.pos), c.value);
}

// Exchanging the colours (and the side to move) changes nothing for the
// side to move.
TEST_P(EvaluationFunctionTest, ColourFlipKeepsTheValue) {
  const EvalCase& c = GetParam();
  Game f(c.fen);
  // Flipping exchanges the side to move together with the pieces, so the expected value keeps its
  // sign. A row with White strong now exercises the function for Black, and the other way round.
  f.pos.flip();
  const Material::Entry* e = Material::probe(f.pos, *table);

  ASSERT_TRUE(e->specialized_eval_exists());
  EXPECT_EQ(code_of(e->evaluationFunction), c.code);
  EXPECT_EQ(e->evaluate(f.pos), c.value);
}

// Rows added to EvalCases run through both tests above without further registration.
INSTANTIATE_TEST_SUITE_P(Cases, EvaluationFunctionTest, ::testing::ValuesIn(EvalCases));

// The weak king is pushed toward the corner the bishop controls.
TEST(Endgame, KBNKPrefersTheBishopsCorner) {
  // All four positions have the same material, so one table serves them; what differs between the
  // results comes from the placement of the kings.
  auto table = std::make_unique<Material::Table>();
  auto value = [&](const char* fen) {
    Game b(fen);
    return Material::probe(b.pos, *table)->evaluate(b.pos);
  };
  // Dark-squared bishop on C1, White to move, weak king in each corner at
  // the same distance from the strong king
  int a1 = value("8/8/8/8/8/2K5/8/k1B1N3 w - - 0 1");
  // The kings stand two squares apart here as in the other three corners, so the term for their
  // distance is equal and cancels out of the comparisons below.
  int h8 = value("7k/8/5K2/8/8/8/8/2B1N3 w - - 0 1");
  int h1 = value("8/8/8/8/8/5K2/8/2B1N2k w - - 0 1");
  int a8 = value("k7/8/2K5/8/8/8/8/2B1N3 w - - 0 1");
  // A1 and h8 are dark like the bishop's square c1, h1 and a8 are light. Corners of one colour
  // must be worth the same.
  EXPECT_EQ(a1, h8);
  EXPECT_EQ(h1, a8);
  // The corner term runs from 0 in the wrong corner to 7 in the right one, a gap of 2940. The KBNK
  // rows above show the same gap: 16560 - 13620.
  EXPECT_EQ(a1 - h1, 420 * 7);
}

// One position with the scaling function of one side and the factor it must return.
struct ScaleCase {
  const char* name;
  const char* fen;
  // The side whose function is looked up. It has to be stated because the entry keeps a function
  // per colour, and in KPKP the material is the same for both.
  Color strong;
  EndgameCode code;
  // Rows whose rule just fails to apply expect 255. They are paired with rows where it does apply,
  // so that a condition that is too wide shows up as well as one that is too narrow.
  int factor;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name << " [" << c.fen << "]"; }

// Two factors traced: with the king on d7 and the queening square e8 one step away, 128 - 2 * 1 =
// 126; with the more advanced pawn on g5, rank index 4, 7 * 4 = 28.
const ScaleCase ScaleCases[] = {
  { "KBPsK, wrong bishop for the rook pawn", "1k6/8/8/8/8/8/P7/2B1K3 w - - 0 1", WHITE, KBPsK, 0 },
  { "KBPsK, right bishop", "1k6/8/8/8/8/8/P7/3BK3 w - - 0 1", WHITE, KBPsK, 255 },
  { "KBPsK, knight-pawn fortress", "k7/1p6/1P6/8/8/8/8/4KB2 w - - 0 1", WHITE, KBPsK, 0 },
  { "KBPsK, Black strong, wrong bishop", "4kb2/8/8/8/8/8/7p/6K1 w - - 0 1", BLACK, KBPsK, 0 },

  { "KQKRPs, rook fortress", "6k1/6p1/5r2/8/4K3/8/8/3Q4 w - - 0 1", WHITE, KQKRPs, 0 },
  { "KQKRPs, strong king too close", "6k1/6p1/4Kr2/8/8/8/8/3Q4 w - - 0 1", WHITE, KQKRPs, 255 },

  { "KRPKR, defending the sixth rank", "4k3/8/1r6/4P3/4K3/8/8/R7 w - - 0 1", WHITE, KRPKR, 0 },
  { "KRPKR, back-rank defence, attacker not to move", "4k3/8/4P3/4K3/8/8/8/r6R b - - 0 1", WHITE, KRPKR, 0 },
  // 128 - 2 * distance(king, queening square)
  { "KRPKR, pawn on the seventh supported", "8/3KP3/8/8/8/k7/7r/4R3 w - - 0 1", WHITE, KRPKR, 126 },
  { "KRPKR, no rule applies", "7r/8/3K4/3P4/8/8/R7/7k w - - 0 1", WHITE, KRPKR, 255 },
  // Weak king in front of a pawn still far back
  { "KRPKR, king ahead of a slow pawn", "7r/8/3k4/8/8/3P4/R7/3K4 w - - 0 1", WHITE, KRPKR, 10 },

  { "KRPKB, rook pawn on the fifth, king in front", "3b4/1k6/8/P7/8/8/8/R3K3 w - - 0 1", WHITE, KRPKB, 24 },
  { "KRPKB, rook pawn on the fifth, king away", "3b4/8/8/P7/8/7k/8/R3K3 w - - 0 1", WHITE, KRPKB, 48 },
  { "KRPKB, knight pawn", "3b4/1k6/8/1P6/8/8/8/R3K3 w - - 0 1", WHITE, KRPKB, 255 },

  // 7 * relative rank index of the more advanced pawn (g5: 4)
  { "KRPPKRP, king in front of both pawns", "7r/6k1/6p1/6P1/5P2/8/8/R3K3 w - - 0 1", WHITE, KRPPKRP, 28 },
  { "KRPPKRP, king aside", "7r/3k4/6p1/6P1/5P2/8/8/R3K3 w - - 0 1", WHITE, KRPPKRP, 255 },

  { "KPsK, rook pawns in front of the king", "k7/8/8/8/8/P7/P7/4K3 w - - 0 1", WHITE, KPsK, 0 },
  { "KPsK, a knight pawn too", "k7/8/8/8/8/8/PP6/4K3 w - - 0 1", WHITE, KPsK, 255 },
  { "KPsK, Black strong", "4k3/7p/7p/8/8/8/8/7K w - - 0 1", BLACK, KPsK, 0 },

  { "KBPKB, king in front on a safe square", "8/8/4k3/8/4P3/b7/8/2B1K3 w - - 0 1", WHITE, KBPKB, 0 },
  { "KBPKB, same-coloured bishops, king away", "k7/8/8/8/4P3/b7/8/2B1K3 w - - 0 1", WHITE, KBPKB, 255 },
  { "KBPKB, opposite-coloured bishops", "k7/8/8/8/4P3/1b6/8/2B1K3 w - - 0 1", WHITE, KBPKB, 0 },

  { "KBPPKB, pawns on one file blockaded", "8/5b2/4k3/4P3/4P3/8/8/2B1K3 w - - 0 1", WHITE, KBPPKB, 0 },
  { "KBPPKB, same-coloured bishops", "5b2/8/4k3/4P3/4P3/8/8/2B1K3 w - - 0 1", WHITE, KBPPKB, 255 },
  { "KBPPKB, adjacent files, king and bishop blockade", "8/6b1/3k4/3P4/4P3/8/8/4KB2 w - - 0 1", WHITE, KBPPKB, 0 },
  { "KBPPKB, adjacent files, bishop misplaced", "8/b7/3k4/3P4/4P3/8/8/4KB2 w - - 0 1", WHITE, KBPPKB, 255 },

  { "KBPKN, king in front on a safe square", "8/8/4k3/8/4P3/8/8/2B1K1n1 w - - 0 1", WHITE, KBPKN, 0 },
  { "KBPKN, king beside the pawn's file", "8/8/3k4/8/4P3/8/8/2B1K1n1 w - - 0 1", WHITE, KBPKN, 255 },

  { "KPKP, the pawn cannot win", "4k3/8/8/7p/8/4P3/8/4K3 w - - 0 1", WHITE, KPKP, 0 },
  { "KPKP, the pawn wins in KPK terms", "7k/8/4K3/7p/4P3/8/8/8 w - - 0 1", WHITE, KPKP, 255 },
  { "KPKP, advanced centre pawn is left to the evaluation", "4k3/8/4K3/4P3/8/8/7p/8 w - - 0 1", WHITE, KPKP, 255 },
};

using ScalingFunctionTest = Testing::CachedTableTest<ScaleCase, Material::Table>;

TEST_P(ScalingFunctionTest, FactorMatchesTheRules) {
  const ScaleCase& c = GetParam();
  Game b(c.fen);
  const Material::Entry* e = Material::probe(b.pos, *table);
  const EndgameBase<ScaleFactor>* sf = e->scalingFunction[c.strong];

  // Stops the test here when no function was chosen, since the lines below dereference the
  // pointer.
  ASSERT_NE(sf, nullptr);
  // Many rows expect a factor of 0, so the code is what proves that the intended rule gave it.
  EXPECT_EQ(code_of(sf), c.code);
  // The object carries its own strong side. One stored under the wrong colour would judge the
  // position from the wrong end.
  EXPECT_EQ(sf->strongSide, c.strong);
  EXPECT_EQ(int((*sf)(b.pos)), c.factor);
}

TEST_P(ScalingFunctionTest, ColourFlipKeepsTheFactor) {
  const ScaleCase& c = GetParam();
  Game f(c.fen);
  f.pos.flip();
  const Material::Entry* e = Material::probe(f.pos, *table);
  // After the flip the strong side is the other colour: a row marked BLACK is read from the WHITE
  // slot here. The factor is not relative to the side to move and stays as it is.
  const EndgameBase<ScaleFactor>* sf = e->scalingFunction[~c.strong];

  ASSERT_NE(sf, nullptr);
  EXPECT_EQ(code_of(sf), c.code);
  EXPECT_EQ(int((*sf)(f.pos)), c.factor);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScalingFunctionTest, ::testing::ValuesIn(ScaleCases));

// Pairs the material string that sets up a position with the code expected under its key.
struct Registration { const char* code; EndgameCode e; };

// KXK, KBPsK, KQKRPs, KPsK and KPKP, which code_of also knows, are not listed. The map sizes
// checked below hold only if the maps leave them out too. A newly registered ending needs a row
// here and a new count there.
const Registration Registered[] = {
  { "KPK", KPK }, { "KNNK", KNNK }, { "KBNK", KBNK }, { "KRKP", KRKP }, { "KRKB", KRKB },
  { "KRKN", KRKN }, { "KQKP", KQKP }, { "KQKR", KQKR }, { "KNNKP", KNNKP },
  { "KRPKR", KRPKR }, { "KRPKB", KRPKB }, { "KBPKB", KBPKB }, { "KBPKN", KBPKN },
  { "KBPPKB", KBPPKB }, { "KRPPKRP", KRPPKRP },
};

// Every code is stored twice, under the material key of each strong colour.
TEST(Endgame, EveryCodeIsRegisteredForBothColours) {
  for (const Registration& r : Registered)
      for (Color c : { WHITE, BLACK })
      {
          // Declared before the position, which is set up with a pointer to it, and fresh for each
          // colour.
          StateInfo st;
          Position pos;
          pos.set(r.code, c, &st);
          Key key = pos.material_key();

          // Codes below SCALING_FUNCTIONS are evaluation functions and live in the Value map, the
          // others in the ScaleFactor map. A key that finds nothing yields the marker code, which
          // matches no row.
          EndgameCode found = r.e < SCALING_FUNCTIONS ? code_of(Endgames::probe<Value>(key))
                                                      : code_of(Endgames::probe<ScaleFactor>(key));
          EXPECT_EQ(found, r.e) << r.code << " colour " << c;

          // The code tells only the type of the function. Two objects registered under each
          // other's colour would pass the check above and fail this one.
          Color strong = r.e < SCALING_FUNCTIONS ? Endgames::probe<Value>(key)->strongSide
                                                 : Endgames::probe<ScaleFactor>(key)->strongSide;
          EXPECT_EQ(strong, c) << r.code;

          // The key is not in the other map
          if (r.e < SCALING_FUNCTIONS)
              EXPECT_EQ(Endgames::probe<ScaleFactor>(key), nullptr);
          else
              EXPECT_EQ(Endgames::probe<Value>(key), nullptr);
      }

  // Nine evaluation and six scaling codes for two colours give 18 and 12 keys. Since the loop
  // looks up each of them, a larger size means an entry that the list does not know.
  EXPECT_EQ(Endgames::map<Value>().size(), 2u * 9);
  EXPECT_EQ(Endgames::map<ScaleFactor>().size(), 2u * 6);
}

// These strings are single instances of functions that cover a family of material, such as KRK and
// KQK for KXK. The tables above show that material entries still find those functions, so they
// must be chosen by other means than a key in these maps.
TEST(Endgame, GenericFunctionsAreNotRegistered) {
  for (const char* code : { "KRK", "KQK", "KBPK", "KQKRP", "KPPK" })
      for (Color c : { WHITE, BLACK })
      {
          StateInfo st;
          Position pos;
          pos.set(code, c, &st);
          EXPECT_EQ(Endgames::probe<Value>(pos.material_key()), nullptr) << code;
          EXPECT_EQ(Endgames::probe<ScaleFactor>(pos.material_key()), nullptr) << code;
      }
}

// The KPK evaluation against the tablebase oracle of the shared test data:
// a win for the side to move (cursed wins included, the bitbase knows no
// fifty-move rule) is a positive value, a draw zero, a loss negative.
TEST(Endgame, KPKAgreesWithTheTablebaseOracle) {
  auto known = TablebaseTest::known_positions();
  // Without this stop, missing data would leave the loop with nothing to compare.
  ASSERT_EQ(known.size(), 100u) << "missing shared test data";

  auto table = std::make_unique<Material::Table>();
  int checked = 0;

  for (const auto& [fen, wdl, dtz] : known)
  {
      (void)dtz;
      Game b(fen);
      const Material::Entry* e = Material::probe(b.pos, *table);
      // Selects by the function in use and not by counting pieces. An entry without an evaluation
      // function gives the marker code and is skipped before evaluate is called.
      if (code_of(e->evaluationFunction) != KPK)
          continue;

      int v = e->evaluate(b.pos);
      // Only signs are compared, because the oracle knows the outcome and not the engine's value.
      // Both sides of the comparison are seen from the side to move.
      EXPECT_EQ(v > 0, wdl > 0) << fen;
      EXPECT_EQ(v == 0, wdl == 0) << fen;
      EXPECT_EQ(v < 0, wdl < 0) << fen;
      ++checked;
  }
  // Guards against a loop that skips everything and passes. The count belongs to the shared data,
  // so adding or removing KPK positions there changes it.
  EXPECT_EQ(checked, 2);
}

} // namespace
