// The input layer: keeps each state's accumulator computed, incrementally
// from an earlier state where that is cheaper than starting afresh.
#ifndef NNUE_FEATURE_TRANSFORMER_H_INCLUDED
#define NNUE_FEATURE_TRANSFORMER_H_INCLUDED

#include <cstdint>

#include "features_half_ka_v2.h"
#include "nnue_architecture.h"

namespace Vantrel {

class Position;

namespace Eval::NNUE {

// Counts successful network loads, so that a thread's accumulator cache
// knows when its sums belong to parameters no longer in use.
extern uint64_t networkLoads;

// Makes the current state's accumulators computed for both perspectives; a
// refresh goes through `cache` when one is given (the evaluating thread's).
void update_accumulators(const Position& pos, const FeatureTransformer& ft, AccumulatorCache* cache);

// The accumulation of a position from the cache entry of its king square;
// equal to a refresh from scratch with the parameters of the last load.
void refresh_from_cache(const Position& pos, Color perspective, const FeatureTransformer& ft,
                        AccumulatorCache& cache, int16_t* acc, int32_t* psqt);

// Row kernels. refresh: biases plus the rows of the active features.
// update: the input accumulation minus the removed rows plus the added ones.
// 16-bit sums wrap around and PSQT sums are 32-bit, in every build.
void refresh_rows(const FeatureTransformer& ft, const Features::IndexList& active,
                  int16_t* acc, int32_t* psqt);
void update_rows(const FeatureTransformer& ft, const Features::IndexList& removed,
                 const Features::IndexList& added, const int16_t* accIn, const int32_t* psqtIn,
                 int16_t* accOut, int32_t* psqtOut);

// Plain versions, the reference for the vector code.
namespace Scalar {
void refresh_rows(const FeatureTransformer& ft, const Features::IndexList& active,
                  int16_t* acc, int32_t* psqt);
void update_rows(const FeatureTransformer& ft, const Features::IndexList& removed,
                 const Features::IndexList& added, const int16_t* accIn, const int32_t* psqtIn,
                 int16_t* accOut, int32_t* psqtOut);
}

} // namespace Eval::NNUE

} // namespace Vantrel

#endif // #ifndef NNUE_FEATURE_TRANSFORMER_H_INCLUDED
