#include "nnue_feature_transformer.h"

#include <cstring>

#include "nnue_simd.h"
#include "../position.h"

namespace Vantrel::Eval::NNUE {

using Features::HalfKAv2;
using Features::IndexList;
using Features::IndexType;

namespace {

// Done in unsigned arithmetic so that any file, however extreme, wraps
// around instead of overflowing.
inline void psqt_update(const FeatureTransformer& ft, const IndexList& removed,
                        const IndexList& added, const int32_t* in, int32_t* out) {
  uint32_t sum[PSQTBuckets];
  for (int k = 0; k < PSQTBuckets; ++k)
      sum[k] = uint32_t(in[k]);
  for (IndexType i : removed)
      for (int k = 0; k < PSQTBuckets; ++k)
          sum[k] -= uint32_t(ft.psqtWeights[i][k]);
  for (IndexType i : added)
      for (int k = 0; k < PSQTBuckets; ++k)
          sum[k] += uint32_t(ft.psqtWeights[i][k]);
  for (int k = 0; k < PSQTBuckets; ++k)
      out[k] = int32_t(sum[k]);
}

// One output of a pass over the accumulation: the rows taken out and put in,
// and where the sums go. Each step starts from the previous step's sums.
struct Step {
  const IndexList* removed;
  const IndexList* added;
  int16_t* acc;
  int32_t* psqt;
};

// A perspective's work for one evaluation, settled before any row is read.
// The rows get no software prefetch: the loads of a pass are independent, so
// the core has those of many rows in flight already, and asking for every
// line up front made the kernels slower (by 6 % on refreshes).
struct Plan {
  const int16_t* accIn = nullptr;
  const int32_t* psqtIn = nullptr;
  Step steps[2];
  int count = 0;
  IndexList removed[2], added[2];
};

const IndexList NoIndices{};
alignas(CacheLineSize) const int32_t NoPsqt[PSQTBuckets] = {};

#if defined(USE_AVX512) || defined(USE_AVX2) || defined(USE_SSSE3)

// One tile of the accumulation is held in registers while every row is added
// into it: all 512 values in sixteen of the 32 with AVX-512, 256 in all
// sixteen with AVX2 (the adds take the rows from memory, so none is needed
// for them), 64 in eight with SSSE3. Fewer tiles mean fewer passes over the
// index lists.
constexpr int NumRegs = int(sizeof(vec_t)) == 16 ? 8 : 16;
constexpr int Lanes = int(sizeof(vec_t)) / 2;
constexpr int TileHeight = NumRegs * Lanes;
static_assert(TransformedFeatureDimensions % TileHeight == 0, "whole tiles");
constexpr int PsqtRegs = PSQTBuckets * 4 / int(sizeof(psqt_t));

// All steps in one pass over the accumulation, tile by tile; a plan without
// steps (the accumulator was computed already) has no input to read
void apply(const FeatureTransformer& ft, const Plan& plan) {

  if (!plan.count)
      return;

  for (int t = 0; t < TransformedFeatureDimensions; t += TileHeight)
  {
      vec_t regs[NumRegs];
      for (int r = 0; r < NumRegs; ++r)
          regs[r] = vec_load(plan.accIn + t + r * Lanes);
      for (int k = 0; k < plan.count; ++k)
      {
          const Step& s = plan.steps[k];
          for (IndexType i : *s.removed)
              for (int r = 0; r < NumRegs; ++r)
                  regs[r] = vec_sub_16(regs[r], vec_load(ft.weights[i] + t + r * Lanes));
          for (IndexType i : *s.added)
              for (int r = 0; r < NumRegs; ++r)
                  regs[r] = vec_add_16(regs[r], vec_load(ft.weights[i] + t + r * Lanes));
          for (int r = 0; r < NumRegs; ++r)
              vec_store(s.acc + t + r * Lanes, regs[r]);
      }
  }

  // The PSQT sums wrap around in 32 bits like the plain code's unsigned ones
  constexpr int PsqtLanes = PSQTBuckets / PsqtRegs;
  psqt_t psqt[PsqtRegs];
  for (int r = 0; r < PsqtRegs; ++r)
      psqt[r] = psqt_loadu(plan.psqtIn + r * PsqtLanes);
  for (int k = 0; k < plan.count; ++k)
  {
      const Step& s = plan.steps[k];
      for (IndexType i : *s.removed)
          for (int r = 0; r < PsqtRegs; ++r)
              psqt[r] = psqt_sub(psqt[r], psqt_loadu(ft.psqtWeights[i] + r * PsqtLanes));
      for (IndexType i : *s.added)
          for (int r = 0; r < PsqtRegs; ++r)
              psqt[r] = psqt_add(psqt[r], psqt_loadu(ft.psqtWeights[i] + r * PsqtLanes));
      for (int r = 0; r < PsqtRegs; ++r)
          psqt_storeu(s.psqt + r * PsqtLanes, psqt[r]);
  }
}

#endif

} // namespace

namespace Scalar {

void refresh_rows(const FeatureTransformer& ft, const IndexList& active, int16_t* acc, int32_t* psqt) {

  for (int j = 0; j < TransformedFeatureDimensions; ++j)
      acc[j] = ft.biases[j];
  for (IndexType i : active)
      for (int j = 0; j < TransformedFeatureDimensions; ++j)
          acc[j] = int16_t(acc[j] + ft.weights[i][j]);

  const int32_t zero[PSQTBuckets] = {};
  psqt_update(ft, IndexList(), active, zero, psqt);
}

void update_rows(const FeatureTransformer& ft, const IndexList& removed, const IndexList& added,
                 const int16_t* accIn, const int32_t* psqtIn, int16_t* accOut, int32_t* psqtOut) {

  for (int j = 0; j < TransformedFeatureDimensions; ++j)
      accOut[j] = accIn[j];
  for (IndexType i : removed)
      for (int j = 0; j < TransformedFeatureDimensions; ++j)
          accOut[j] = int16_t(accOut[j] - ft.weights[i][j]);
  for (IndexType i : added)
      for (int j = 0; j < TransformedFeatureDimensions; ++j)
          accOut[j] = int16_t(accOut[j] + ft.weights[i][j]);

  psqt_update(ft, removed, added, psqtIn, psqtOut);
}

} // namespace Scalar

#if !defined(USE_AVX512) && !defined(USE_AVX2) && !defined(USE_SSSE3)

namespace {

void apply(const FeatureTransformer& ft, const Plan& plan) {
  const int16_t* acc = plan.accIn;
  const int32_t* psqt = plan.psqtIn;
  for (int k = 0; k < plan.count; ++k)
  {
      const Step& s = plan.steps[k];
      Scalar::update_rows(ft, *s.removed, *s.added, acc, psqt, s.acc, s.psqt);
      acc = s.acc;
      psqt = s.psqt;
  }
}

} // namespace

#endif

void refresh_rows(const FeatureTransformer& ft, const IndexList& active, int16_t* acc, int32_t* psqt) {
  Plan plan;
  plan.accIn = ft.biases;
  plan.psqtIn = NoPsqt;
  plan.steps[plan.count++] = { &NoIndices, &active, acc, psqt };
  apply(ft, plan);
}

void update_rows(const FeatureTransformer& ft, const IndexList& removed, const IndexList& added,
                 const int16_t* accIn, const int32_t* psqtIn, int16_t* accOut, int32_t* psqtOut) {
  Plan plan;
  plan.accIn = accIn;
  plan.psqtIn = psqtIn;
  plan.steps[plan.count++] = { &removed, &added, accOut, psqtOut };
  apply(ft, plan);
}

uint64_t networkLoads = 0;

namespace {

// The entry's board is brought to the position's; the sums go back to the
// entry and out to the caller in the same pass.
void plan_cached_refresh(const Position& pos, Color perspective, const FeatureTransformer& ft,
                         AccumulatorCache& cache, int16_t* acc, int32_t* psqt, Plan& plan) {

  if (cache.network != networkLoads)
  {
      for (auto& bySide : cache.entries)
          for (AccumulatorCache::Entry& e : bySide)
          {
              std::memcpy(e.accumulation, ft.biases, sizeof(e.accumulation));
              std::memset(e.psqtAccumulation, 0, sizeof(e.psqtAccumulation));
              std::memset(e.byPiece, 0, sizeof(e.byPiece));
          }
      cache.network = networkLoads;
  }

  const Square ksq = pos.square<KING>(perspective);
  AccumulatorCache::Entry& e = cache.entries[ksq][perspective];
  IndexList& removed = plan.removed[0];
  IndexList& added = plan.added[0];
  for (Piece pc : { W_PAWN, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
                    B_PAWN, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING })
  {
      const Bitboard now = pos.pieces(color_of(pc), type_of(pc));
      for (Bitboard b = e.byPiece[pc] & ~now; b; )
          removed.push_back(HalfKAv2::make_index(perspective, pop_lsb(b), pc, ksq));
      for (Bitboard b = now & ~e.byPiece[pc]; b; )
          added.push_back(HalfKAv2::make_index(perspective, pop_lsb(b), pc, ksq));
      e.byPiece[pc] = now;
  }

  plan.accIn = e.accumulation;
  plan.psqtIn = e.psqtAccumulation;
  plan.steps[plan.count++] = { &removed, &added, e.accumulation, e.psqtAccumulation };
  plan.steps[plan.count++] = { &NoIndices, &NoIndices, acc, psqt };
}

// Settles how the current state's accumulator for one perspective becomes
// computed, and marks it so; nothing is summed yet.
void plan_update(const Position& pos, Color perspective, const FeatureTransformer& ft,
                 AccumulatorCache* cache, Plan& plan) {

  StateInfo* const current = pos.state();
  Accumulator& acc = current->accumulator;

  if (acc.status[perspective] == COMPUTED)
      return;

  // Walk back to the nearest computed state, giving up when the own king
  // moved (every feature changes) or when the changes on the way cost more
  // than adding up the rows of all pieces.
  bool refresh = acc.status[perspective] == INIT;
  StateInfo* st = current;
  StateInfo* next = nullptr;
  int gain = popcount(pos.pieces());

  while (!refresh && st->accumulator.status[perspective] == EMPTY)
  {
      const DirtyPiece& dp = st->dirtyPiece;
      if (   dp.piece[0] == make_piece(perspective, KING)
          || (gain -= dp.dirty_num + 1) < 0
          || !st->previous)
      {
          refresh = true;
          break;
      }
      next = st;
      st = st->previous;
  }

  acc.status[perspective] = COMPUTED;

  if (refresh || st->accumulator.status[perspective] != COMPUTED)
  {
      if (cache)
          plan_cached_refresh(pos, perspective, ft, *cache,
                              acc.accumulation[perspective], acc.psqtAccumulation[perspective], plan);
      else
      {
          HalfKAv2::append_active_indices(pos, perspective, plan.added[0]);
          plan.accIn = ft.biases;
          plan.psqtIn = NoPsqt;
          plan.steps[plan.count++] = { &NoIndices, &plan.added[0],
                                       acc.accumulation[perspective], acc.psqtAccumulation[perspective] };
      }
      return;
  }

  // next is the oldest empty state: it is brought up from st with its own
  // changes, and the current state from next with all the later ones, in the
  // same pass. States in between are left empty.
  const Square ksq = pos.square<KING>(perspective);
  HalfKAv2::append_changed_indices(ksq, next, perspective, plan.removed[0], plan.added[0]);
  for (StateInfo* s = current; s != next; s = s->previous)
      HalfKAv2::append_changed_indices(ksq, s, perspective, plan.removed[1], plan.added[1]);

  Accumulator& nextAcc = next->accumulator;
  nextAcc.status[perspective] = COMPUTED;

  plan.accIn = st->accumulator.accumulation[perspective];
  plan.psqtIn = st->accumulator.psqtAccumulation[perspective];
  plan.steps[plan.count++] = { &plan.removed[0], &plan.added[0],
                               nextAcc.accumulation[perspective], nextAcc.psqtAccumulation[perspective] };
  if (next != current)
      plan.steps[plan.count++] = { &plan.removed[1], &plan.added[1],
                                   acc.accumulation[perspective], acc.psqtAccumulation[perspective] };
}

} // namespace

void refresh_from_cache(const Position& pos, Color perspective, const FeatureTransformer& ft,
                        AccumulatorCache& cache, int16_t* acc, int32_t* psqt) {
  Plan plan;
  plan_cached_refresh(pos, perspective, ft, cache, acc, psqt, plan);
  apply(ft, plan);
}

void update_accumulators(const Position& pos, const FeatureTransformer& ft, AccumulatorCache* cache) {

  Plan plans[COLOR_NB];
  for (Color p : { WHITE, BLACK })
      plan_update(pos, p, ft, cache, plans[p]);
  for (const Plan& plan : plans)
      apply(ft, plan);
}

} // namespace Vantrel::Eval::NNUE
