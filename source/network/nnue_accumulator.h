// The network's incremental first-layer sums, kept in every position state.
#ifndef NNUE_ACCUMULATOR_H_INCLUDED
#define NNUE_ACCUMULATOR_H_INCLUDED

#include <cstdint>

#include "../types.h"

namespace Vantrel::Eval::NNUE {

constexpr int TransformedFeatureDimensions = 512;
constexpr int PSQTBuckets = 8;
constexpr int LayerStacks = 8;

enum AccumulatorStatus : int8_t { EMPTY = 0, COMPUTED = 1, INIT = 2 };

struct alignas(64) Accumulator {
  int16_t accumulation[COLOR_NB][TransformedFeatureDimensions];
  int32_t psqtAccumulation[COLOR_NB][PSQTBuckets];
  AccumulatorStatus status[COLOR_NB];
};

} // namespace Vantrel::Eval::NNUE

#endif // #ifndef NNUE_ACCUMULATOR_H_INCLUDED
