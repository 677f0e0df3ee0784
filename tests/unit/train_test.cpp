// Training tools: the packed record, its features, the float network against
// the engine's integer inference after quantisation, and a short training run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine_check.h"
#include "float_network.h"
#include "misc.h"
#include "movegen.h"
#include "network/evaluate_nnue.h"
#include "network/features_half_ka_v2.h"
#include "position.h"
#include "train_data.h"
#include "trainer.h"

using namespace Vantrel;
using namespace Vantrel::Train;

namespace {

const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Material balance for the side to move, a target a network can learn.
int material_score(const Position& pos) {
  int v = 0;
  for (PieceType pt : { PAWN, KNIGHT, BISHOP, ROOK, QUEEN })
      v += PieceValue[EG][pt] * (popcount(pos.pieces(WHITE, pt)) - popcount(pos.pieces(BLACK, pt)));
  return pos.side_to_move() == WHITE ? v : -v;
}

// Positions along random games, labelled with the material balance.
std::vector<PackedEntry> random_game_positions(uint64_t seed, std::size_t count) {

  PRNG rng(seed);
  std::vector<PackedEntry> out;
  while (out.size() < count)
  {
      std::vector<StateInfo> states(201);
      Position pos;
      pos.set(StartFen, false, &states[0]);
      for (int ply = 1; ply <= 200 && out.size() < count; ++ply)
      {
          MoveList<LEGAL> moves(pos);
          if (!moves.size() || pos.rule50_count() > 99)
              break;
          pos.do_move(moves.begin()[rng.rand<uint64_t>() % moves.size()], states[std::size_t(ply)]);
          if (ply > 6 && !pos.checkers())
          {
              const int v = material_score(pos);
              out.push_back(pack(pos, v, v > 300 ? 1 : v < -300 ? -1 : 0));
          }
      }
  }
  return out;
}

std::vector<Sample> to_samples(const std::vector<PackedEntry>& entries) {
  std::vector<Sample> samples;
  for (const PackedEntry& e : entries)
  {
      Sample s;
      if (make_sample(e, s))
          samples.push_back(s);
  }
  return samples;
}

// Test programs of several builds may run at once: files carry the process id.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "ostrevan_" + std::to_string(getpid()) + "_" + name;
}

std::string board_part(const std::string& fen) {
  return fen.substr(0, fen.find(' '));
}

// The sample's active features are the engine's for the position, in each
// perspective (in any order).
void expect_engine_features(const Sample& s, const Position& pos, const std::string& fen) {
  for (Color p : { WHITE, BLACK })
  {
      Eval::NNUE::Features::IndexList active;
      Eval::NNUE::Features::HalfKAv2::append_active_indices(pos, p, active);
      std::vector<uint32_t> engine(active.begin(), active.end());
      std::vector<uint32_t> ours(s.features[p], s.features[p] + s.featureCount);
      std::sort(engine.begin(), engine.end());
      std::sort(ours.begin(), ours.end());
      EXPECT_EQ(ours, engine) << fen;
  }
}

// The trainer's checks load networks into the engine; the network in use
// before the test comes back afterwards.
struct EngineNetworkScope {
  EngineNetworkScope()
    : ft(std::move(Eval::NNUE::featureTransformer)), net(std::move(Eval::NNUE::network)),
      name(Eval::NNUE::fileName), description(Eval::NNUE::netDescription) {}
  ~EngineNetworkScope() {
    Eval::NNUE::featureTransformer = std::move(ft);
    Eval::NNUE::network = std::move(net);
    Eval::NNUE::fileName = name;
    Eval::NNUE::netDescription = description;
  }
  Eval::NNUE::AlignedPtr<Eval::NNUE::FeatureTransformer> ft;
  Eval::NNUE::AlignedPtr<Eval::NNUE::Network> net;
  std::string name, description;
};

// One randomly initialised network for all tests, trained a little once.
struct TrainedModel {
  FloatNetwork net;
  std::vector<PackedEntry> trainData, heldOut;
  double lossBefore = 0, lossAfter = 0;

