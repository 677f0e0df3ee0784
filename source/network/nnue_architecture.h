// Shape of the network and the in-memory layout of its parameters.
#ifndef NNUE_ARCHITECTURE_H_INCLUDED
#define NNUE_ARCHITECTURE_H_INCLUDED

#include <cstdint>

#include "nnue_accumulator.h"
#include "nnue_common.h"

namespace Vantrel::Eval::NNUE {

// 64 own-king squares times 11 piece kinds (the two kings share one) times
// 64 squares, per perspective.
constexpr int InputDimensions = 64 * 704;

constexpr int L1Inputs = 2 * TransformedFeatureDimensions; // both perspectives
constexpr int L1Outputs = 16;
constexpr int L2Outputs = 32;
constexpr int L2RowStride = 32; // rows of layer 2 are stored 32 wide, 16 used

// The dense layers of one bucket. Members are cache-line aligned so that rows
// can be loaded with aligned vector loads; the file stores them packed.
struct LayerStack {
  alignas(CacheLineSize) int32_t l1Biases[L1Outputs];
  alignas(CacheLineSize) int8_t  l1Weights[L1Outputs][L1Inputs];
  // The same weights by groups of four inputs, each group holding the four
  // weights of every output in turn: the layout the vector code reads when
  // it skips inputs that are zero. Layers::prepare derives it from l1Weights.
  alignas(CacheLineSize) int8_t  l1Groups[L1Inputs / 4][L1Outputs][4];
  // Whether the weights are small enough for the vector code to add the
  // 16-bit products of two groups before widening them; also set by prepare.
  bool l1GroupsShareSums;
  alignas(CacheLineSize) int32_t l2Biases[L2Outputs];
  alignas(CacheLineSize) int8_t  l2Weights[L2Outputs][L2RowStride];
  // Layer 2's weights by groups of four inputs like l1Groups, for the
  // AVX-512 code; also derived by prepare.
  alignas(CacheLineSize) int8_t  l2Groups[L1Outputs / 4][L2Outputs][4];
  alignas(CacheLineSize) int32_t outBias;
  alignas(CacheLineSize) int8_t  outWeights[L2Outputs];
};

struct Network {
  LayerStack stack[LayerStacks];
};

// The input layer: one row of weights and one row of PSQT weights per feature.
struct FeatureTransformer {
  alignas(CacheLineSize) int16_t biases[TransformedFeatureDimensions];
  alignas(CacheLineSize) int16_t weights[InputDimensions][TransformedFeatureDimensions];
  alignas(CacheLineSize) int32_t psqtWeights[InputDimensions][PSQTBuckets];
};

static_assert(sizeof(FeatureTransformer) == 47580160, "input layer is packed");

} // namespace Vantrel::Eval::NNUE

#endif // #ifndef NNUE_ARCHITECTURE_H_INCLUDED
