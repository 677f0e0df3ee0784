#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "eval_support.h"
#include "material.h"
#include "pawns.h"
#include "timeman.h"

using namespace Vantrel;
using namespace EvalTest;
using Eval::Trace::score;

namespace {

constexpr int Tempo = 28;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream is(text);
  for (std::string line; std::getline(is, line); )
      lines.push_back(line);
  return lines;
}

// Game phase from the bare material, written out here from its definition
int phase_of(const Position& pos) {
  int npm = std::clamp(int(pos.non_pawn_material()), 3915, 15258);
  return (npm - 3915) * 128 / (15258 - 3915);
}

std::string trace_of(const std::string& fen, bool chess960 = false) {
  TestPosition tp(fen, chess960);
  return Eval::trace(tp.pos, eval_caches(), inputs());
}

const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// A few middlegame and endgame positions of all kinds for the property checks
const char* SamplePositions[] = {
  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
  "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
  "2r2rk1/1bqnbppp/p2ppn2/1p6/3NP3/1BN1BP2/PPPQ2PP/2KR3R b - - 3 13",
  "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
  "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  "6k1/6pp/1P6/4n3/8/8/6PP/4R1K1 w - - 0 1",
  "8/5pk1/6p1/3B4/1b6/6P1/5PK1/8 b - - 0 40",
  "3r2k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 30",
  "r1b2rk1/2q1b1pp/p2ppn2/1p6/3QP3/1BN1B3/PPP3PP/R4RK1 w - - 0 14",
  "4k3/8/8/3q4/8/8/8/3QK3 b - - 0 1",
  "8/8/1k6/8/8/8/6PP/6K1 w - - 0 1",
};

} // namespace


// The worked formatting example: 104 units is half a pawn, right-aligned in
// a field of five.
TEST(EvalTrace, CellFormatting) {
  struct { int mg, eg; const char* text; } cases[] = {
    {  104,  -104, " 0.50 -0.50" },
    {    0,     0, " 0.00  0.00" },
    { 2080,   208, "10.00  1.00" },
    {  -52,  1560, "-0.25  7.50" },
    { 20800,    1, "100.00  0.00" }, // wider values simply overflow the field
  };
  for (auto c : cases)
      EXPECT_EQ(Eval::Trace::cell(make_score(c.mg, c.eg)), c.text) << c.mg << " " << c.eg;
}

TEST(EvalTrace, InCheckHasNoEvaluation) {
  for (const char* fen : { "4k3/8/8/8/8/8/4q3/4K3 w - - 0 1",
                           "rnbqkbnr/ppppp2p/5p2/6pQ/4P3/8/PPPP1PPP/RNB1KBNR b KQkq - 1 3" })
      EXPECT_EQ(trace_of(fen), "Final evaluation: none (in check)") << fen;
}