  TrainedModel() {
    net.init_random(7);
    trainData = random_game_positions(11, 3000);
    heldOut = random_game_positions(12, 400);

    TrainOptions opts;
    opts.threads = 2;
    opts.learningRate = 5e-3f;
    const std::vector<Sample> train = to_samples(trainData), valid = to_samples(heldOut);
    lossBefore = mean_loss(net, valid, opts);

    Trainer trainer(net, opts);
    std::vector<const Sample*> batch;
    for (int step = 0; step < 60; ++step)
    {
        batch.clear();
        for (int i = 0; i < 256; ++i)
            batch.push_back(&train[(std::size_t(step) * 256 + std::size_t(i)) % train.size()]);
        trainer.step(batch.data(), int(batch.size()));
    }
    // As the training tool does before it writes anything
    net.fold_factors();
    lossAfter = mean_loss(net, valid, opts);
  }
};

TrainedModel& model() {
  static TrainedModel m;
  return m;
}

} // namespace

TEST(TrainData, RecordKeepsBoardSideAndLabels) {

  const char* fens[] = {
    StartFen,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 3 17",
    "8/8/8/3k4/8/8/4K3/8 w - - 99 120",
    "4k3/1P6/8/8/8/8/6p1/4K3 b - - 0 60",
  };
  for (const char* fen : fens)
  {
      StateInfo st;
      Position pos;
      pos.set(fen, false, &st);
      const PackedEntry e = pack(pos, -417, -1);
      EXPECT_EQ(board_part(to_fen(e)), board_part(fen)) << fen;
      EXPECT_EQ(e.sideToMove, pos.side_to_move() == BLACK ? 1 : 0);
      EXPECT_EQ(e.score, -417);
      EXPECT_EQ(e.result, -1);
      EXPECT_EQ(e.rule50, pos.rule50_count());

      // The FEN of a record sets up the same board
      StateInfo st2;
      Position again;
      again.set(to_fen(e), false, &st2);
      EXPECT_EQ(board_part(again.fen()), board_part(fen));
      EXPECT_EQ(again.side_to_move(), pos.side_to_move());
  }
}

TEST(TrainData, SampleFeaturesAreTheEngines) {

  const std::vector<PackedEntry> entries = random_game_positions(3, 200);
  for (const PackedEntry& e : entries)
  {
      Sample s;
      ASSERT_TRUE(make_sample(e, s));
      StateInfo st;
      Position pos;
      pos.set(to_fen(e), false, &st);
      ASSERT_EQ(s.featureCount, popcount(pos.pieces()));
      EXPECT_EQ(s.bucket, (popcount(pos.pieces()) - 1) / 4);
      EXPECT_EQ(s.sideToMove, pos.side_to_move());
      expect_engine_features(s, pos, to_fen(e));
  }
}

// A mirrored sample has the features of the position reflected left to
// right, which the engine computes from the reflected FEN.
TEST(TrainData, MirroredSampleIsTheReflectedPosition) {

  for (const PackedEntry& e : random_game_positions(4, 100))
  {
      const std::string fen = to_fen(e);
      std::string board = board_part(fen), reflected;
      std::stringstream ranks(board);
      for (std::string rank; std::getline(ranks, rank, '/');)
          reflected += (reflected.empty() ? "" : "/") + std::string(rank.rbegin(), rank.rend());

      StateInfo st;
      Position pos;
      pos.set(reflected + fen.substr(board.size()), false, &st);
      Sample s;
      ASSERT_TRUE(make_sample(e, s, true));
      expect_engine_features(s, pos, fen);
  }
}

