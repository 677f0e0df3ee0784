/*
 * Holds the trainer's float model of the network and converts it to and from the engine's integer
 * parameters. The forward pass runs on snapped copies of the transformer and dense parameters,
 * while conversions and checkpoints use the exact values beside them, so a change to the exact
 * values has to be followed by a snap before the next evaluation. Factor rows are added on the fly
 * in the forward pass and folded into copies when quantising or saving. Loading or dequantising
 * clears them, because the rows just read already contain their share.
 */
#include "float_network.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "misc.h"
#include "network/evaluate_nnue.h"
#include "network/features_half_ka_v2.h"

namespace Vantrel::Train {

using namespace Eval::NNUE;

namespace {

static_assert(sizeof(FloatStack) % sizeof(float) == 0, "a stack is a plain float array");

// Eight raw bytes without a terminator; load refuses a file that starts with anything else.
constexpr char CheckpointMagic[8] = { 'O', 'S', 'T', 'F', 'L', 'T', '0', '1' };

// Transformer rows asked for ahead of the one being added.
constexpr int RowsAhead = 4;

inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// Uniform in [-1, 1).
inline float uniform(PRNG& rng) {
  return float(rng.rand<uint64_t>() >> 11) * (2.0f / 9007199254740992.0f) - 1.0f;
}

// Rounds to the nearest integer and then saturates at the limits of Int instead of wrapping: for
// int8_t, 19.05 gives 19 and 130.4 gives 127.
template<typename Int>
Int round_to(double v) {
  const double lo = double(std::numeric_limits<Int>::min());
  const double hi = double(std::numeric_limits<Int>::max());
  return Int(std::clamp(std::nearbyint(v), lo, hi));
}

// The hidden layers shift their sums right by 6, which floors; half a step
// added to the bias makes it round, as the float layer does.
constexpr int32_t RoundingOffset = 32;

// Clamps first, then moves v to the nearest multiple of 1 / scale: 0.3 at scale 64 is 19.2, which
// becomes 19 / 64 = 0.296875. Infinite limits switch the clamp off.
inline float on_grid(float v, float scale, float lo, float hi) {
  return std::nearbyint(std::min(std::max(v, lo), hi) * scale) / scale;
}

// Returns null when the allocation fails, so callers test the result. Zeroing the whole object
// also gives any padding bytes a fixed value. The memory belongs to the caller, who wraps it in an
// AlignedPtr.
template<typename T>
T* allocate_zeroed(std::size_t alignment) {
  void* mem = std_aligned_alloc(alignment, sizeof(T));
  if (mem)
      std::memset(mem, 0, sizeof(T));
  return static_cast<T*>(mem);
}

template<typename T>
void write_floats(std::ostream& out, const T* data, std::size_t count) {
  out.write(reinterpret_cast<const char*>(data), std::streamsize(count * sizeof(T)));
}

template<typename T>
void read_floats(std::istream& in, T* data, std::size_t count) {
  in.read(reinterpret_cast<char*>(data), std::streamsize(count * sizeof(T)));
}

// Adds each factor row into the feature rows it stands for.
void add_factors(FloatArray& weights, FloatArray& psqtRows,
                 const FloatArray& factor, const FloatArray& psqtFactor) {
  // The factor itself stays as it was, so a caller must clear it afterwards or work on copies;
  // otherwise forward would count it twice.
  for (std::size_t f = 0; f < std::size_t(InputDimensions); ++f)
  {
      const std::size_t r = factor_of(f);
      for (int j = 0; j < HalfDims; ++j)
          weights[f * HalfDims + j] += factor[r * HalfDims + j];
      for (int b = 0; b < PSQTBuckets; ++b)
          psqtRows[f * PSQTBuckets + b] += psqtFactor[r * PSQTBuckets + b];
  }
}

} // namespace

// All parameters start at zero, until init_random, load or a network file gives them real values.
// The sizes set here also fix how many floats a checkpoint holds.
FloatNetwork::FloatNetwork()
  : ftWeights(std::size_t(InputDimensions) * HalfDims),
    ftBiases(HalfDims),
    psqt(std::size_t(InputDimensions) * PSQTBuckets),
    stacks(LayerStacks),
    factor(std::size_t(FactorRows) * HalfDims),
    psqtFactor(std::size_t(FactorRows) * PSQTBuckets),
    ftWeightGrid(ftWeights.size()),
    ftBiasGrid(HalfDims),
    grid(LayerStacks) {}

void FloatNetwork::snap() {
  for (std::size_t f = 0; f < std::size_t(InputDimensions); ++f)
      snap_row(f);
  snap_dense();
}

// Leaves the factor out: forward adds it unrounded, so until the next fold the effective row can
// lie off the grid. Working on one row lets a caller refresh just the rows it has changed.
void FloatNetwork::snap_row(std::size_t feature) {
  const float* w = &ftWeights[feature * HalfDims];
  float* g = &ftWeightGrid[feature * HalfDims];
  for (int j = 0; j < HalfDims; ++j)
      g[j] = on_grid(w[j], ActivationScale, -FtWeightLimit, FtWeightLimit);
}

// The factor must be cleared once it has been added, as forward would add it again. A weight of
// 0.1 with a factor of 0.05 counts as 13 / 127 + 0.05 = 0.1524 before the fold and as 19 / 127 =
// 0.1496 after it.
void FloatNetwork::fold_factors() {
  add_factors(ftWeights, psqt, factor, psqtFactor);
  std::fill(factor.begin(), factor.end(), 0.0f);
  std::fill(psqtFactor.begin(), psqtFactor.end(), 0.0f);
  snap();
}

void FloatNetwork::snap_dense() {

  for (int j = 0; j < HalfDims; ++j)
      ftBiasGrid[j] = on_grid(ftBiases[j], ActivationScale, -FtWeightLimit, FtWeightLimit);

  // Biases are not limited here: they go into 32-bit integers, while the dense weights have to fit
  // into 8 bits.
  const float inf = std::numeric_limits<float>::infinity();
  const float biasScale = ActivationScale * WeightScale;
  for (int b = 0; b < LayerStacks; ++b)
  {
      const FloatStack& s = stacks[b];
      FloatStack& g = grid[b];
      for (int o = 0; o < L1Outputs; ++o)
      {
          g.l1Biases[o] = on_grid(s.l1Biases[o], biasScale, -inf, inf);
          for (int i = 0; i < L1Inputs; ++i)
              g.l1Weights[o][i] = on_grid(s.l1Weights[o][i], WeightScale, HiddenWeightMin, HiddenWeightMax);
      }
      for (int o = 0; o < L2Outputs; ++o)
      {
          g.l2Biases[o] = on_grid(s.l2Biases[o], biasScale, -inf, inf);
          for (int i = 0; i < L1Outputs; ++i)
              g.l2Weights[o][i] = on_grid(s.l2Weights[o][i], WeightScale, HiddenWeightMin, HiddenWeightMax);
      }
      g.outBias = on_grid(s.outBias, OutputBiasScale, -inf, inf);
      // One step of an output weight is 127 / 16 = 7.9375 network units, a coarse grid: 20 is 2.52
      // steps and becomes 3 steps, 23.8125.
      for (int i = 0; i < L2Outputs; ++i)
          g.outWeights[i] = on_grid(s.outWeights[i], OutputWeightScale, OutputWeightMin, OutputWeightMax);
  }
}

void FloatNetwork::init_random(uint64_t seed) {

  // Seed 0 gives the same network as seed 1. The draws follow the order of the loops below, so
  // reordering them changes the network that a seed stands for.
  PRNG rng(seed ? seed : 1);

  // About 30 active rows per perspective: their sum has a spread of ~0.15,
  // around a bias that keeps most of the transformer outputs inside 0..1.
  for (float& w : ftWeights)
      w = 0.05f * uniform(rng);
  for (float& b : ftBiases)
      b = 0.25f;

  // Material in network units (the engine scales by about 1.76), half in
  // each perspective since the value is the difference of the two sums.
  const float Material[6] = { 95, 450, 470, 700, 1400, 0 };
  for (int f = 0; f < InputDimensions; ++f)
  {
      // Features repeat in groups of 704, eleven blocks of 64 squares. Even blocks count for the
      // perspective and odd ones against it: feature 2309 is 197 within its group, so block 3, and
      // gets 450 * -0.5 = -225. Block 10 has no opposite and gets zero.
      const int block = (f % 704) / 64;
      const float v = block == 10 ? 0.0f : Material[block / 2] * (block % 2 ? -0.5f : 0.5f);
      for (int b = 0; b < PSQTBuckets; ++b)
          psqt[std::size_t(f) * PSQTBuckets + b] = v;
  }

  for (FloatStack& s : stacks)
  {
      for (auto& row : s.l1Weights)
          for (float& w : row)
              w = 0.08f * uniform(rng);
      for (float& b : s.l1Biases)
          b = 0.5f;
      for (auto& row : s.l2Weights)
          for (float& w : row)
              w = 0.6f * uniform(rng);
      for (float& b : s.l2Biases)
          b = 0.1f;
      for (float& w : s.outWeights)
          w = 20.0f * uniform(rng);
      s.outBias = 0.0f;
  }
  snap();
}

// Sums the active rows for both perspectives, then runs the dense layers of the sample's bucket
// unless the PSQT difference is too large. In that case only acc, psqtDiff and shortcut of the
// trace are written, so its other fields must not be read when shortcut is set.
float FloatNetwork::forward(const Sample& s, Trace& t) const {

  // The rows are scattered over the whole transformer, far beyond the
  // caches: each is asked for a few rows ahead of its use (the white ones
  // come first, then the black ones)
  const int count = s.featureCount;
  auto row_at = [&](int k) {
      const std::size_t f = k < count ? s.features[WHITE][k] : s.features[BLACK][k - count];
      return &ftWeightGrid[f * HalfDims];
  };
  // The loop below asks for row i + RowsAhead, so the first four rows have to be requested here.
  // With 30 features, the last white steps already ask for the first black rows.
  for (int k = 0; k < std::min(2 * count, RowsAhead); ++k)
      prefetch_row(row_at(k));

  float ps[COLOR_NB] = { 0, 0 };
  // The engine's sums of the quantised PSQT rows decide the shortcut: a
  // queen up starts exactly on the threshold (the first rows are material
  // values), where the exact sum can fall on the other side of it.
  int64_t psq[COLOR_NB] = { 0, 0 };
  for (Color p : { WHITE, BLACK })
  {
      float* acc = t.acc[p];
      std::memcpy(acc, ftBiasGrid.data(), sizeof(float) * HalfDims);
      for (int i = 0; i < count; ++i)
      {
          const int ahead = (p == WHITE ? 0 : count) + i + RowsAhead;
          if (ahead < 2 * count)
              prefetch_row(row_at(ahead));
          const std::size_t f = s.features[p][i], r = factor_of(f);
          const float* row = &ftWeightGrid[f * HalfDims];
          const float* frow = &factor[r * HalfDims];
          for (int j = 0; j < HalfDims; ++j)
              acc[j] += row[j] + frow[j];
          const float prow = psqt[f * PSQTBuckets + s.bucket] + psqtFactor[r * PSQTBuckets + s.bucket];
          ps[p] += prow;
          // Rounded row by row after adding the factor, the same sum that quantise rounds, so that
          // both agree on which positions take the shortcut.
          psq[p] += round_to<int32_t>(prow * PsqtScale);
      }
  }

  const Color us = s.sideToMove, them = ~us;
  t.psqtDiff = ps[us] - ps[them];
  // The comparison is strict. With a queen more and nothing else uneven, the initial rows give
  // 22400 and -22400; half their difference is 22400, which does not exceed the threshold, so the
  // dense layers still run.
  t.shortcut = std::abs((psq[us] - psq[them]) / 2) > PsqtShortcut;
  if (t.shortcut)
      return t.psqtDiff;

  // The side to move fills the first half of the input whatever its colour, so the same dense
  // weights serve both sides.
  for (int j = 0; j < HalfDims; ++j)
  {
      t.input[j] = clamp01(t.acc[us][j]);
      t.input[HalfDims + j] = clamp01(t.acc[them][j]);
  }

  const FloatStack& st = grid[s.bucket];
  first_layer(st, t.input, t.z1);
  for (int o = 0; o < L1Outputs; ++o)
      t.h1[o] = clamp01(t.z1[o]);

  // Input by input into all outputs: each output's sum in the same order
  float z2[L2Outputs];
  std::memcpy(z2, st.l2Biases, sizeof(z2));
  for (int i = 0; i < L1Outputs; ++i)
      for (int o = 0; o < L2Outputs; ++o)
          z2[o] += st.l2Weights[o][i] * t.h1[i];
  for (int o = 0; o < L2Outputs; ++o)
  {
      t.z2[o] = z2[o];
      t.h2[o] = clamp01(z2[o]);
  }

  float out = st.outBias;
  for (int i = 0; i < L2Outputs; ++i)
      out += st.outWeights[i] * t.h2[i];

  return t.psqtDiff + out;
}

float FloatNetwork::evaluate(const Sample& s) const {
  Trace t;
  return forward(s, t);
}

// Starts from the exact values, not the grid, so that a row and its factor are added before the
// one rounding. The folding is done on copies because the network itself must not change; this
// needs room for a second set of both large arrays.
void FloatNetwork::quantise(FeatureTransformer& ft, Network& net) const {

  for (int j = 0; j < HalfDims; ++j)
      ft.biases[j] = round_to<int16_t>(ftBiases[j] * ActivationScale);
  FloatArray weights = ftWeights, psqtRows = psqt;
  add_factors(weights, psqtRows, factor, psqtFactor);
  for (int f = 0; f < InputDimensions; ++f)
  {
      for (int j = 0; j < HalfDims; ++j)
          ft.weights[f][j] = round_to<int16_t>(weights[std::size_t(f) * HalfDims + j] * ActivationScale);
      for (int b = 0; b < PSQTBuckets; ++b)
          ft.psqtWeights[f][b] = round_to<int32_t>(psqtRows[std::size_t(f) * PSQTBuckets + b] * PsqtScale);
  }

  // A hidden layer's integer sum is 127 x 64 times the float one
  const double biasScale = double(ActivationScale) * WeightScale;
  for (int b = 0; b < LayerStacks; ++b)
  {
      const FloatStack& s = stacks[b];
      LayerStack& q = net.stack[b];
      std::memset(&q, 0, sizeof(q));
      for (int o = 0; o < L1Outputs; ++o)
      {
          // A bias of 0.5 becomes 4064 + 32 = 4096, which the shift by 6 turns into 64. Without
          // the offset 4064 would floor to 63, although 0.5 is 63.5 in activation units.
          q.l1Biases[o] = round_to<int32_t>(s.l1Biases[o] * biasScale) + RoundingOffset;
          for (int i = 0; i < L1Inputs; ++i)
              q.l1Weights[o][i] = round_to<int8_t>(s.l1Weights[o][i] * WeightScale);
      }
      for (int o = 0; o < L2Outputs; ++o)
      {
          q.l2Biases[o] = round_to<int32_t>(s.l2Biases[o] * biasScale) + RoundingOffset;
          for (int i = 0; i < L1Outputs; ++i)
              q.l2Weights[o][i] = round_to<int8_t>(s.l2Weights[o][i] * WeightScale);
      }
      // The output bias carries no rounding offset, and dequantise accordingly subtracts none.
      q.outBias = round_to<int32_t>(s.outBias * OutputBiasScale);
      for (int i = 0; i < L2Outputs; ++i)
          q.outWeights[i] = round_to<int8_t>(s.outWeights[i] * OutputWeightScale);
  }
}

// Overwrites all parameters. What was lost in rounding does not come back, so the exact values
// start out on the integer grid.
void FloatNetwork::dequantise(const FeatureTransformer& ft, const Network& net) {

  std::fill(factor.begin(), factor.end(), 0.0f);
  std::fill(psqtFactor.begin(), psqtFactor.end(), 0.0f);
  for (int j = 0; j < HalfDims; ++j)
      ftBiases[j] = ft.biases[j] / ActivationScale;
  for (int f = 0; f < InputDimensions; ++f)
  {
      for (int j = 0; j < HalfDims; ++j)
          ftWeights[std::size_t(f) * HalfDims + j] = ft.weights[f][j] / ActivationScale;
      for (int b = 0; b < PSQTBuckets; ++b)
          psqt[std::size_t(f) * PSQTBuckets + b] = float(ft.psqtWeights[f][b]) / PsqtScale;
  }

  const float biasScale = ActivationScale * WeightScale;
  for (int b = 0; b < LayerStacks; ++b)
  {
      FloatStack& s = stacks[b];
      const LayerStack& q = net.stack[b];
      for (int o = 0; o < L1Outputs; ++o)
      {
          // The offset has to come off before scaling: 4096 - 32 = 4064 gives 0.5 again. Left in,
          // it would be added anew on each trip through a network file.
          s.l1Biases[o] = float(q.l1Biases[o] - RoundingOffset) / biasScale;
          for (int i = 0; i < L1Inputs; ++i)
              s.l1Weights[o][i] = q.l1Weights[o][i] / WeightScale;
      }
      for (int o = 0; o < L2Outputs; ++o)
      {
          s.l2Biases[o] = float(q.l2Biases[o] - RoundingOffset) / biasScale;
          for (int i = 0; i < L1Outputs; ++i)
              s.l2Weights[o][i] = q.l2Weights[o][i] / WeightScale;
      }
      s.outBias = float(q.outBias) / OutputBiasScale;
      for (int i = 0; i < L2Outputs; ++i)
          s.outWeights[i] = q.outWeights[i] / OutputWeightScale;
  }
  snap();
}

bool FloatNetwork::write_network(std::ostream& stream, const std::string& description) const {

  AlignedPtr<FeatureTransformer> ft(allocate_zeroed<FeatureTransformer>(4096));
  AlignedPtr<Network> net(allocate_zeroed<Network>(CacheLineSize));
  if (!ft || !net)
      return false;
  quantise(*ft, *net);
  return write_parameters(stream, *ft, *net, description);
}

// Reads into temporaries first, so a failed read leaves this network unchanged. The description in
// the file is dropped.
bool FloatNetwork::read_network(std::istream& stream) {

  AlignedPtr<FeatureTransformer> ft(allocate_zeroed<FeatureTransformer>(4096));
  AlignedPtr<Network> net(allocate_zeroed<Network>(CacheLineSize));
  std::string description;
  if (!ft || !net || !read_parameters(stream, *ft, *net, description))
      return false;
  dequantise(*ft, *net);
  return true;
}

// Stores the unrounded values, so that training can go on from them, in the machine's own float
// format.
bool FloatNetwork::save(const std::string& path) const {

  FloatArray weights = ftWeights, psqtRows = psqt;
  add_factors(weights, psqtRows, factor, psqtFactor);

  std::ofstream out(path, std::ios::binary);
  out.write(CheckpointMagic, sizeof(CheckpointMagic));
  write_floats(out, weights.data(), weights.size());
  write_floats(out, ftBiases.data(), ftBiases.size());
  write_floats(out, psqtRows.data(), psqtRows.size());
  write_floats(out, stacks.data(), stacks.size());
  // Closing flushes the buffer, so a write that fails at the very end still shows in the result. A
  // file that could not be opened also ends up as false.
  out.close();
  return bool(out);
}

// A wrong magic is refused before anything is overwritten. After that the arrays are filled in
// place, so when a short file returns false, part of the old network is already gone.
bool FloatNetwork::load(const std::string& path) {

  std::ifstream in(path, std::ios::binary);
  char magic[sizeof(CheckpointMagic)];
  in.read(magic, sizeof(magic));
  if (!in || std::memcmp(magic, CheckpointMagic, sizeof(magic)))
      return false;
  read_floats(in, ftWeights.data(), ftWeights.size());
  read_floats(in, ftBiases.data(), ftBiases.size());
  read_floats(in, psqt.data(), psqt.size());
  read_floats(in, stacks.data(), stacks.size());
  std::fill(factor.begin(), factor.end(), 0.0f);
  std::fill(psqtFactor.begin(), psqtFactor.end(), 0.0f);
  snap();
  // The file must end exactly here: a missing float has set the stream's fail state, and a surplus
  // byte is caught by the peek.
  return in && in.peek() == std::char_traits<char>::eof();
}

} // namespace Vantrel::Train
