#include "nnue_layers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "nnue_simd.h"

namespace Vantrel::Eval::NNUE::Layers {

namespace {

// Layer outputs are scaled down by 64 and clipped to the input range of the
// next layer.
inline uint8_t clip(int32_t sum) {
  return uint8_t(std::clamp(sum >> 6, 0, 127));
}

#if defined(USE_AVX512) || defined(USE_AVX2) || defined(USE_SSSE3)

// For each 8-bit mask, the positions of its set bits in order, zero-padded.
struct IndexTable {
  alignas(16) uint16_t offsets[256][8] = {};
  constexpr IndexTable() {
    for (int m = 0; m < 256; ++m)
        for (int b = 0, n = 0; b < 8; ++b)
            if (m & (1 << b))
                offsets[m][n++] = uint16_t(b);
  }
};
constexpr IndexTable GroupTable;

#endif

// 8-bit products summed pairwise into 16 bits, then into 32 bits. With inputs
// in 0..127 a pair is at most 2 x 127 x 128 in magnitude, so the saturating
// 16-bit step never saturates and the sums are exact.
#if defined(USE_AVX512) || defined(USE_AVX2)

inline __m256i dot_u8i8(__m256i in, __m256i w) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(in, w), _mm256_set1_epi16(1));
}

inline int32_t hsum(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

#elif defined(USE_SSSE3)

inline __m128i dot_u8i8(__m128i in, __m128i w) {
  return _mm_madd_epi16(_mm_maddubs_epi16(in, w), _mm_set1_epi16(1));
}

// Lane i of the result is the sum of all lanes of the i-th argument.
inline __m128i haddx4(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_hadd_epi32(_mm_hadd_epi32(a, b), _mm_hadd_epi32(c, d));
}

inline int32_t hsum(__m128i s) {
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

#endif

// Sixteen 32-bit sums in order, scaled down and clipped like clip() into
// sixteen bytes.
#if defined(USE_AVX512)

// From one register: the max takes the negative sums to 0, the narrowing
// move saturates the others at 127.
inline __m128i clip16(__m512i v) {
  return _mm512_cvtsepi32_epi8(_mm512_max_epi32(_mm512_srai_epi32(v, 6), _mm512_setzero_si512()));
}

#elif defined(USE_AVX2) || defined(USE_SSSE3)

// Four per argument. The saturating packs cannot change a result: whatever
// they saturate lies outside 0..127 on the same side.
inline __m128i clip16(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(a, 6), _mm_srai_epi32(b, 6));
  const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(c, 6), _mm_srai_epi32(d, 6));
  return _mm_min_epu8(_mm_packus_epi16(lo, hi), _mm_set1_epi8(127));
}

#endif

} // namespace

void prepare(LayerStack& stack) {

  for (int g = 0; g < L1Inputs / 4; ++g)
      for (int o = 0; o < L1Outputs; ++o)
          for (int k = 0; k < 4; ++k)
              stack.l1Groups[g][o][k] = stack.l1Weights[o][4 * g + k];
  for (int g = 0; g < L1Outputs / 4; ++g)
      for (int o = 0; o < L2Outputs; ++o)
          for (int k = 0; k < 4; ++k)
              stack.l2Groups[g][o][k] = stack.l2Weights[o][4 * g + k];

  // A 16-bit pair sum of two groups is at most 2 x 127 x (largest |w| + |w'|
  // of a weight pair) in magnitude: exact while that fits in 16 bits
  int largestPair = 0;
  for (int o = 0; o < L1Outputs; ++o)
      for (int i = 0; i < L1Inputs; i += 2)
          largestPair = std::max(largestPair, std::abs(stack.l1Weights[o][i]) + std::abs(stack.l1Weights[o][i + 1]));
  stack.l1GroupsShareSums = 2 * 127 * largestPair <= 32767;
}