TEST(TrainData, QuietPositions) {
  const struct { const char* fen; bool quiet; } cases[] = {
    { "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true },
    { "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", false },      // exd5 wins a pawn
    { "4k3/8/2p5/3p4/4P3/8/8/4K3 w - - 0 1", true },     // exd5 cxd5: an even trade
    { "4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1", false },      // a queen en prise
    { "4k3/8/8/8/8/8/8/r3K3 w - - 0 1", false },         // in check
    { "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", false },        // a free promotion
    { "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1", false },       // axb8=Q wins the rook
    { "4k3/8/8/n7/4B3/8/8/4K3 b - - 0 1", true },        // no capture at all for Black
    { "4k3/8/8/2n5/4B3/8/8/4K3 b - - 0 1", false },      // Nxe4 wins the bishop
  };
  for (const auto& c : cases)
  {
      StateInfo st;
      Position pos;
      pos.set(c.fen, false, &st);
      EXPECT_EQ(is_quiet(pos), c.quiet) << c.fen;
  }
}

TEST(TrainData, EvalFactorFollowsTheMaterial) {

  // Start position: 16 pawns and 16604 of non-pawn material
  EXPECT_FLOAT_EQ(eval_factor(16, 16604), 1805.0f / 1024.0f);
  EXPECT_FLOAT_EQ(eval_factor(0, 0), 903.0f / 1024.0f);
  // The material term truncates: 1023 / 1024 of 28 is still 0
  EXPECT_FLOAT_EQ(eval_factor(0, 36), 903.0f / 1024.0f);

  StateInfo st;
  Position pos;
  pos.set(StartFen, false, &st);
  Sample s;
  ASSERT_TRUE(make_sample(pack(pos, 0, 0), s));
  EXPECT_FLOAT_EQ(s.evalFactor, 1805.0f / 1024.0f);
  EXPECT_EQ(s.result, 0.5f);
}

TEST(TrainData, RejectsImpossibleRecords) {

  StateInfo st;
  Position pos;
  pos.set(StartFen, false, &st);
  PackedEntry e = pack(pos, 0, 0);
  Sample s;

  PackedEntry noKing = e;
  noKing.pieces[2] = uint8_t((noKing.pieces[2] & 0xF0) | W_QUEEN); // e1 king becomes a queen
  EXPECT_FALSE(make_sample(noKing, s));

  PackedEntry badCode = e;
  badCode.pieces[0] = uint8_t((badCode.pieces[0] & 0xF0) | 7);
  EXPECT_FALSE(make_sample(badCode, s));

  PackedEntry tooMany = e;
  tooMany.occupied |= 0xFFFFull << 16;
  EXPECT_FALSE(make_sample(tooMany, s));
}

TEST(TrainData, FilesAppendAndRejectPartialRecords) {

  const std::string path = temp_path("train_test_data.bin");
  std::remove(path.c_str());
  const std::vector<PackedEntry> a = random_game_positions(5, 10), b = random_game_positions(6, 7);
  ASSERT_TRUE(append_file(path, a));
  ASSERT_TRUE(append_file(path, b));

  std::vector<PackedEntry> back;
  ASSERT_TRUE(read_file(path, back));
  ASSERT_EQ(back.size(), a.size() + b.size());
  EXPECT_EQ(0, std::memcmp(back.data(), a.data(), a.size() * sizeof(PackedEntry)));
  EXPECT_EQ(0, std::memcmp(back.data() + a.size(), b.data(), b.size() * sizeof(PackedEntry)));

  { std::ofstream f(path, std::ios::binary | std::ios::app); f.put('x'); }
  std::vector<PackedEntry> none;
  EXPECT_FALSE(read_file(path, none));
  std::remove(path.c_str());
}

// A held-out position the training data also holds is left out whatever its
// labels; the same board with the other side to move is another position, and
// only the first `count` records are the training ones
TEST(TrainData, HeldOutPositionsSeenInTrainingAreLeftOut) {

  auto record = [](const std::string& fen, int score, int result) {
      StateInfo st;
      Position pos;
      pos.set(fen, false, &st);
      return pack(pos, score, result);
  };
  const std::string afterE4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
  const PackedEntry a = record(afterE4, 10, 0);
  const PackedEntry aLabelledOtherwise = record("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b - - 7 30", -50, 1);
  const PackedEntry aWhiteToMove = record("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1", 10, 0);
  const PackedEntry other = record("rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", 5, 0);
  const PackedEntry unrelated = record("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 300, 1);

  const std::vector<PackedEntry> seen = { unrelated, aLabelledOtherwise };
  std::vector<PackedEntry> heldOut = { a, aWhiteToMove, other, a };
  EXPECT_EQ(drop_seen_positions(heldOut, seen.data(), seen.size()), 2u);
  ASSERT_EQ(heldOut.size(), 2u);
  EXPECT_EQ(0, std::memcmp(&heldOut[0], &aWhiteToMove, sizeof(PackedEntry)));
  EXPECT_EQ(0, std::memcmp(&heldOut[1], &other, sizeof(PackedEntry)));

  std::vector<PackedEntry> untouched = { a, other };
  EXPECT_EQ(drop_seen_positions(untouched, seen.data(), 1), 0u);
  EXPECT_EQ(untouched.size(), 2u);
}

TEST(Trainer, ShortTrainingLowersHeldOutLoss) {

  const TrainedModel& m = model();
  EXPECT_LT(m.lossAfter, 0.85 * m.lossBefore) << m.lossBefore << " -> " << m.lossAfter;
}

TEST(Trainer, EngineEvaluationMatchesFloatModel) {

  EngineNetworkScope keep;
  const TrainedModel& m = model();
  const CheckResult r = compare_with_engine(m.net, m.heldOut, m.heldOut.size());
  ASSERT_TRUE(r.loaded);
  ASSERT_GT(r.count, 300u);
  // The layers train on their integer grids; what is left is the rounding
  // of the activations and the engine's truncating steps (the final
  // division by 16 alone costs up to one unit).
  EXPECT_LT(r.meanAbsDiff, 1.0);
  EXPECT_LT(r.maxAbsDiff, 2.0);
  std::printf("engine vs float: mean %.3f max %.3f on mean |value| %.1f; loss %.5f -> %.5f\n",
              r.meanAbsDiff, r.maxAbsDiff, r.meanAbsFloat, m.lossBefore, m.lossAfter);
  EXPECT_GT(r.meanAbsFloat, 20.0);
}

TEST(Trainer, FirstLayerKeepsItsOrderOfSums) {

  // The vector kernel must give the sums of the plain loop bit for bit: each
  // product rounded on its own (no fused multiply-add), eight partial sums
  // by input modulo 8, then the bias and those sums in turn. Any other order
  // or rounding changes what a training run writes.
  PRNG rng(5);
  auto uniform = [&rng] { return float(rng.rand<uint64_t>() >> 40) / float(1 << 24); };
  FloatStack st{};
  std::vector<float> input(L1Inputs);
  for (int round = 0; round < 4; ++round)
  {
      for (int o = 0; o < L1Outputs; ++o)
      {
          st.l1Biases[o] = uniform() - 0.5f;
          for (int i = 0; i < L1Inputs; ++i)
              st.l1Weights[o][i] = (uniform() - 0.5f) * 3.0f;
      }
      for (float& x : input)
          x = uniform() < 0.3f ? 0.0f : uniform();

      float z1[L1Outputs];
      first_layer(st, input.data(), z1);
      for (int o = 0; o < L1Outputs; ++o)
      {
          float part[8] = {};
          for (int i = 0; i < L1Inputs; ++i)
          {
              volatile float product = st.l1Weights[o][i] * input[std::size_t(i)];
              part[i % 8] += product;
          }
          float z = st.l1Biases[o];
          for (float v : part)
              z += v;
          EXPECT_EQ(z, z1[o]) << "output " << o << " of round " << round;
      }
  }
}

TEST(Trainer, PsqtShortcutMatchesEngine) {

  // Far more than 1400 network units of material: the dense layers are skipped
  EngineNetworkScope keep;
  const TrainedModel& m = model();
  std::vector<PackedEntry> lopsided;
  for (const char* fen : { "QQQ1k3/8/8/8/8/8/8/4K3 w - - 0 1", "4k3/8/8/8/8/8/8/qqq1K3 w - - 0 1" })
  {
      StateInfo st;
      Position pos;
      pos.set(fen, false, &st);
      lopsided.push_back(pack(pos, 0, 0));
      Sample s;
      ASSERT_TRUE(make_sample(lopsided.back(), s));
      FloatNetwork::Trace t;
      m.net.forward(s, t);
      EXPECT_TRUE(t.shortcut) << fen;
  }
  const CheckResult r = compare_with_engine(m.net, lopsided, 10);
  ASSERT_EQ(r.count, 2u);
  EXPECT_LT(r.maxAbsDiff, 2.0);
}

TEST(Trainer, PsqtShortcutDecidedOnTheEngineSums) {

  // A queen up, nothing else: the starting PSQT rows put the difference at
  // exactly the threshold. One row moved by less than the rounding, by one
  // engine step (lost to the engine's halving of the difference) or by two
  // must leave the float model on the engine's side of it; a large output
  // bias makes any disagreement plain.
  EngineNetworkScope keep;
  struct Case { const char* fen; float nudge; bool shortcut; };
  const Case cases[] = {
    { "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", 1.0f / 256, false },
    { "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", 1.0f / 32, false },
    { "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", 1.0f / 16, true },
    { "3qk3/8/8/8/8/8/8/4K3 w - - 0 1", 1.0f / 256, false },
    { "3qk3/8/8/8/8/8/8/4K3 w - - 0 1", 1.0f / 32, false },
    { "3qk3/8/8/8/8/8/8/4K3 w - - 0 1", 1.0f / 16, true },
  };
  for (const Case& c : cases)
  {
      StateInfo st;
      Position pos;
      pos.set(c.fen, false, &st);
      const std::vector<PackedEntry> entry{ pack(pos, 0, 0) };
      Sample s;
      ASSERT_TRUE(make_sample(entry[0], s));

      FloatNetwork net;
      net.init_random(3);
      net.stacks[s.bucket].outBias = 100.0f;
      net.snap_dense();
      FloatNetwork::Trace t;
      const float start = net.forward(s, t);
      ASSERT_EQ(std::abs(t.psqtDiff), 1400.0f) << c.fen;
      ASSERT_FALSE(t.shortcut);
      ASSERT_GT(std::abs(start - t.psqtDiff), 50.0f) << "the dense layers add too little to tell";
      // Away from zero, on a row of the side to move's perspective alone
      const uint16_t* mine = s.features[s.sideToMove];
      const uint16_t* other = s.features[~s.sideToMove];
      const uint16_t* f = std::find_if(mine, mine + s.featureCount, [&](uint16_t x) {
          return std::find(other, other + s.featureCount, x) == other + s.featureCount;
      });
      ASSERT_NE(f, mine + s.featureCount);
      net.psqt[std::size_t(*f) * PSQTBuckets + std::size_t(s.bucket)] += t.psqtDiff > 0 ? c.nudge : -c.nudge;

      net.forward(s, t);
      EXPECT_EQ(t.shortcut, c.shortcut) << c.fen << " moved by " << c.nudge;
      const CheckResult r = compare_with_engine(net, entry, 1);
      ASSERT_EQ(r.count, 1u);
      EXPECT_LT(r.maxAbsDiff, 2.0) << c.fen << " moved by " << c.nudge;
  }
}

TEST(Trainer, NetworkFileAndCheckpointRoundTrip) {

  const TrainedModel& m = model();
  const std::vector<Sample> samples = to_samples(m.heldOut);

  // The network file dequantises to a model within rounding of the original
  std::stringstream file;
  ASSERT_TRUE(m.net.write_network(file, "round trip"));
  file.seekg(0);
  FloatNetwork fromFile;
  ASSERT_TRUE(fromFile.read_network(file));
  double worst = 0;
  for (std::size_t i = 0; i < 100; ++i)
      worst = std::max(worst, double(std::abs(fromFile.evaluate(samples[i]) - m.net.evaluate(samples[i]))));
  EXPECT_LT(worst, 3.0);

  // A checkpoint is exact
  const std::string path = temp_path("train_test.ckpt");
  ASSERT_TRUE(m.net.save(path));
  FloatNetwork fromCheckpoint;
  ASSERT_TRUE(fromCheckpoint.load(path));
  for (std::size_t i = 0; i < 100; ++i)
      EXPECT_EQ(fromCheckpoint.evaluate(samples[i]), m.net.evaluate(samples[i]));

  // A truncated checkpoint is refused
  std::string bytes;
  {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), std::streamsize(bytes.size() - 4));
  }
  FloatNetwork broken;
  EXPECT_FALSE(broken.load(path));
  std::remove(path.c_str());
}

