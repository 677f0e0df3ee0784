// Network inference on real positions: the incrementally updated accumulator
// against a fresh computation, the refresh rule and the evaluation formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "evaluate.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "network/evaluate_nnue.h"
#include "network/nnue_feature_transformer.h"
#include "network/nnue_layers.h"
#include "nnue_test_util.h"

using namespace Vantrel;
using namespace Vantrel::Eval::NNUE;

namespace {

// The evaluation written straight from its definition, with wide integers,
// sharing nothing with the engine's code but the parameter blocks.
int reference_evaluate(const Position& pos) {

  const FeatureTransformer& ft = *featureTransformer;
  int acc[COLOR_NB][512];
  int64_t psqt[COLOR_NB][8] = {};

  for (Color p : { WHITE, BLACK })
  {
      auto orient = [p](int s) { return p == WHITE ? s : s ^ 56; };
      const int ksq = orient(lsb(pos.pieces(p, KING)));
      for (int j = 0; j < 512; ++j)
          acc[p][j] = ft.biases[j];
      for (int s = 0; s < 64; ++s)
      {
          Piece pc = pos.piece_on(Square(s));
          if (pc == NO_PIECE)
              continue;
          const int kind = type_of(pc) == KING ? 640 : (type_of(pc) - 1) * 128 + (color_of(pc) == p ? 0 : 64);
          const int index = ksq * 704 + orient(s) + kind;
          for (int j = 0; j < 512; ++j)
              acc[p][j] += ft.weights[index][j];
          for (int b = 0; b < 8; ++b)
              psqt[p][b] += ft.psqtWeights[index][b];
      }
      // The accumulation is kept in 16 bits
      for (int j = 0; j < 512; ++j)
          acc[p][j] = int16_t(uint16_t(acc[p][j]));
  }

  const Color us = pos.side_to_move();
  const int pieces = popcount(pos.pieces());
  const int b = (pieces - 1) / 4;
  const int64_t ps = (int32_t(psqt[us][b]) - int64_t(int32_t(psqt[~us][b]))) / 2;
  if (ps > 22400 || ps < -22400)
      return int(ps / 16);

  int input[1024];
  for (int j = 0; j < 512; ++j)
  {
      input[j] = std::clamp(acc[us][j], 0, 127);
      input[512 + j] = std::clamp(acc[~us][j], 0, 127);
  }
  const LayerStack& s = network->stack[b];
  int l1[16], l2[32];
  for (int o = 0; o < 16; ++o)
  {
      int64_t sum = s.l1Biases[o];
      for (int i = 0; i < 1024; ++i)
          sum += input[i] * s.l1Weights[o][i];
      l1[o] = int(std::clamp<int64_t>(sum / 64 - (sum < 0 && sum % 64 ? 1 : 0), 0, 127));
  }
  for (int o = 0; o < 32; ++o)
  {
      int64_t sum = s.l2Biases[o];
      for (int i = 0; i < 16; ++i)
          sum += l1[i] * s.l2Weights[o][i];
      l2[o] = int(std::clamp<int64_t>(sum / 64 - (sum < 0 && sum % 64 ? 1 : 0), 0, 127));
  }
  int64_t out = s.outBias;
  for (int i = 0; i < 32; ++i)
      out += l2[i] * s.outWeights[i];
  return int((ps + out) / 16);
}

Value fresh_evaluate(const Position& pos) {
  Position copy;
  StateInfo st;
  copy.set(pos.fen(), pos.is_chess960(), &st);
  return evaluate(copy, nullptr);
}

class NnueEval : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(NnueTest::load_bytes(NnueTest::generated_network(1)));
  }
};

struct MoveStats { int captures = 0, promotions = 0, castlings = 0, enPassants = 0,
                   whiteKing = 0, blackKing = 0, nullMoves = 0, undos = 0, checked = 0; };