namespace Scalar {

void transform(const int16_t* us, const int16_t* them, uint8_t* output) {

  for (int j = 0; j < TransformedFeatureDimensions; ++j)
  {
      output[j] = uint8_t(std::clamp<int>(us[j], 0, 127));
      output[TransformedFeatureDimensions + j] = uint8_t(std::clamp<int>(them[j], 0, 127));
  }
}

int32_t propagate(const LayerStack& stack, const uint8_t* transformed) {

  uint8_t l1Out[L1Outputs], l2Out[L2Outputs];

  // Sums wrap around in 32 bits like the vector adds; that only matters for
  // biases near the int32 limits, which no sane file has.
  for (int o = 0; o < L1Outputs; ++o)
  {
      uint32_t sum = uint32_t(stack.l1Biases[o]);
      for (int i = 0; i < L1Inputs; ++i)
          sum += uint32_t(transformed[i] * stack.l1Weights[o][i]);
      l1Out[o] = clip(int32_t(sum));
  }

  for (int o = 0; o < L2Outputs; ++o)
  {
      uint32_t sum = uint32_t(stack.l2Biases[o]);
      for (int i = 0; i < L1Outputs; ++i)
          sum += uint32_t(l1Out[i] * stack.l2Weights[o][i]);
      l2Out[o] = clip(int32_t(sum));
  }

  uint32_t sum = uint32_t(stack.outBias);
  for (int i = 0; i < L2Outputs; ++i)
      sum += uint32_t(l2Out[i] * stack.outWeights[i]);
  return int32_t(sum);
}

} // namespace Scalar

#if defined(USE_AVX512) || defined(USE_AVX2) || defined(USE_SSSE3)

void transform(const int16_t* us, const int16_t* them, uint8_t* output) {

  const int16_t* halves[2] = { us, them };
  for (int h = 0; h < 2; ++h)
  {
      const int16_t* in = halves[h];
      uint8_t* out = output + h * TransformedFeatureDimensions;
#if defined(USE_AVX512)
      // The pack works per 128-bit lane; the permute puts the eight-byte
      // pieces of each input register back together, in order.
      const __m512i max = _mm512_set1_epi8(127);
      const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
      for (int j = 0; j < TransformedFeatureDimensions; j += 64)
      {
          __m512i a = _mm512_load_si512(in + j);
          __m512i b = _mm512_load_si512(in + j + 32);
          __m512i packed = _mm512_min_epu8(_mm512_packus_epi16(a, b), max);
          _mm512_store_si512(out + j, _mm512_permutexvar_epi64(order, packed));
      }
#elif defined(USE_AVX2)
      const __m256i max = _mm256_set1_epi8(127);
      for (int j = 0; j < TransformedFeatureDimensions; j += 32)
      {
          __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(in + j));
          __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(in + j + 16));
          // The pack works per 128-bit lane; the permute restores the order.
          __m256i packed = _mm256_min_epu8(_mm256_packus_epi16(a, b), max);
          _mm256_store_si256(reinterpret_cast<__m256i*>(out + j),
                             _mm256_permute4x64_epi64(packed, 0xD8));
      }
#else
      const __m128i max = _mm_set1_epi8(127);
      for (int j = 0; j < TransformedFeatureDimensions; j += 16)
      {
          __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(in + j));
          __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(in + j + 8));
          _mm_store_si128(reinterpret_cast<__m128i*>(out + j),
                          _mm_min_epu8(_mm_packus_epi16(a, b), max));
      }
#endif
  }
}

int32_t propagate(const LayerStack& stack, const uint8_t* transformed) {

  // Layer 1 reads only the groups of four inputs that are not all zero:
  // clipped inputs are mostly zero, and a zero group adds nothing.
  alignas(16) uint16_t nonZero[L1Inputs / 4 + 8];
  int count = 0;
  __m128i base = _mm_setzero_si128();
  for (int g = 0; g < L1Inputs / 4; g += 8)
  {
      // Bit k set: the group g + k has a non-zero input
#if defined(USE_AVX512)
      const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(transformed + 4 * g));
      const unsigned mask = _mm256_test_epi32_mask(v, v);
#elif defined(USE_AVX2)
      const unsigned mask = ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(
          _mm256_cmpeq_epi32(vec_load(transformed + 4 * g), _mm256_setzero_si256())))) & 0xFFu;