// Factor rows are a training device: folding them into the feature rows
// leaves the network file as it was and the model within rounding.
TEST(Trainer, FoldingFactorsKeepsTheNetwork) {

  FloatNetwork net;
  net.init_random(5);
  const std::vector<Sample> samples = to_samples(model().heldOut);
  TrainOptions opts;
  opts.threads = 2;
  opts.learningRate = 5e-3f;
  Trainer trainer(net, opts);
  std::vector<const Sample*> batch;
  for (std::size_t i = 0; i < 256; ++i)
      batch.push_back(&samples[i % samples.size()]);
  for (int step = 0; step < 5; ++step)
      trainer.step(batch.data(), int(batch.size()));
  ASSERT_TRUE(std::any_of(net.factor.begin(), net.factor.end(), [](float v) { return v != 0.0f; }));

  std::stringstream before, after;
  ASSERT_TRUE(net.write_network(before, "fold"));
  std::vector<float> values;
  for (std::size_t i = 0; i < 100; ++i)
      values.push_back(net.evaluate(samples[i]));

  net.fold_factors();
  ASSERT_TRUE(net.write_network(after, "fold"));
  EXPECT_TRUE(before.str() == after.str());
  EXPECT_TRUE(std::all_of(net.factor.begin(), net.factor.end(), [](float v) { return v == 0.0f; }));
  double worst = 0;
  for (std::size_t i = 0; i < 100; ++i)
      worst = std::max(worst, double(std::abs(net.evaluate(samples[i]) - values[i])));
  // Rounded once instead of twice: at most half a grid step per active row
  EXPECT_LT(worst, 2.0);
}