// Random games that also take moves back and pass, as the search does; the
// evaluation is checked every `every` plies so that look-backs of several
// states are exercised too.
void random_walk(const std::string& fen, uint64_t seed, int plies, int every, MoveStats& stats) {

  PRNG rng(seed);
  Position pos;
  std::deque<StateInfo> states(1);
  pos.set(fen, false, &states.back());
  std::vector<Move> played; // MOVE_NULL for a pass

  for (int ply = 0; ply < plies; ++ply)
  {
      MoveList<LEGAL> moves(pos);
      const int roll = int(rng.rand<uint64_t>() % 16);

      if (!played.empty() && (moves.size() == 0 || roll == 0))
      {
          Move m = played.back();
          played.pop_back();
          if (m == MOVE_NULL)
              pos.undo_null_move();
          else
              pos.undo_move(m);
          states.pop_back();
          stats.undos++;
      }
      else if (moves.size() == 0)
          break;
      else if (roll == 1 && !pos.checkers())
      {
          states.emplace_back();
          pos.do_null_move(states.back());
          played.push_back(MOVE_NULL);
          stats.nullMoves++;
      }
      else
      {
          // Prefer the moves that change several pieces, so that they occur often
          Move m = moves.begin()[rng.rand<uint64_t>() % moves.size()];
          for (const ExtMove& em : moves)
              if (type_of(em.move) != NORMAL && roll < 8)
                  m = em.move;
          stats.captures += pos.capture(m);
          stats.promotions += type_of(m) == PROMOTION;
          stats.castlings += type_of(m) == CASTLING;
          stats.enPassants += type_of(m) == EN_PASSANT;
          stats.whiteKing += pos.moved_piece(m) == W_KING;
          stats.blackKing += pos.moved_piece(m) == B_KING;
          states.emplace_back();
          pos.do_move(m, states.back());
          played.push_back(m);
      }

      if (ply % every == 0)
      {
          const Value v = evaluate(pos, nullptr);
          ASSERT_EQ(v, fresh_evaluate(pos)) << pos.fen() << " seed " << seed << " ply " << ply;
          ASSERT_EQ(v, reference_evaluate(pos)) << pos.fen();
          stats.checked++;
      }
  }
}

} // namespace

TEST_F(NnueEval, IncrementalUpdatesEqualAFreshComputation) {
  const char* fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
  };
  MoveStats stats;
  uint64_t seed = 1;
  for (const char* fen : fens)
      for (int every : { 1, 3, 7 })
          random_walk(fen, seed++, 120, every, stats);

  // The walks must have met every kind of change
  EXPECT_GT(stats.captures, 0);
  EXPECT_GT(stats.promotions, 0);
  EXPECT_GT(stats.castlings, 0);
  EXPECT_GT(stats.enPassants, 0);
  EXPECT_GT(stats.whiteKing, 0);
  EXPECT_GT(stats.blackKing, 0);
  EXPECT_GT(stats.nullMoves, 0);
  EXPECT_GT(stats.undos, 0);
  EXPECT_GT(stats.checked, 500);
}

// A White king move makes White's perspective start afresh while Black's is
// carried forward from the last computed state, and the other way round.
TEST_F(NnueEval, OwnKingMoveRefreshesOnlyItsPerspective) {
  Position pos;
  std::deque<StateInfo> states(1);
  pos.set("4k3/pppp4/8/8/8/8/4PPPP/4K3 w - - 0 1", false, &states.back());
  evaluate(pos, nullptr);
  EXPECT_EQ(states[0].accumulator.status[WHITE], COMPUTED);
  EXPECT_EQ(states[0].accumulator.status[BLACK], COMPUTED);

  auto play = [&](Square from, Square to) {
      states.emplace_back();
      pos.do_move(make_move(from, to), states.back());
  };
  auto expect_status = [&](size_t i, auto white, auto black) {
      EXPECT_EQ(states[i].accumulator.status[WHITE], white) << "state " << i;
      EXPECT_EQ(states[i].accumulator.status[BLACK], black) << "state " << i;
  };
  play(SQ_E1, SQ_D1); // white king
  play(SQ_A7, SQ_A6); // black pawn
  evaluate(pos, nullptr);
  // White: refreshed at the current state, the king move's state left empty.
  // Black: the king move's state was brought up to date on the way.
  expect_status(1, EMPTY, COMPUTED);
  expect_status(2, COMPUTED, COMPUTED);

  play(SQ_H2, SQ_H3); // white pawn
  play(SQ_E8, SQ_F7); // black king
  play(SQ_G2, SQ_G3); // white pawn
  evaluate(pos, nullptr);
  expect_status(3, COMPUTED, EMPTY);
  expect_status(4, EMPTY, EMPTY);
  expect_status(5, COMPUTED, COMPUTED);
  EXPECT_EQ(evaluate(pos, nullptr), fresh_evaluate(pos));
}