#else
      const unsigned mask = ~(unsigned(_mm_movemask_ps(_mm_castsi128_ps(
                                  _mm_cmpeq_epi32(vec_load(transformed + 4 * g), _mm_setzero_si128()))))
                              | unsigned(_mm_movemask_ps(_mm_castsi128_ps(
                                  _mm_cmpeq_epi32(vec_load(transformed + 4 * g + 16), _mm_setzero_si128())))) << 4)
                            & 0xFFu;
#endif
      // Branch-free: all eight candidate indices are stored, the count
      // advances past the set ones only
      _mm_storeu_si128(reinterpret_cast<__m128i*>(nonZero + count),
                       _mm_add_epi16(base, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                 GroupTable.offsets[mask]))));
      count += __builtin_popcount(mask);
      base = _mm_add_epi16(base, _mm_set1_epi16(8));
  }

  // Each group is one 32-bit input word against all outputs' four weights
  constexpr int Regs = L1Outputs * 4 / int(sizeof(vec_t));
  vec_t acc[Regs];
  for (int r = 0; r < Regs; ++r)
      acc[r] = vec_zero();
  auto input = [transformed](std::size_t g) {
    int32_t word;
    std::memcpy(&word, transformed + 4 * g, sizeof(word));
    return vec_set1_32(word);
  };
  auto weights = [&stack](std::size_t g, int r) {
    return vec_load(reinterpret_cast<const vec_t*>(stack.l1Groups[g]) + r);
  };
  int n = 0;
#if defined(USE_AVX512)
  // vpdpbusd adds a group into its sums in one step, but the next step waits
  // for it: four sums taken in turn keep that wait out of the loop (32-bit
  // sums wrap, so their order does not matter)
  static_assert(Regs == 1, "a group's weights fill one register");
  constexpr int Sums = 4;
  vec_t part[Sums];
  for (int k = 0; k < Sums; ++k)
      part[k] = vec_zero();
  for (; n + Sums <= count; n += Sums)
      for (int k = 0; k < Sums; ++k)
          part[k] = vec_dot_add(part[k], input(nonZero[n + k]), weights(nonZero[n + k], 0));
  for (int k = 0; k < Sums; ++k)
      acc[0] = vec_add_32(acc[0], part[k]);
#else
  // Two groups at a time share one widening step when their 16-bit pair
  // sums cannot overflow
  if (stack.l1GroupsShareSums)
      for (; n + 2 <= count; n += 2)
      {
          const std::size_t a = nonZero[n], b = nonZero[n + 1];
          const vec_t xa = input(a), xb = input(b);
          for (int r = 0; r < Regs; ++r)
              acc[r] = vec_add_32(acc[r], vec_madd_ones(vec_add_16(vec_maddubs(xa, weights(a, r)),
                                                                   vec_maddubs(xb, weights(b, r)))));
      }
#endif
  for (; n < count; ++n)
  {
      const std::size_t g = nonZero[n];
      const vec_t x = input(g);
      for (int r = 0; r < Regs; ++r)
          acc[r] = vec_dot_add(acc[r], x, weights(g, r));
  }
  for (int r = 0; r < Regs; ++r)
      acc[r] = vec_add_32(acc[r], vec_load(stack.l1Biases + r * int(sizeof(vec_t)) / 4));
#if defined(USE_AVX512)
  const __m128i x = clip16(acc[0]);
#elif defined(USE_AVX2)
  const __m128i x = clip16(_mm256_castsi256_si128(acc[0]), _mm256_extracti128_si256(acc[0], 1),
                           _mm256_castsi256_si128(acc[1]), _mm256_extracti128_si256(acc[1], 1));
