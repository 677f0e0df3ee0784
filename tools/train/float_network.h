// The network in floating point, as the trainer sees it: the same layers as
// the engine's integer network, with every value in real units so that
// quantising is a fixed scale per parameter kind.
//
// Units: the transformer's outputs are 1.0 at the top of the clamp range
// (127 in the engine), hidden activations likewise; the PSQT rows and the
// output layer are in network units (the value Eval::NNUE::evaluate returns).
#ifndef FLOAT_NETWORK_H_INCLUDED
#define FLOAT_NETWORK_H_INCLUDED

#include <cstdint>
#include <iosfwd>
#include <new>
#include <string>
#include <vector>

#include "misc.h"
#include "network/nnue_architecture.h"
#include "train_data.h"

namespace Vantrel::Train {

using Eval::NNUE::InputDimensions;
using Eval::NNUE::L1Inputs;
using Eval::NNUE::L1Outputs;
using Eval::NNUE::L2Outputs;
using Eval::NNUE::LayerStacks;
using Eval::NNUE::PSQTBuckets;
constexpr int HalfDims = Eval::NNUE::TransformedFeatureDimensions;
// Rows of the king-independent factor: one per piece and square, shared by
// the 64 king squares of a feature block.
constexpr int FactorRows = InputDimensions / SQUARE_NB;
inline std::size_t factor_of(std::size_t feature) { return feature % std::size_t(FactorRows); }

// Quantisation scales, derived from the integer inference: accumulations and
// activations are 127 at 1.0, dense weights 64 at 1.0 (the >> 6 after each
// hidden layer), PSQT rows enter as (us - them) / 2 / 16, and the output sum
// is divided by 16 after 127-scaled activations.
constexpr float ActivationScale = 127.0f;
constexpr float WeightScale = 64.0f;
constexpr float PsqtScale = 32.0f;
constexpr float OutputWeightScale = 16.0f / 127.0f;
constexpr float OutputBiasScale = 16.0f;

// Float limits that keep every weight inside its integer type after scaling.
constexpr float HiddenWeightMin = -128.0f / WeightScale, HiddenWeightMax = 127.0f / WeightScale;
constexpr float OutputWeightMin = -128.0f / OutputWeightScale, OutputWeightMax = 127.0f / OutputWeightScale;
constexpr float FtWeightLimit = 32767.0f / ActivationScale;

// Above this PSQT difference (in the engine's sixteenths of a network unit,
// 1400 units) the engine skips the dense layers.
constexpr int PsqtShortcut = 22400;

struct FloatStack {
  float l1Weights[L1Outputs][L1Inputs];
  float l1Biases[L1Outputs];
  float l2Weights[L2Outputs][L1Outputs];
  float l2Biases[L2Outputs];
  float outWeights[L2Outputs];
  float outBias;
};

// Asks for a row of the transformer's width (of any of the arrays indexed by
// feature) to be brought into the caches.
inline void prefetch_row(const float* row) {
  for (int j = 0; j < HalfDims; j += 64 / int(sizeof(float)))
      __builtin_prefetch(row + j);
}

// The first hidden layer's sums of one stack (before the clamp).
void first_layer(const FloatStack& st, const float* input, float* z1);

// Storage of the large arrays, whose rows the trainer reads and writes at
// random places: arrays of 2 MiB and more take whole huge pages, sparing most
// of the address translation misses.
template<typename T>
struct LargeArrayAllocator {
  using value_type = T;
  LargeArrayAllocator() = default;
  template<typename U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) {}

  T* allocate(std::size_t n) {
      constexpr std::size_t HugePage = 2 * 1024 * 1024;
      const std::size_t size = n * sizeof(T);
      void* mem = size >= HugePage ? huge_page_alloc(size) : std_aligned_alloc(64, size);
      if (!mem)
          throw std::bad_alloc();
      return static_cast<T*>(mem);
  }
  void deallocate(T* p, std::size_t) { std_aligned_free(p); }

  template<typename U>
  bool operator==(const LargeArrayAllocator<U>&) const { return true; }
  template<typename U>
  bool operator!=(const LargeArrayAllocator<U>&) const { return false; }
};
using FloatArray = std::vector<float, LargeArrayAllocator<float>>;

// Parameters live in flat vectors so that the optimiser can treat them as
// one array per part.
struct FloatNetwork {
  FloatArray ftWeights;        // InputDimensions x HalfDims
  std::vector<float> ftBiases; // HalfDims
  FloatArray psqt;             // InputDimensions x PSQTBuckets
  std::vector<FloatStack> stacks;
  // A king-independent part of each transformer row and PSQT row: a feature's
  // effective weights are its own plus its factor row's. Positions with a
  // rare king square then still learn from every other king square; folding
  // adds the factor into the rows (the network file has no factor).
  FloatArray factor;     // FactorRows x HalfDims
  FloatArray psqtFactor; // FactorRows x PSQTBuckets
  // The transformer and the dense layers as the engine will see them: every
  // weight and bias on its integer grid. The forward and backward passes run
  // on these, while the optimiser steps the exact values above (a
  // straight-through estimate), so quantising loses next to nothing.
  FloatArray ftWeightGrid;
  std::vector<float> ftBiasGrid;
  std::vector<FloatStack> grid;

  FloatNetwork();

  // Recomputes the grid copies: of everything, of the dense layers and the
  // transformer biases, of one transformer row.
  void snap();
  void snap_dense();
  void snap_row(std::size_t feature);

  // Moves the factor rows into the feature rows (the value is unchanged up to
  // the grid's rounding) and resnaps.
  void fold_factors();

  // Small random transformer and dense weights, PSQT rows at material values.
  void init_random(uint64_t seed);

  // The values the dense layers see; kept by the trainer for the backward pass.
  struct Trace {
    float acc[COLOR_NB][HalfDims];
    float input[L1Inputs];
    float z1[L1Outputs], h1[L1Outputs];
    float z2[L2Outputs], h2[L2Outputs];
    float psqtDiff;
    bool shortcut;
  };

  // Network value of a sample for its side to move, network units.
  float forward(const Sample& s, Trace& t) const;
  float evaluate(const Sample& s) const;

  // Rounds every parameter to the engine's integer layout (factors included).
  void quantise(Eval::NNUE::FeatureTransformer& ft, Eval::NNUE::Network& net) const;
  // The inverse, to continue training from a network file.
  void dequantise(const Eval::NNUE::FeatureTransformer& ft, const Eval::NNUE::Network& net);

  // The engine's network file, written through the engine's own writer.
  bool write_network(std::ostream& stream, const std::string& description) const;
  bool read_network(std::istream& stream);

  // Float checkpoints: magic, then every parameter in declaration order, the
  // factor rows folded in.
  bool save(const std::string& path) const;
  bool load(const std::string& path);
};

} // namespace Vantrel::Train

#endif // #ifndef FLOAT_NETWORK_H_INCLUDED