// The look-back gives up once the changes on the way cost more than the
// pieces on the board.
TEST_F(NnueEval, LongLookBackRefreshes) {
  Position pos;
  std::deque<StateInfo> states(1);
  pos.set("4k3/8/8/8/8/8/8/R3K2R w - - 0 1", false, &states.back());
  evaluate(pos, nullptr);

  // Four pieces: a gain of 4 pays for two single-piece moves (2 each), not three
  const std::pair<Square, Square> moves[] = { { SQ_A1, SQ_A2 }, { SQ_E8, SQ_D8 }, { SQ_A2, SQ_A3 } };
  for (auto [from, to] : moves)
  {
      states.emplace_back();
      pos.do_move(make_move(from, to), states.back());
  }
  evaluate(pos, nullptr);
  EXPECT_EQ(states[1].accumulator.status[WHITE], EMPTY);
  EXPECT_EQ(states[2].accumulator.status[WHITE], EMPTY);
  EXPECT_EQ(states[3].accumulator.status[WHITE], COMPUTED);
  EXPECT_EQ(evaluate(pos, nullptr), reference_evaluate(pos));
}

TEST_F(NnueEval, BucketsFollowThePieceCount) {
  // 32 pieces use the last stack, bare kings the first: changing one stack's
  // output bias moves only the evaluations of its own piece counts, exactly
  // as the reference computes it.
  struct Case { const char* fen; int bucket; };
  const Case cases[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 7 },
    { "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0 },
    { "4k3/8/8/8/8/8/8/R3K3 b - - 0 1", 0 },
    { "4k3/p7/8/8/8/8/P7/R3K3 w - - 0 1", 1 },
  };
  for (const Case& c : cases)
  {
      Position pos;
      StateInfo st;
      pos.set(c.fen, false, &st);
      const Value before = evaluate(pos, nullptr);
      for (int b = 0; b < LayerStacks; ++b)
      {
          network->stack[b].outBias += 1600;
          StateInfo st2;
          pos.set(c.fen, false, &st2);
          const Value after = evaluate(pos, nullptr);
          network->stack[b].outBias -= 1600;
          if (b == c.bucket)
          {
              EXPECT_NE(after, before) << c.fen;
              network->stack[b].outBias += 1600;
              EXPECT_EQ(after, reference_evaluate(pos)) << c.fen;
              network->stack[b].outBias -= 1600;
          }
          else
              EXPECT_EQ(after, before) << c.fen << " stack " << b;
      }
  }
}

