#include "nnue_feature_transformer.h"

#include <cstring>

#include "../position.h"
#include "../thread.h"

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

#if defined(USE_AVX2) || defined(USE_SSSE3)

#if defined(USE_AVX2)
using vec_t = __m256i;
inline vec_t vec_load(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const vec_t*>(p)); }
inline void vec_store(int16_t* p, vec_t v) { _mm256_store_si256(reinterpret_cast<vec_t*>(p), v); }
inline vec_t vec_add_16(vec_t a, vec_t b) { return _mm256_add_epi16(a, b); }
inline vec_t vec_sub_16(vec_t a, vec_t b) { return _mm256_sub_epi16(a, b); }
#else
using vec_t = __m128i;
inline vec_t vec_load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const vec_t*>(p)); }
inline void vec_store(int16_t* p, vec_t v) { _mm_store_si128(reinterpret_cast<vec_t*>(p), v); }
inline vec_t vec_add_16(vec_t a, vec_t b) { return _mm_add_epi16(a, b); }
inline vec_t vec_sub_16(vec_t a, vec_t b) { return _mm_sub_epi16(a, b); }
#endif

// One tile of the accumulation is held in eight registers while every row is
// added into it: 128 values with AVX2, 64 with SSSE3.
constexpr int NumRegs = 8;
constexpr int TileHeight = NumRegs * int(sizeof(vec_t)) / 2;
static_assert(TransformedFeatureDimensions % TileHeight == 0, "whole tiles");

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

#if defined(USE_AVX2) || defined(USE_SSSE3)

void refresh_rows(const FeatureTransformer& ft, const IndexList& active, int16_t* acc, int32_t* psqt) {

  constexpr int Lanes = int(sizeof(vec_t)) / 2;
  for (int t = 0; t < TransformedFeatureDimensions; t += TileHeight)
  {
      vec_t regs[NumRegs];
      for (int r = 0; r < NumRegs; ++r)
          regs[r] = vec_load(ft.biases + t + r * Lanes);
      for (IndexType i : active)
          for (int r = 0; r < NumRegs; ++r)
              regs[r] = vec_add_16(regs[r], vec_load(ft.weights[i] + t + r * Lanes));
      for (int r = 0; r < NumRegs; ++r)
          vec_store(acc + t + r * Lanes, regs[r]);
  }

  const int32_t zero[PSQTBuckets] = {};
  psqt_update(ft, IndexList(), active, zero, psqt);
}

void update_rows(const FeatureTransformer& ft, const IndexList& removed, const IndexList& added,
                 const int16_t* accIn, const int32_t* psqtIn, int16_t* accOut, int32_t* psqtOut) {

  // The rows are far apart in a large table: ask for all their lines at once
  // rather than one tile after the other
  for (const IndexList* list : { &removed, &added })
      for (IndexType i : *list)
          for (int j = 0; j < TransformedFeatureDimensions; j += int(CacheLineSize) / 2)
              __builtin_prefetch(ft.weights[i] + j);

  constexpr int Lanes = int(sizeof(vec_t)) / 2;
  for (int t = 0; t < TransformedFeatureDimensions; t += TileHeight)
  {
      vec_t regs[NumRegs];
      for (int r = 0; r < NumRegs; ++r)
          regs[r] = vec_load(accIn + t + r * Lanes);
      for (IndexType i : removed)
          for (int r = 0; r < NumRegs; ++r)
              regs[r] = vec_sub_16(regs[r], vec_load(ft.weights[i] + t + r * Lanes));
      for (IndexType i : added)
          for (int r = 0; r < NumRegs; ++r)
              regs[r] = vec_add_16(regs[r], vec_load(ft.weights[i] + t + r * Lanes));
      for (int r = 0; r < NumRegs; ++r)
          vec_store(accOut + t + r * Lanes, regs[r]);
  }

  psqt_update(ft, removed, added, psqtIn, psqtOut);
}

#else

void refresh_rows(const FeatureTransformer& ft, const IndexList& active, int16_t* acc, int32_t* psqt) {
  Scalar::refresh_rows(ft, active, acc, psqt);
}

void update_rows(const FeatureTransformer& ft, const IndexList& removed, const IndexList& added,
                 const int16_t* accIn, const int32_t* psqtIn, int16_t* accOut, int32_t* psqtOut) {
  Scalar::update_rows(ft, removed, added, accIn, psqtIn, accOut, psqtOut);
}

#endif

uint64_t networkLoads = 0;

// The entry's board is brought to the position's, then copied out.
void refresh_from_cache(const Position& pos, Color perspective, const FeatureTransformer& ft,
                        AccumulatorCache& cache, int16_t* acc, int32_t* psqt) {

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
  IndexList removed, added;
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

  update_rows(ft, removed, added, e.accumulation, e.psqtAccumulation, acc, psqt);
  std::memcpy(e.accumulation, acc, sizeof(e.accumulation));
  std::memcpy(e.psqtAccumulation, psqt, sizeof(e.psqtAccumulation));
}

void update_accumulator(const Position& pos, Color perspective, const FeatureTransformer& ft) {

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

  if (refresh || st->accumulator.status[perspective] != COMPUTED)
  {
      // The cache is the thread's own: a refresh running anywhere else
      // (the "eval" command during a search) must not write into it
      acc.status[perspective] = COMPUTED;
      Thread* th = pos.this_thread();
      if (th && th->is_current())
          refresh_from_cache(pos, perspective, ft, th->accumulatorCache,
                             acc.accumulation[perspective], acc.psqtAccumulation[perspective]);
      else
      {
          IndexList active;
          HalfKAv2::append_active_indices(pos, perspective, active);
          refresh_rows(ft, active, acc.accumulation[perspective], acc.psqtAccumulation[perspective]);
      }
      return;
  }

  // next is the oldest empty state: it is brought up from st with its own
  // changes, and the current state from next with all the later ones. States
  // in between are left empty.
  const Square ksq = pos.square<KING>(perspective);
  IndexList removed[2], added[2];
  HalfKAv2::append_changed_indices(ksq, next, perspective, removed[0], added[0]);
  for (StateInfo* s = current; s != next; s = s->previous)
      HalfKAv2::append_changed_indices(ksq, s, perspective, removed[1], added[1]);

  Accumulator& nextAcc = next->accumulator;
  nextAcc.status[perspective] = COMPUTED;
  acc.status[perspective] = COMPUTED;

  update_rows(ft, removed[0], added[0],
              st->accumulator.accumulation[perspective], st->accumulator.psqtAccumulation[perspective],
              nextAcc.accumulation[perspective], nextAcc.psqtAccumulation[perspective]);
  if (next != current)
      update_rows(ft, removed[1], added[1],
                  nextAcc.accumulation[perspective], nextAcc.psqtAccumulation[perspective],
                  acc.accumulation[perspective], acc.psqtAccumulation[perspective]);
}

} // namespace Vantrel::Eval::NNUE