TEST(EvalTrace, LayoutOfTheTable) {
  const Eval::Inputs in = inputs();
  TestPosition tp("r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8");
  const std::string text = Eval::trace(tp.pos, eval_caches(), in);
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 22u) << text;

  EXPECT_EQ(lines[0], "     Term    |    White    |    Black    |    Total   ");
  EXPECT_EQ(lines[1], "             |   MG    EG  |   MG    EG  |   MG    EG ");
  EXPECT_EQ(lines[2], " ------------+-------------+-------------+------------");
  EXPECT_EQ(lines[16], lines[2]);

  const char* labels[] = {
    "    Material | ", "   Imbalance | ", "       Pawns | ", "     Knights | ",
    "     Bishops | ", "       Rooks | ", "      Queens | ", "    Mobility | ",
    " King safety | ", "     Threats | ", "      Passed | ", "       Space | ",
    "    Winnable | " };
  for (int i = 0; i < 13; ++i)
      EXPECT_EQ(lines[3 + i].rfind(labels[i], 0), 0u) << lines[3 + i];
  EXPECT_EQ(lines[17].rfind("       Total | ", 0), 0u) << lines[17];

  // Rows without a colour split show dashes; the others show both columns
  // and their difference.
  for (int i : { 3, 4, 15, 17 })
      EXPECT_EQ(lines[i].substr(15, 28), " ----  ---- |  ----  ---- | ") << lines[i];

  const Score knightsW = score(KNIGHT, WHITE), knightsB = score(KNIGHT, BLACK);
  EXPECT_EQ(lines[6], "     Knights | " + Eval::Trace::cell(knightsW) + " | "
                      + Eval::Trace::cell(knightsB) + " | "
                      + Eval::Trace::cell(knightsW - knightsB));

  EXPECT_EQ(lines[18], "");
  EXPECT_EQ(lines[19].rfind("Classical evaluation: ", 0), 0u);
  EXPECT_EQ(lines[20], "");
  EXPECT_EQ(lines[21].rfind("Final evaluation:     ", 0), 0u);

  // The printed values are White's view of classical() and evaluate()
  std::ostringstream classical, final;
  classical.setf(std::ios::fixed), classical.precision(2);
  final.setf(std::ios::fixed), final.precision(2);
  classical << "Classical evaluation: " << int(Eval::classical(tp.pos, eval_caches(), in)) / 208.0 << " (white side)";
  final << "Final evaluation:     " << int(Eval::evaluate(tp.pos, eval_caches(), in)) / 208.0 << " (white side)";
  EXPECT_EQ(lines[19], classical.str());
  EXPECT_EQ(lines[21], final.str());
  EXPECT_EQ(text.back(), '\n');
}


// Terms derived by hand from the tables for a small middlegame position:
//   White Kg1 Re1 pawns b6 g2 h2, Black Kg8 Ne5 pawns g7 h7, White to move.
TEST(EvalTrace, HandDerivedTerms) {
  const Eval::Inputs in = inputs();
  TestPosition tp("6k1/6pp/1P6/4n3/8/8/6PP/4R1K1 w - - 0 1");
  Eval::trace(tp.pos, eval_caches(), in);

  // Mobility. Re1 reaches e2-e5, d1-a1, f1 and g1; g1 holds our king, so 9
  // squares: (41, 139). Ne5 reaches c4 c6 d3 d7 f7 g4 g6 but not f3, which
  // the g2 pawn guards: 7 squares, (28, 21).
  EXPECT_EQ(score(Eval::Trace::MOBILITY, WHITE), make_score(41, 139));
  EXPECT_EQ(score(Eval::Trace::MOBILITY, BLACK), make_score(28, 21));

  // The rook stands on a file without pawns and away from the king ring.
  EXPECT_EQ(score(ROOK, WHITE), make_score(47, 26));

  // The knight is no outpost and reaches none; three squares from its king.
  EXPECT_EQ(score(KNIGHT, BLACK), make_score(-3 * 8, -3 * 9));

  // Threats by White: the rook attacks the undefended knight, ThreatByRook
  // (37, 68) plus HangingPiece (69, 36); f3 is attacked by both sides and not
  // held by a black pawn, RestrictedSquare (7, 7). Black threatens nothing:
  // f3 is strongly protected by the g2 pawn.
  EXPECT_EQ(score(Eval::Trace::THREAT, WHITE), make_score(37 + 69 + 7, 68 + 36 + 7));
  EXPECT_EQ(score(Eval::Trace::THREAT, BLACK), SCORE_ZERO);

  // Passed pawn b6, relative rank index 5, weight w = 5 * 5 - 13 = 12.
  //   PassedRank (170, 174)
  //   king proximity to b7: (min(5,5) * 19 / 4 - min(6,5) * 2) * 12 = 13 * 12 = 156
  //   our king to b8: - min(7,5) * 12 = -60
  //   nothing in front is attacked or occupied by Black: k = 36, b8 and b7
  //   unattacked by White, so no extras: + (432, 432)
  //   b-file, one file from the edge: - (11, 8)
  EXPECT_EQ(score(Eval::Trace::PASSED, WHITE),
            make_score(170 + 432 - 11, 174 + 156 - 60 + 432 - 8));
  EXPECT_EQ(score(Eval::Trace::PASSED, BLACK), SCORE_ZERO);

  // Too little material for space
  EXPECT_EQ(score(Eval::Trace::SPACE, WHITE), SCORE_ZERO);
  EXPECT_EQ(score(Eval::Trace::SPACE, BLACK), SCORE_ZERO);

  // King safety: no danger worth counting on either side, so the shelter and
  // two enemy attacks on the king's flank in its camp (f3 g4 for White, e4
  // e5 for Black), KingFlankAttack (8, 0) each.
  Pawns::Entry* pe = Pawns::probe(tp.pos, eval_caches().pawns);
  EXPECT_EQ(score(KING, WHITE), pe->king_safety<WHITE>(tp.pos) - make_score(16, 0));
  EXPECT_EQ(score(KING, BLACK), pe->king_safety<BLACK>(tp.pos) - make_score(16, 0));
}

