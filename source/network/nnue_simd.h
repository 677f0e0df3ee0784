// The vector operations of the network code, one set per instruction set: a
// register holds 512 bits with AVX-512, 256 with AVX2 and 128 with SSSE3.
#ifndef NNUE_SIMD_H_INCLUDED
#define NNUE_SIMD_H_INCLUDED

#include "nnue_common.h"

namespace Vantrel::Eval::NNUE {

#if defined(USE_AVX512)

using vec_t = __m512i;
inline vec_t vec_load(const void* p) { return _mm512_load_si512(p); }
inline void vec_store(void* p, vec_t v) { _mm512_store_si512(p, v); }
inline vec_t vec_zero() { return _mm512_setzero_si512(); }
inline vec_t vec_set1_32(int32_t x) { return _mm512_set1_epi32(x); }
inline vec_t vec_add_16(vec_t a, vec_t b) { return _mm512_add_epi16(a, b); }
inline vec_t vec_sub_16(vec_t a, vec_t b) { return _mm512_sub_epi16(a, b); }
inline vec_t vec_add_32(vec_t a, vec_t b) { return _mm512_add_epi32(a, b); }
inline vec_t vec_maddubs(vec_t in, vec_t w) { return _mm512_maddubs_epi16(in, w); }
inline vec_t vec_madd_ones(vec_t v) { return _mm512_madd_epi16(v, _mm512_set1_epi16(1)); }

#elif defined(USE_AVX2)

using vec_t = __m256i;
inline vec_t vec_load(const void* p) { return _mm256_load_si256(static_cast<const vec_t*>(p)); }
inline void vec_store(void* p, vec_t v) { _mm256_store_si256(static_cast<vec_t*>(p), v); }
inline vec_t vec_zero() { return _mm256_setzero_si256(); }
inline vec_t vec_set1_32(int32_t x) { return _mm256_set1_epi32(x); }
inline vec_t vec_add_16(vec_t a, vec_t b) { return _mm256_add_epi16(a, b); }
inline vec_t vec_sub_16(vec_t a, vec_t b) { return _mm256_sub_epi16(a, b); }
inline vec_t vec_add_32(vec_t a, vec_t b) { return _mm256_add_epi32(a, b); }
inline vec_t vec_maddubs(vec_t in, vec_t w) { return _mm256_maddubs_epi16(in, w); }
inline vec_t vec_madd_ones(vec_t v) { return _mm256_madd_epi16(v, _mm256_set1_epi16(1)); }

#elif defined(USE_SSSE3)

using vec_t = __m128i;
inline vec_t vec_load(const void* p) { return _mm_load_si128(static_cast<const vec_t*>(p)); }
inline void vec_store(void* p, vec_t v) { _mm_store_si128(static_cast<vec_t*>(p), v); }
inline vec_t vec_zero() { return _mm_setzero_si128(); }
inline vec_t vec_set1_32(int32_t x) { return _mm_set1_epi32(x); }
inline vec_t vec_add_16(vec_t a, vec_t b) { return _mm_add_epi16(a, b); }
inline vec_t vec_sub_16(vec_t a, vec_t b) { return _mm_sub_epi16(a, b); }
inline vec_t vec_add_32(vec_t a, vec_t b) { return _mm_add_epi32(a, b); }
inline vec_t vec_maddubs(vec_t in, vec_t w) { return _mm_maddubs_epi16(in, w); }
inline vec_t vec_madd_ones(vec_t v) { return _mm_madd_epi16(v, _mm_set1_epi16(1)); }

#endif

// acc plus, in each 32-bit lane, the four products of unsigned input bytes
// and signed weights. Exact for inputs up to 127: the 16-bit pair sums of
// maddubs then cannot saturate, and vpdpbusd widens without saturating.
#if defined(USE_AVX512)
inline vec_t vec_dot_add(vec_t acc, vec_t in, vec_t w) { return _mm512_dpbusd_epi32(acc, in, w); }
#elif defined(USE_AVX2) || defined(USE_SSSE3)
inline vec_t vec_dot_add(vec_t acc, vec_t in, vec_t w) { return vec_add_32(acc, vec_madd_ones(vec_maddubs(in, w))); }
#endif

// The eight 32-bit PSQT sums: one 256-bit register, two of 128 bits with SSSE3.
#if defined(USE_AVX512) || defined(USE_AVX2)

using psqt_t = __m256i;
inline psqt_t psqt_loadu(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const psqt_t*>(p)); }
inline void psqt_storeu(int32_t* p, psqt_t v) { _mm256_storeu_si256(reinterpret_cast<psqt_t*>(p), v); }
inline psqt_t psqt_add(psqt_t a, psqt_t b) { return _mm256_add_epi32(a, b); }
inline psqt_t psqt_sub(psqt_t a, psqt_t b) { return _mm256_sub_epi32(a, b); }

#elif defined(USE_SSSE3)

using psqt_t = __m128i;
inline psqt_t psqt_loadu(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const psqt_t*>(p)); }
inline void psqt_storeu(int32_t* p, psqt_t v) { _mm_storeu_si128(reinterpret_cast<psqt_t*>(p), v); }
inline psqt_t psqt_add(psqt_t a, psqt_t b) { return _mm_add_epi32(a, b); }
inline psqt_t psqt_sub(psqt_t a, psqt_t b) { return _mm_sub_epi32(a, b); }

#endif

} // namespace Vantrel::Eval::NNUE

#endif // #ifndef NNUE_SIMD_H_INCLUDED