// With a queen and a rook more the PSQT sum alone exceeds the cut-off and
// the result is that sum divided by 16, whatever the dense layers say.
TEST_F(NnueEval, LopsidedMaterialSkipsTheDenseLayers) {
  Position pos;
  StateInfo st;
  pos.set("4k3/8/8/8/8/8/8/QR2K3 w - - 0 1", false, &st);
  const Value v = evaluate(pos, nullptr);
  EXPECT_GT(v, 22400 / 16);
  for (int b = 0; b < LayerStacks; ++b)
      network->stack[b].outBias += 1 << 20;
  StateInfo st2;
  pos.set("4k3/8/8/8/8/8/8/QR2K3 w - - 0 1", false, &st2);
  EXPECT_EQ(evaluate(pos, nullptr), v);
  for (int b = 0; b < LayerStacks; ++b)
      network->stack[b].outBias -= 1 << 20;
  EXPECT_EQ(v, reference_evaluate(pos));

  // Seen from the side that is behind
  StateInfo st3;
  pos.set("4k3/8/8/8/8/8/8/QR2K3 b - - 0 1", false, &st3);
  EXPECT_EQ(evaluate(pos, nullptr), reference_evaluate(pos));
  EXPECT_LT(evaluate(pos, nullptr), -22400 / 16);
}

// The refresh cache keeps one board per king square: positions that come
// back to a king square with other pieces, other kings' squares, and a new
// network loaded in between must all give what a refresh from scratch gives.
TEST_F(NnueEval, CachedRefreshEqualsAFreshOne) {
  std::vector<std::string> fens;
  PRNG rng(5);
  for (const char* start : { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                             "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1" })
  {
      Position pos;
      std::deque<StateInfo> states(1);
      pos.set(start, false, &states.back());
      for (int ply = 0; ply < 100; ++ply)
      {
          MoveList<LEGAL> moves(pos);
          if (moves.size() == 0)
              break;
          states.emplace_back();
          pos.do_move(moves.begin()[rng.rand<uint64_t>() % moves.size()], states.back());
          fens.push_back(pos.fen());
      }
  }

  auto cache = std::make_unique<AccumulatorCache>();
  for (uint64_t seed : { 2, 3 })
  {
      ASSERT_TRUE(NnueTest::load_bytes(NnueTest::generated_network(seed)));
      for (int round = 0; round < 2; ++round)
          for (std::size_t k = 0; k < fens.size(); ++k)
          {
              // The second round visits the positions in another order
              const std::string& fen = fens[round ? (k * 37) % fens.size() : k];
              Position pos;
              StateInfo st;
              pos.set(fen, false, &st);
              for (Color p : { WHITE, BLACK })
              {
                  Features::IndexList active;
                  Features::HalfKAv2::append_active_indices(pos, p, active);
                  alignas(64) int16_t acc[2][TransformedFeatureDimensions];
                  int32_t psqt[2][PSQTBuckets];
                  Scalar::refresh_rows(*featureTransformer, active, acc[0], psqt[0]);
                  refresh_from_cache(pos, p, *featureTransformer, *cache, acc[1], psqt[1]);
                  ASSERT_EQ(std::memcmp(acc[0], acc[1], sizeof(acc[0])), 0) << fen << " seed " << seed;
                  ASSERT_EQ(std::memcmp(psqt[0], psqt[1], sizeof(psqt[0])), 0) << fen;
              }
          }
  }
  ASSERT_TRUE(NnueTest::load_bytes(NnueTest::generated_network(1)));
}

// The evaluator is the caller's choice, made in the inputs: a loaded network
// evaluates only where they ask for it, and the classical terms alone
// evaluate otherwise.
TEST_F(NnueEval, InputsChooseTheEvaluator) {
  Position pos;
  StateInfo st;
  pos.set("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4", false, &st);
  auto caches = std::make_unique<Eval::Caches>();

  Eval::Inputs in;
  const Value classical = Eval::damp_and_clamp(Eval::classical(pos, *caches, in), pos.rule50_count());
  const Value hybrid = Eval::damp_and_clamp(Eval::hybrid_evaluate(pos, evaluate, *caches, in), pos.rule50_count());
  ASSERT_NE(hybrid, classical) << "a position where the two evaluators differ";

  EXPECT_EQ(Eval::evaluate(pos, *caches, in), classical);
  in.network = true;
  EXPECT_EQ(Eval::evaluate(pos, *caches, in), hybrid);
  in.network = false;
  EXPECT_EQ(Eval::evaluate(pos, *caches, in), classical);
}
