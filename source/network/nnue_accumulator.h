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

// Per thread and perspective, the accumulation of the board last refreshed
// with the own king on each square: a refresh applies only the pieces that
// differ from that board instead of adding up every piece's row.
struct AccumulatorCache {
  struct alignas(64) Entry {
    int16_t accumulation[TransformedFeatureDimensions];
    int32_t psqtAccumulation[PSQTBuckets];
    Bitboard byPiece[PIECE_NB];
  };

  Entry entries[SQUARE_NB][COLOR_NB];
  uint64_t network = 0; // load count of the network the sums belong to; 0: none
};

} // namespace Vantrel::Eval::NNUE

#endif // #ifndef NNUE_ACCUMULATOR_H_INCLUDED