namespace {

double batch_loss(const FloatNetwork& net, const std::vector<Sample>& batch, const TrainOptions& o) {
  double sum = 0;
  for (const Sample& s : batch)
      sum += loss_of(net, s, o);
  return sum / double(batch.size());
}

} // namespace

// One plain gradient step shows each analytic gradient; a central difference
// of the loss must agree with it. The loss is differentiated by the grid
// copies, which the forward pass reads, and the step read from the exact values. One sample only, so that
// each feature row's gradient comes from a known perspective.
TEST(Trainer, GradientsMatchNumericalDifferences) {

  // A fresh network: its hidden units are inside their clamp ranges
  FloatNetwork net;
  net.init_random(21);
  const std::vector<Sample> all = to_samples(model().heldOut);

  TrainOptions opts;
  opts.threads = 2;
  opts.learningRate = 1.0f;
  opts.sgd = true;
  opts.lambda = 0.7f; // results enter the target too

  // The sample that pulls hardest on the parameters
  std::size_t pick = 0;
  float pull = 0;
  for (std::size_t i = 0; i < 64; ++i)
  {
      const float pr = 1.0f / (1.0f + std::exp(-all[i].evalFactor * net.evaluate(all[i]) / opts.scale));
      const float g = std::abs(pr - target_of(all[i], opts)) * pr * (1.0f - pr);
      if (g > pull)
          pull = g, pick = i;
  }
  const std::vector<Sample> batch{ all[pick] };
  const Sample& s0 = batch[0];
  const Sample* ptrs[] = { &s0 };

  FloatNetwork stepped = net;
  Trainer trainer(stepped, opts);
  trainer.step(ptrs, 1);

  // Units and inputs inside their clamp ranges, so that their weights matter
  FloatNetwork::Trace t;
  net.forward(s0, t);
  int j1 = 0, j2 = 0, colUs = 0, colThem = 0;
  for (int j = 0; j < L1Outputs; ++j)
      if (t.z1[j] > 0.05f && t.z1[j] < 0.95f)
          j1 = j;
  for (int j = 0; j < L2Outputs; ++j)
      if (t.z2[j] > 0.05f && t.z2[j] < 0.95f)
          j2 = j;
  for (int i = 0; i < HalfDims; ++i)
  {
      if (t.input[i] > 0.2f && t.input[i] < 0.8f)
          colUs = i;
      if (t.input[HalfDims + i] > 0.2f && t.input[HalfDims + i] < 0.8f)
          colThem = i;
  }
  const int b = s0.bucket;
  // Rows active in one perspective only: a row in both lists cancels out of
  // the PSQT difference
  auto only_in = [&s0](Color p) {
      const uint16_t* mine = s0.features[p];
      const uint16_t* other = s0.features[~p];
      for (int i = 0; i < s0.featureCount; ++i)
          if (std::find(other, other + s0.featureCount, mine[i]) == other + s0.featureCount)
              return std::size_t(mine[i]);
      return std::size_t(mine[0]);
  };
  const std::size_t fUs = only_in(s0.sideToMove), fThem = only_in(~s0.sideToMove);

  using Ref = std::function<float&(FloatNetwork&)>;
  struct Probe {
    const char* name;
    Ref numeric; // the value the forward pass reads
    Ref master;  // the value the optimiser steps
    float h;
    float lr = 1.0f;
  };
  auto ftw = [](std::size_t f, int j) {
      return Ref([f, j](FloatNetwork& n) -> float& { return n.ftWeights[f * HalfDims + std::size_t(j)]; });
  };
  auto ftwGrid = [](std::size_t f, int j) {
      return Ref([f, j](FloatNetwork& n) -> float& { return n.ftWeightGrid[f * HalfDims + std::size_t(j)]; });
  };
  auto ps = [b](std::size_t f) {
      return Ref([f, b](FloatNetwork& n) -> float& { return n.psqt[f * PSQTBuckets + std::size_t(b)]; });
  };
  auto factorRow = [](std::size_t f, int j) {
      return Ref([f, j](FloatNetwork& n) -> float& { return n.factor[factor_of(f) * HalfDims + std::size_t(j)]; });
  };
  auto psqtFactor = [b](std::size_t f) {
      return Ref([f, b](FloatNetwork& n) -> float& { return n.psqtFactor[factor_of(f) * PSQTBuckets + std::size_t(b)]; });
  };
  auto ftb = Ref([colUs](FloatNetwork& n) -> float& { return n.ftBiases[std::size_t(colUs)]; });
  auto ftbGrid = Ref([colUs](FloatNetwork& n) -> float& { return n.ftBiasGrid[std::size_t(colUs)]; });

  const std::vector<Probe> probes = {
    { "output bias", Ref([b](FloatNetwork& n) -> float& { return n.grid[b].outBias; }),
                     Ref([b](FloatNetwork& n) -> float& { return n.stacks[b].outBias; }), 0.5f, NetworkUnitLrScale },
    { "output weight", Ref([b, j2](FloatNetwork& n) -> float& { return n.grid[b].outWeights[j2]; }),
                       Ref([b, j2](FloatNetwork& n) -> float& { return n.stacks[b].outWeights[j2]; }), 0.5f, NetworkUnitLrScale },
    { "layer 2 bias", Ref([b, j2](FloatNetwork& n) -> float& { return n.grid[b].l2Biases[j2]; }),
                      Ref([b, j2](FloatNetwork& n) -> float& { return n.stacks[b].l2Biases[j2]; }), 1e-3f },
    { "layer 2 weight", Ref([b, j2, j1](FloatNetwork& n) -> float& { return n.grid[b].l2Weights[j2][j1]; }),
                        Ref([b, j2, j1](FloatNetwork& n) -> float& { return n.stacks[b].l2Weights[j2][j1]; }), 1e-3f },
    { "layer 1 bias", Ref([b, j1](FloatNetwork& n) -> float& { return n.grid[b].l1Biases[j1]; }),
                      Ref([b, j1](FloatNetwork& n) -> float& { return n.stacks[b].l1Biases[j1]; }), 1e-3f },
    { "layer 1 weight, side to move", Ref([b, j1, colUs](FloatNetwork& n) -> float& { return n.grid[b].l1Weights[j1][colUs]; }),
                                      Ref([b, j1, colUs](FloatNetwork& n) -> float& { return n.stacks[b].l1Weights[j1][colUs]; }), 1e-3f },
    { "layer 1 weight, other side", Ref([b, j1, colThem](FloatNetwork& n) -> float& { return n.grid[b].l1Weights[j1][HalfDims + colThem]; }),
                                    Ref([b, j1, colThem](FloatNetwork& n) -> float& { return n.stacks[b].l1Weights[j1][HalfDims + colThem]; }), 1e-3f },
    { "transformer weight, side to move", ftwGrid(fUs, colUs), ftw(fUs, colUs), 1e-3f },
    { "transformer weight, other side", ftwGrid(fThem, colThem), ftw(fThem, colThem), 1e-3f },
    { "transformer bias", ftbGrid, ftb, 1e-3f },
    { "PSQT, side to move", ps(fUs), ps(fUs), 0.5f, NetworkUnitLrScale },
    { "PSQT, other side", ps(fThem), ps(fThem), 0.5f, NetworkUnitLrScale },
    { "factor row, side to move", factorRow(fUs, colUs), factorRow(fUs, colUs), 1e-3f },
    { "factor row, other side", factorRow(fThem, colThem), factorRow(fThem, colThem), 1e-3f },
    { "PSQT factor", psqtFactor(fUs), psqtFactor(fUs), 0.5f, NetworkUnitLrScale },
  };

  // One copy for all probes, each value restored after its differences
  FloatNetwork probe = net;
  for (const Probe& p : probes)
  {
      float& v = p.numeric(probe);
      const float orig = v;
      v = orig + p.h;
      const double up = batch_loss(probe, batch, opts);
      v = orig - p.h;
      const double down = batch_loss(probe, batch, opts);
      v = orig;
      const double numeric = (up - down) / (2.0 * p.h);
      const double analytic = -(double(p.master(stepped)) - double(p.master(net))) / p.lr;
      EXPECT_GT(std::abs(numeric), 1e-6) << p.name << " has no slope to compare";
      EXPECT_NEAR(analytic, numeric, 0.03 * std::abs(numeric) + 1e-8) << p.name;
  }
}