#else
  const __m128i x = clip16(acc[0], acc[1], acc[2], acc[3]);
#endif

  // Layer 2: only the first 16 bytes of each 32-byte row are weights in use
#if defined(USE_AVX512)
  // Like layer 1: each group of four inputs against the weights of all 32
  // outputs, in two registers, which then hold the outputs in order
  alignas(16) int32_t words[L1Outputs / 4];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), x);
  vec_t sums[2] = { vec_load(stack.l2Biases), vec_load(stack.l2Biases + 16) };
  for (int g = 0; g < L1Outputs / 4; ++g)
      for (int r = 0; r < 2; ++r)
          sums[r] = vec_dot_add(sums[r], vec_set1_32(words[g]), vec_load(stack.l2Groups[g][16 * r]));
  const __m128i lo = clip16(sums[0]), hi = clip16(sums[1]);
#elif defined(USE_AVX2)
  // Eight outputs at a time: the 128-bit lanes take rows o + r and o + 4 + r,
  // so that the lane-wise horizontal adds leave outputs o .. o + 7 in order
  const __m256i xx = _mm256_broadcastsi128_si256(x);
  __m256i sums[L2Outputs / 8];
  for (int o = 0; o < L2Outputs; o += 8)
  {
      __m256i d[4];
      for (int r = 0; r < 4; ++r)
          d[r] = dot_u8i8(xx, _mm256_inserti128_si256(
                                  _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(stack.l2Weights[o + r]))),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(stack.l2Weights[o + 4 + r])), 1));
      const __m256i bias = _mm256_load_si256(reinterpret_cast<const __m256i*>(stack.l2Biases + o));
      sums[o / 8] = _mm256_add_epi32(_mm256_hadd_epi32(_mm256_hadd_epi32(d[0], d[1]), _mm256_hadd_epi32(d[2], d[3])), bias);
  }
  const __m128i lo = clip16(_mm256_castsi256_si128(sums[0]), _mm256_extracti128_si256(sums[0], 1),
                            _mm256_castsi256_si128(sums[1]), _mm256_extracti128_si256(sums[1], 1));
  const __m128i hi = clip16(_mm256_castsi256_si128(sums[2]), _mm256_extracti128_si256(sums[2], 1),
                            _mm256_castsi256_si128(sums[3]), _mm256_extracti128_si256(sums[3], 1));
#else
  __m128i sums[L2Outputs / 4];
  for (int o = 0; o < L2Outputs; o += 4)
  {
      __m128i d[4];
      for (int r = 0; r < 4; ++r)
          d[r] = dot_u8i8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(stack.l2Weights[o + r])));
      __m128i bias = _mm_load_si128(reinterpret_cast<const __m128i*>(stack.l2Biases + o));
      sums[o / 4] = _mm_add_epi32(haddx4(d[0], d[1], d[2], d[3]), bias);
  }
  const __m128i lo = clip16(sums[0], sums[1], sums[2], sums[3]);
  const __m128i hi = clip16(sums[4], sums[5], sums[6], sums[7]);
#endif

  // Output layer, from the registers layer 2 left its bytes in
#if defined(USE_AVX512) || defined(USE_AVX2)
  int32_t out = hsum(dot_u8i8(_mm256_set_m128i(hi, lo),
                              _mm256_load_si256(reinterpret_cast<const __m256i*>(stack.outWeights))));
#else
  int32_t out = hsum(_mm_add_epi32(dot_u8i8(lo, vec_load(stack.outWeights)),
                                   dot_u8i8(hi, vec_load(stack.outWeights + 16))));
#endif
  return stack.outBias + out;
}

#else

void transform(const int16_t* us, const int16_t* them, uint8_t* output) {
  Scalar::transform(us, them, output);
}

int32_t propagate(const LayerStack& stack, const uint8_t* transformed) {
  return Scalar::propagate(stack, transformed);
}

#endif

} // namespace Vantrel::Eval::NNUE::Layers