// King danger by hand: White Kg1 pawns f2 g2 h2 against Black Kb8 Qd4.
TEST(EvalTrace, HandDerivedKingDanger) {
  const Eval::Inputs in = inputs();
  TestPosition tp("1k6/8/8/8/3q4/8/5PPP/6K1 w - - 0 1");
  Eval::trace(tp.pos, eval_caches(), in);

  // The queen reaches 26 squares; e3 is guarded by the f2 pawn: 25, (114, 185)
  EXPECT_EQ(score(Eval::Trace::MOBILITY, BLACK), make_score(114, 185));
  EXPECT_EQ(score(Eval::Trace::MOBILITY, WHITE), SCORE_ZERO);

  //   safe queen checks on d1 and a1 (more than one)      1132
  //   one attacker of weight 10 on the ring (f2)            10
  //   ring squares weak: f2, guarded by the king only  183 x 1
  //   blockers for the king: the pinned f2 pawn         98 x 1
  //   queen attacks next to the king: f2                69 x 1
  //   flank attacks e3 f2 e4 f4 g4 h4 e5: 3 x 7 x 7 / 8     18
  //   mobility difference (midgame)                        114
  //   flank defence f1 h1 f2 g2 h2 e3 f3 g3 h3:        -4 x 9
  //   constant                                              37
  //   minus 6/8 of the shelter's midgame value
  Pawns::Entry* pe = Pawns::probe(tp.pos, eval_caches().pawns);
  const Score shelter = pe->king_safety<WHITE>(tp.pos);
  const int danger = 1132 + 10 + 183 + 98 + 69 + 18 + 114 - 36 + 37
                   - 6 * int(mg_value(shelter)) / 8;
  ASSERT_GT(danger, 100);
  EXPECT_EQ(score(KING, WHITE), shelter - make_score(danger * danger / 4096, danger / 16)
                                        - make_score(8 * 7, 0));
}

// Passed pawns by hand: White Kg1 Rd8 pawns b7 e3 against Black Kh4 Nh6.
TEST(EvalTrace, HandDerivedPassersOnSeventhAndThirdRank) {
  const Eval::Inputs in = inputs();
  TestPosition tp("3R4/1P6/7n/8/7k/4P3/8/6K1 w - - 0 1");
  Eval::trace(tp.pos, eval_caches(), in);

  // b7: relative rank index 6, w = 17, blockSq b8 is the promotion square.
  //   PassedRank (278, 262)
  //   kings to b8: (min(6,5) * 19 / 4 - min(7,5) * 2) * 17 = 221; nothing
  //   two squares ahead on the seventh rank
  //   a8 b8 c8 free of Black: k = 42 as the rook attacks b8, + 5 as that is
  //   also the block square: (47 * 17, 47 * 17)
  //   one file from the edge: - (11, 8)
  // e3: relative rank index 2, only PassedRank (16, 32) and three files from
  // the edge, - (33, 24).
  EXPECT_EQ(score(Eval::Trace::PASSED, WHITE),
            make_score(278 + 799 - 11 + 16 - 33, 262 + 221 + 799 - 8 + 32 - 24));
}

