// Constants of the network file and the little-endian field helpers shared by
// the loader, the writer and the generator tool.
#ifndef NNUE_COMMON_H_INCLUDED
#define NNUE_COMMON_H_INCLUDED

#include <cstdint>
#include <cstring>
#include <iostream>
#include <type_traits>

// AVX-512 is used with its byte and word instructions (BW), its 256-bit forms
// (VL) and VNNI's vpdpbusd, which processors since Ice Lake and Zen 4 have;
// an older one with AVX-512 runs the AVX2 code.
#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512VNNI__)
// GCC 12 takes the undefined start values inside its own AVX-512 intrinsics
// for uninitialised variables of the caller
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#define USE_AVX512
#elif defined(__AVX2__)
#include <immintrin.h>
#define USE_AVX2
#elif defined(__SSSE3__)
#include <tmmintrin.h>
#define USE_SSSE3
#endif

namespace Vantrel::Eval::NNUE {

constexpr uint32_t Version = 0x7AF32F20u;
constexpr uint32_t NetworkHash = 0x3C103E72u;
constexpr uint32_t FeatureTransformerHash = 0x5F2348B8u;
constexpr uint32_t LayerStackHash = 0x633376CAu;

// Every working buffer and parameter row that vector code touches is aligned
// to a cache line.
constexpr std::size_t CacheLineSize = 64;

// Name of the build's inference path, for the "compiler" text and benchmarks.
#if defined(USE_AVX512)
constexpr const char* SimdName = "AVX-512 VNNI";
#elif defined(USE_AVX2)
constexpr const char* SimdName = "AVX2";
#elif defined(USE_SSSE3)
constexpr const char* SimdName = "SSSE3";
#else
constexpr const char* SimdName = "portable";
#endif

// The file is little-endian whatever the host; values are assembled byte by
// byte so that the result does not depend on the host order.
template<typename IntType>
inline IntType read_little_endian(std::istream& stream) {
  unsigned char u[sizeof(IntType)];
  stream.read(reinterpret_cast<char*>(u), sizeof(IntType));
  std::make_unsigned_t<IntType> v = 0;
  for (std::size_t i = 0; i < sizeof(IntType); ++i)
      v = std::make_unsigned_t<IntType>(v | (std::make_unsigned_t<IntType>(u[i]) << (8 * i)));
  IntType result;
  std::memcpy(&result, &v, sizeof(IntType));
  return result;
}

template<typename IntType>
inline void write_little_endian(std::ostream& stream, IntType value) {
  std::make_unsigned_t<IntType> v;
  std::memcpy(&v, &value, sizeof(IntType));
  unsigned char u[sizeof(IntType)];
  for (std::size_t i = 0; i < sizeof(IntType); ++i)
      u[i] = static_cast<unsigned char>(v >> (8 * i));
  stream.write(reinterpret_cast<const char*>(u), sizeof(IntType));
}

// Whole arrays: a straight copy on little-endian hosts, field by field otherwise.
template<typename IntType>
inline void read_little_endian(std::istream& stream, IntType* out, std::size_t count) {
  if constexpr (sizeof(IntType) == 1 || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
      stream.read(reinterpret_cast<char*>(out), std::streamsize(sizeof(IntType) * count));
  else
      for (std::size_t i = 0; i < count; ++i)
          out[i] = read_little_endian<IntType>(stream);
}

template<typename IntType>
inline void write_little_endian(std::ostream& stream, const IntType* values, std::size_t count) {
  if constexpr (sizeof(IntType) == 1 || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
      stream.write(reinterpret_cast<const char*>(values), std::streamsize(sizeof(IntType) * count));
  else
      for (std::size_t i = 0; i < count; ++i)
          write_little_endian<IntType>(stream, values[i]);
}

} // namespace Vantrel::Eval::NNUE

#endif // #ifndef NNUE_COMMON_H_INCLUDED
