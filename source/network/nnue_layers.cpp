#include "nnue_layers.h"

#include <algorithm>

namespace Vantrel::Eval::NNUE::Layers {

namespace {

// Layer outputs are scaled down by 64 and clipped to the input range of the
// next layer.
inline uint8_t clip(int32_t sum) {
  return uint8_t(std::clamp(sum >> 6, 0, 127));
}

#if defined(USE_AVX2) || defined(USE_SSSE3)

// 8-bit products summed pairwise into 16 bits, then into 32 bits. With inputs
// in 0..127 a pair is at most 2 x 127 x 128 in magnitude, so the saturating
// 16-bit step never saturates and the sums are exact.
inline __m128i dot_u8i8(__m128i in, __m128i w) {
  return _mm_madd_epi16(_mm_maddubs_epi16(in, w), _mm_set1_epi16(1));
}

// Lane i of the result is the sum of all lanes of the i-th argument.
inline __m128i haddx4(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_hadd_epi32(_mm_hadd_epi32(a, b), _mm_hadd_epi32(c, d));
}

#endif

#if defined(USE_AVX2)

inline __m256i dot_u8i8(__m256i in, __m256i w) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(in, w), _mm256_set1_epi16(1));
}

inline __m128i haddx4(__m256i a, __m256i b, __m256i c, __m256i d) {
  a = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
  return _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
}

inline int32_t hsum(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

using vec_t = __m256i;
inline vec_t vec_load(const void* p) { return _mm256_load_si256(static_cast<const vec_t*>(p)); }

#elif defined(USE_SSSE3)

inline int32_t hsum(__m128i s) {
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
}

using vec_t = __m128i;
inline vec_t vec_load(const void* p) { return _mm_load_si128(static_cast<const vec_t*>(p)); }

#endif

} // namespace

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

#if defined(USE_AVX2) || defined(USE_SSSE3)

void transform(const int16_t* us, const int16_t* them, uint8_t* output) {

  const int16_t* halves[2] = { us, them };
  for (int h = 0; h < 2; ++h)
  {
      const int16_t* in = halves[h];
      uint8_t* out = output + h * TransformedFeatureDimensions;
#if defined(USE_AVX2)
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

  constexpr int Chunks = L1Inputs / int(sizeof(vec_t));
  alignas(CacheLineSize) uint8_t l1Out[L1Outputs];
  alignas(CacheLineSize) uint8_t l2Out[L2Outputs];
  alignas(CacheLineSize) int32_t sums[L2Outputs];

  // Layer 1: four outputs at a time, sharing each input load
  const vec_t* in = reinterpret_cast<const vec_t*>(transformed);
  for (int o = 0; o < L1Outputs; o += 4)
  {
      const vec_t* w0 = reinterpret_cast<const vec_t*>(stack.l1Weights[o + 0]);
      const vec_t* w1 = reinterpret_cast<const vec_t*>(stack.l1Weights[o + 1]);
      const vec_t* w2 = reinterpret_cast<const vec_t*>(stack.l1Weights[o + 2]);
      const vec_t* w3 = reinterpret_cast<const vec_t*>(stack.l1Weights[o + 3]);
      vec_t s0 = dot_u8i8(vec_load(in), vec_load(w0));
      vec_t s1 = dot_u8i8(vec_load(in), vec_load(w1));
      vec_t s2 = dot_u8i8(vec_load(in), vec_load(w2));
      vec_t s3 = dot_u8i8(vec_load(in), vec_load(w3));
      for (int k = 1; k < Chunks; ++k)
      {
          vec_t x = vec_load(in + k);
#if defined(USE_AVX2)
          s0 = _mm256_add_epi32(s0, dot_u8i8(x, vec_load(w0 + k)));
          s1 = _mm256_add_epi32(s1, dot_u8i8(x, vec_load(w1 + k)));
          s2 = _mm256_add_epi32(s2, dot_u8i8(x, vec_load(w2 + k)));
          s3 = _mm256_add_epi32(s3, dot_u8i8(x, vec_load(w3 + k)));
#else
          s0 = _mm_add_epi32(s0, dot_u8i8(x, vec_load(w0 + k)));
          s1 = _mm_add_epi32(s1, dot_u8i8(x, vec_load(w1 + k)));
          s2 = _mm_add_epi32(s2, dot_u8i8(x, vec_load(w2 + k)));
          s3 = _mm_add_epi32(s3, dot_u8i8(x, vec_load(w3 + k)));
#endif
      }
      __m128i bias = _mm_load_si128(reinterpret_cast<const __m128i*>(stack.l1Biases + o));
      _mm_store_si128(reinterpret_cast<__m128i*>(sums + o),
                      _mm_add_epi32(haddx4(s0, s1, s2, s3), bias));
  }
  for (int o = 0; o < L1Outputs; ++o)
      l1Out[o] = clip(sums[o]);

  // Layer 2: only the first 16 bytes of each 32-byte row are weights in use
  const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(l1Out));
  for (int o = 0; o < L2Outputs; o += 4)
  {
      __m128i d[4];
      for (int r = 0; r < 4; ++r)
          d[r] = dot_u8i8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(stack.l2Weights[o + r])));
      __m128i bias = _mm_load_si128(reinterpret_cast<const __m128i*>(stack.l2Biases + o));
      _mm_store_si128(reinterpret_cast<__m128i*>(sums + o),
                      _mm_add_epi32(haddx4(d[0], d[1], d[2], d[3]), bias));
  }
  for (int o = 0; o < L2Outputs; ++o)
      l2Out[o] = clip(sums[o]);

  // Output layer
#if defined(USE_AVX2)
  int32_t out = hsum(dot_u8i8(vec_load(l2Out), vec_load(stack.outWeights)));
#else
  int32_t out = hsum(_mm_add_epi32(dot_u8i8(vec_load(l2Out), vec_load(stack.outWeights)),
                                   dot_u8i8(vec_load(l2Out + 16), vec_load(stack.outWeights + 16))));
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