// Mobility of the start position, by hand: each knight reaches two squares,
// each bishop none (only its own low pawns), each rook one (its own knight),
// the queen one (its bishop).
TEST(EvalTrace, StartPositionMobility) {
  const Eval::Inputs in = inputs();
  TestPosition tp(StartFen);
  Eval::trace(tp.pos, eval_caches(), in);
  const Score expected = make_score(2 * -12 + 2 * -47 + 2 * -24 - 16,
                                    2 * -31 + 2 * -59 + 2 * -15 - 29);
  EXPECT_EQ(score(Eval::Trace::MOBILITY, WHITE), expected);
  EXPECT_EQ(score(Eval::Trace::MOBILITY, BLACK), expected);
}

// Space after 1.e4, by hand. White: c3 d3 e3 f3 c4 d4 f4 and e2 are safe (8),
// e2 and e3 lie behind the e4 pawn and are not attacked (+2); weight is 16
// pieces - 3 = 13, so 13 * 13 * 10 / 16 = 105. Black: c6 d6 e6 f6 c5 e5 are
// safe (d5, f5 are attacked by e4), nothing behind: 13 * 13 * 6 / 16 = 63.
TEST(EvalTrace, SpaceAfterKingPawnOpening) {
  const Eval::Inputs in = inputs();
  TestPosition tp("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  Eval::trace(tp.pos, eval_caches(), in);
  EXPECT_EQ(score(Eval::Trace::SPACE, WHITE), make_score(105, 0));
  EXPECT_EQ(score(Eval::Trace::SPACE, BLACK), make_score(63, 0));
}

// Only the bishop seeing both d4 and e5 on its pawn-only diagonal gets the
// long-diagonal bonus; every other bishop term is the same in both positions.
TEST(EvalTrace, LongDiagonalNeedsTwoCentreSquares) {
  const Eval::Inputs in = inputs();
  TestPosition seesD4("7k/8/8/8/3p4/8/1B6/6K1 w - - 0 1");
  Eval::trace(seesD4.pos, eval_caches(), in);
  const Score one = score(BISHOP, WHITE);

  TestPosition seesD4E5("7k/8/8/4p3/8/8/1B6/6K1 w - - 0 1");
  Eval::trace(seesD4E5.pos, eval_caches(), in);
  const Score two = score(BISHOP, WHITE);

  EXPECT_EQ(two - one, make_score(45, 0));
}


// The fifty-move damping of the final step, and the clamp out of the
// tablebase range.
TEST(EvalArithmetic, DampAndClamp) {
  struct { int v, rule50, expected; } cases[] = {
    {   100,   0,    100 },
    {   100,  50,     50 },
    {   101,  50,     50 }, // truncation toward zero
    {  -101,  50,    -50 },
    {   777, 100,      0 },
    {   777, 150,      0 }, // a counter past 100 must not flip the sign
    { -31000, 9999,    0 },
    {  -999,  99,     -9 },
    { 31507,   0,  31507 },
    { 31508,   0,  31507 },
    { 40000,  10,  31507 }, // 36000 after damping, still clamped
    {-31508,   0, -31507 },
    {-32000,   0, -31507 },
  };
  for (auto c : cases)
      EXPECT_EQ(Eval::damp_and_clamp(Value(c.v), c.rule50), c.expected) << c.v << " r" << c.rule50;
}

// The classical value is the blend of the Total row, rounded toward zero to
// a multiple of 16, turned to the side to move and given the tempo. Checked
// where the scale factor is normal, so that the Total row is exact.
TEST(EvalArithmetic, BlendRoundingAndTempo) {
  const Eval::Inputs in = inputs(ZONE_BALANCED); // no damping inside, whatever the fifty-move counter
  int checked = 0, negativeOffGrain = 0;
  for (const char* fen : SamplePositions)
  {
      TestPosition tp(fen);
      if (Material::probe(tp.pos, eval_caches().material)->specialized_eval_exists())
          continue;
      Eval::trace(tp.pos, eval_caches(), in);
      const Value v = Eval::classical(tp.pos, eval_caches(), in);

      // Whatever the scale factor, the tempo sits on top of a multiple of 16
      EXPECT_EQ((v - Tempo) % 16, 0) << fen;

      if (Eval::Trace::scale_factor() != SCALE_FACTOR_NORMAL)
          continue;

      const Score total = score(Eval::Trace::TOTAL, WHITE);
      const int phase = phase_of(tp.pos);
      const int blend = (mg_value(total) * phase + eg_value(total) * (128 - phase)) / 128;
      const int rounded = blend / 16 * 16;
      negativeOffGrain += blend < 0 && blend % 16 != 0;
      EXPECT_EQ(v, (tp.pos.side_to_move() == WHITE ? rounded : -rounded) + Tempo) << fen;
      ++checked;
  }
  EXPECT_GE(checked, 3);
  // Negative blends off the grain show the rounding goes toward zero (-23
  // becomes -16, not -32)
  EXPECT_GE(negativeOffGrain, 1);
}

// Fifty-move damping end to end: once in the classical evaluation (unless the
// zone is balanced) and once more in evaluate().
TEST(EvalArithmetic, FiftyMoveDamping) {
  const std::string base = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - ";
  TestPosition fresh(base + "0 8"), half(base + "50 33"), full(base + "100 58"),
               beyond(base + "150 83");

  for (StyleZone z : { ZONE_NONE, ZONE_DEFEND, ZONE_BALANCED, ZONE_ATTACK, ZONE_BALANCED_ATTACK })
  {
      const Eval::Inputs in = inputs(z);
      const int v0 = Eval::classical(fresh.pos, eval_caches(), in);
      const int inner50 = z == ZONE_BALANCED ? v0 : v0 * 50 / 100;
      EXPECT_EQ(Eval::classical(half.pos, eval_caches(), in), inner50) << "zone " << z;
      EXPECT_EQ(Eval::evaluate(half.pos, eval_caches(), in), inner50 * 50 / 100) << "zone " << z;
      EXPECT_EQ(Eval::evaluate(full.pos, eval_caches(), in), 0) << "zone " << z;
      EXPECT_EQ(Eval::evaluate(beyond.pos, eval_caches(), in), 0) << "zone " << z;
      EXPECT_EQ(Eval::classical(beyond.pos, eval_caches(), in), z == ZONE_BALANCED ? v0 : 0) << "zone " << z;
      EXPECT_EQ(Eval::evaluate(fresh.pos, eval_caches(), in), v0) << "zone " << z;
  }
}


// Scale factors chosen by winnable() when the material has no opinion.
TEST(EvalScaleFactor, DrawishMaterial) {
  const Eval::Inputs in = inputs();
  struct { const char* fen; int sf; const char* why; } cases[] = {
    // Opposite bishops alone: 18 + 4 per passer of the strong side, -4 more
    // when all pawns stand on one half (applied once)
    { "4k3/1b6/8/2P5/1P6/P7/3B4/4K3 w - - 0 1", 18 + 4 * 3 - 4, "three passers, one half" },
    { "4k3/1b6/8/8/1P5P/P7/3B4/4K3 w - - 0 1", 18 + 4 * 3, "three passers, both halves" },
    { "4k3/1b6/8/7p/1P5P/P7/3B4/4K3 w - - 0 1", 18 + 4 * 2, "h-pawn blocked, not passed" },
    // Opposite bishops with rooks: 22 + 3 per piece of the strong side
    { "r3k3/1b6/8/2P5/1P6/P7/3B4/R3K3 w - - 0 1", 22 + 3 * 6 - 4, "with rooks, one half" },
    // Pawn ending on one flank: 36 + 7 per pawn, then -4 twice
    { "6k1/6pp/8/8/8/8/5PPP/6K1 w - - 0 1", 36 + 21 - 4 - 4, "pawn ending, one flank" },
    { "6k1/p5pp/8/8/8/8/P4PPP/6K1 w - - 0 1", 36 + 28, "pawn ending, both flanks" },
    // A single queen: 37 + 3 per minor of the side without it
    { "1n2k3/pppp4/8/8/8/8/PPPP4/3QK3 w - - 0 1", 37 + 3 - 4, "lone queen against a knight" },
    // A rook ending on one half with the defender's king by its pawns: 36 - 4
    { "3r2k1/5pp1/8/8/8/8/5PPP/3R2K1 w - - 0 1", 36 - 4, "rook ending" },
  };
  for (auto c : cases)
  {
      TestPosition tp(c.fen);
      Eval::trace(tp.pos, eval_caches(), in);
      EXPECT_EQ(Eval::Trace::scale_factor(), c.sf) << c.why << ": " << c.fen;
  }
}

// A factor from the material entry other than normal is used as it is: a
// knight against a pawn cannot win, so the endgame half vanishes.
TEST(EvalScaleFactor, MaterialFactorIsFinal) {
  const Eval::Inputs in = inputs();
  TestPosition tp("4k3/8/8/8/8/3p4/8/1N2K3 w - - 0 1");
  Eval::trace(tp.pos, eval_caches(), in);
  EXPECT_EQ(Eval::Trace::scale_factor(), 0);
  EXPECT_EQ(eg_value(score(Eval::Trace::TOTAL, WHITE)), 0);
}


// A known endgame answers alone: no tempo, no grain, no damping.
TEST(EvalDispatch, EndgameFunctionReplacesEverything) {
  const Eval::Inputs in = inputs();
  TestPosition tp("8/8/8/4k3/8/8/8/R3K3 w - - 0 1");
  const Material::Entry* me = Material::probe(tp.pos, eval_caches().material);
  ASSERT_TRUE(me->specialized_eval_exists());
  EXPECT_EQ(Eval::classical(tp.pos, eval_caches(), in), me->evaluate(tp.pos));
}

TEST(EvalDispatch, FixFrcCorneredBishops) {
  struct { const char* fen; int expected; } cases[] = {
    { "4k3/8/8/8/8/8/1P6/B3K3 w - - 0 1",     -150 },
    { "4k3/8/8/8/8/1N6/1P6/B3K3 w - - 0 1",   -200 }, // the pawn cannot move
    { "4k3/8/8/8/8/8/1P6/B3K3 b - - 0 1",      150 }, // side to move's view
    { "4k2b/6p1/6p1/8/8/8/8/4K3 w - - 0 1",    200 },
    { "b3k3/1p6/8/8/8/8/1P6/B3K3 w - - 0 1",     0 }, // both sides
    { "4k3/8/8/8/8/8/2P5/B3K3 w - - 0 1",        0 }, // no pawn in front
    { "4k3/8/8/8/8/8/6p1/4K2B w - - 0 1",        0 }, // an enemy pawn
    { "4k3/8/8/8/8/6P1/6P1/4K2B w - - 0 1",   -200 },
  };
  for (auto c : cases)
  {
      TestPosition tp(c.fen, true);
      EXPECT_EQ(Eval::fix_FRC(tp.pos), c.expected) << c.fen;
  }
}

namespace {
Value network_1024(const Position&, Eval::NNUE::AccumulatorCache*) { return Value(1024); }
Value network_zero(const Position&, Eval::NNUE::AccumulatorCache*) { return VALUE_ZERO; }
}

// The network is trusted where the placement is balanced, never on nearly
// bare boards, and gets a second chance where the classical value is close.
TEST(EvalDispatch, HybridChoice) {
  Eval::Inputs in = inputs();
  in.tempo = 28;

  // Start position: psqEg is 0, so the network; 1805 / 1024 scale plus tempo
  TestPosition start(StartFen);
  EXPECT_EQ(Eval::hybrid_evaluate(start.pos, network_1024, eval_caches(), in), 28 + 1805);
  Eval::Inputs tempo20 = in;
  tempo20.tempo = 20;
  EXPECT_EQ(Eval::hybrid_evaluate(start.pos, network_zero, eval_caches(), tempo20), 20);

  // A lone bishop, or little material and fewer than two pawns: classical
  for (const char* fen : { "4k3/8/8/8/8/8/8/2B1K3 w - - 0 1",
                           "4k3/8/8/8/8/8/4P3/2R1K3 w - - 0 1" })
  {
      TestPosition tp(fen);
      EXPECT_EQ(Eval::hybrid_evaluate(tp.pos, network_1024, eval_caches(), in), Eval::classical(tp.pos, eval_caches(), in)) << fen;
  }

  // A queen up: the placement is far from balance and the classical value is
  // large, so it stands.
  TestPosition queenUp("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  const Value v = Eval::classical(queenUp.pos, eval_caches(), in);
  ASSERT_GE(16 * std::abs(v), 176 * 16);
  EXPECT_EQ(Eval::hybrid_evaluate(queenUp.pos, network_1024, eval_caches(), in), v);

  // Chess960 adds the cornered-bishop correction to the network value. Six
  // pawns (6 x 28 = 168) and two knights and two bishops (28 x 3212 / 1024 =
  // 87) scale the network's 1024 to 168 + 87 + 903 = 1158; White's bishop
  // on a1 behind its b2 pawn costs 150.
  TestPosition frc("1nb3k1/1ppp4/8/8/8/8/1PPP4/BN4K1 w - - 0 1", true);
  const int npm = frc.pos.non_pawn_material();
  ASSERT_EQ(npm, 3212);
  ASSERT_LE(16 * std::abs(eg_value(frc.pos.psq_score())), (npm / 64 + 682) * 16);
  EXPECT_EQ(Eval::hybrid_evaluate(frc.pos, network_1024, eval_caches(), in), 28 + 1158 - 150);
}


// The first lazy exit skips the piece terms only in the balanced zone or when
// the search allows it; the trace considers the zone alone.
TEST(EvalLazy, FirstExit) {
  // A queen and a rook up, no bishops (the balanced zone also drops the
  // bishop-on-king-ring bonus)
  TestPosition tp("1n2k1n1/pppppppp/8/8/8/8/PPPPPPPP/RNQ1KQNR w - - 0 1");
  Eval::trace(tp.pos, eval_caches(), inputs(ZONE_BALANCED));
  EXPECT_EQ(score(Eval::Trace::MOBILITY, WHITE), SCORE_ZERO);
  EXPECT_EQ(score(KING, WHITE), SCORE_ZERO);
  const Value balanced = Eval::classical(tp.pos, eval_caches(), inputs(ZONE_BALANCED));

  Eval::Inputs in = inputs();
  Eval::trace(tp.pos, eval_caches(), in);
  EXPECT_NE(score(Eval::Trace::MOBILITY, WHITE), SCORE_ZERO);

  in.lazyAllowed = true;
  EXPECT_EQ(Eval::classical(tp.pos, eval_caches(), in), balanced);
  Eval::trace(tp.pos, eval_caches(), in);
  EXPECT_NE(score(Eval::Trace::MOBILITY, WHITE), SCORE_ZERO);
  in.lazyAllowed = false;
  EXPECT_NE(Eval::classical(tp.pos, eval_caches(), in), balanced);
}


// The strength switches drop whole groups of terms.
TEST(EvalSwitches, PawnsSwitchDropsPieceTerms) {
  const Eval::Inputs in = inputs();
  TestPosition tp("r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8");
  const Value full = Eval::classical(tp.pos, eval_caches(), in);
  {
      const Eval::Inputs off = inputs(ZONE_NONE, { false, true, true });
      Eval::trace(tp.pos, eval_caches(), off);
      for (PieceType pt : { KNIGHT, BISHOP, ROOK, QUEEN })
          for (Color c : { WHITE, BLACK })
              EXPECT_EQ(score(pt, c), SCORE_ZERO) << pt;
      EXPECT_EQ(score(Eval::Trace::MOBILITY, WHITE), SCORE_ZERO);
      EXPECT_EQ(score(Eval::Trace::PASSED, WHITE), SCORE_ZERO);
      // The pawn row is still recorded, though not added
      EXPECT_NE(score(PAWN, WHITE), SCORE_ZERO);
      EXPECT_NE(Eval::classical(tp.pos, eval_caches(), off), full);
  }
  EXPECT_EQ(Eval::classical(tp.pos, eval_caches(), in), full);
}

// With the winnable correction off, the Total row's midgame is the plain sum
// of the terms, so switching the imbalance off moves it by exactly the
// imbalance.
TEST(EvalSwitches, ImbalanceSwitch) {
  TestPosition tp("r1b2rk1/2q1b1pp/p2ppn2/1p6/3QP3/1BN1B3/PPP3PP/R4RK1 w - - 0 14");

  Eval::trace(tp.pos, eval_caches(), inputs(ZONE_NONE, { true, false, true }));
  const Score withImbalance = score(Eval::Trace::TOTAL, WHITE);
  const Score imbalance = score(Eval::Trace::IMBALANCE, WHITE);

  Eval::trace(tp.pos, eval_caches(), inputs(ZONE_NONE, { true, false, false }));
  EXPECT_EQ(mg_value(withImbalance) - mg_value(score(Eval::Trace::TOTAL, WHITE)),
            mg_value(imbalance));
  // Recorded whatever the switch says
  EXPECT_EQ(score(Eval::Trace::IMBALANCE, WHITE), imbalance);
}

TEST(EvalSwitches, WinnableSwitchPassesScoreUnchanged) {
  TestPosition tp("8/5pk1/6p1/3B4/1b6/6P1/5PK1/8 b - - 0 40");
  Eval::trace(tp.pos, eval_caches(), inputs(ZONE_NONE, { true, false, true }));
  const Score winnable = score(Eval::Trace::WINNABLE, WHITE);
  const Score total = score(Eval::Trace::TOTAL, WHITE);
  // Nothing was added to the midgame half; u is still recorded
  int sumMg = mg_value(score(Eval::Trace::MATERIAL, WHITE)) + mg_value(score(Eval::Trace::IMBALANCE, WHITE));
  for (int t : { int(PAWN), int(KNIGHT), int(BISHOP), int(ROOK), int(QUEEN), int(KING),
                 int(Eval::Trace::MOBILITY), int(Eval::Trace::THREAT),
                 int(Eval::Trace::PASSED), int(Eval::Trace::SPACE) })
      sumMg += mg_value(score(t, WHITE)) - mg_value(score(t, BLACK));
  EXPECT_EQ(mg_value(total), sumMg);
  EXPECT_LE(mg_value(winnable) * (mg_value(total) > 0 ? 1 : -1), 0);
}

// Each group of terms goes off below its own rating
TEST(EvalSwitches, EloThresholds) {
  struct { int elo; bool pawns, winnable, imbalances; } cases[] = {
    { 1350, false, false, false }, { 1999, false, false, false }, { 2000, true, false, false },
    { 2199, true, false, false },  { 2200, true, true, false },   { 2399, true, true, false },
    { 2400, true, true, true },    { 2850, true, true, true },
  };
  for (auto c : cases)
  {
      const Eval::TermSwitches s = Eval::term_switches(c.elo);
      EXPECT_EQ(s.pawns, c.pawns) << c.elo;
      EXPECT_EQ(s.winnable, c.winnable) << c.elo;
      EXPECT_EQ(s.imbalances, c.imbalances) << c.elo;
  }
}

// The inputs are all the evaluation reads besides the position: the time
// manager's tempo changes nothing.
TEST(EvalDispatch, NothingButTheInputs) {
  TestPosition tp("r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 30 20");
  const Eval::Inputs in = inputs();
  const Value v = Eval::evaluate(tp.pos, eval_caches(), in);
  ASSERT_NE(v, Eval::evaluate(tp.pos, eval_caches(), inputs(ZONE_BALANCED)));

  const int tempo = Time.evalTempo;
  Time.evalTempo = 30;
  EXPECT_EQ(Eval::evaluate(tp.pos, eval_caches(), in), v);
  Time.evalTempo = tempo;
}
