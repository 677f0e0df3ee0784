#include "nnue_generator.h"

#include <vector>

#include "../misc.h"
#include "nnue_architecture.h"

namespace Vantrel::Eval::NNUE {

namespace {

// Encodes the fields itself rather than through the loader's writer, so that
// a layout mistake in one cannot hide in the other.
class ByteWriter {
public:
  explicit ByteWriter(std::ostream& s) : stream(s) {}
  ~ByteWriter() { flush(); }

  void u32(uint32_t v) { for (int i = 0; i < 4; ++i) buffer.push_back(char(v >> (8 * i))); grow(); }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void i16(int16_t v) { buffer.push_back(char(uint16_t(v))); buffer.push_back(char(uint16_t(v) >> 8)); grow(); }
  void i8(int8_t v) { buffer.push_back(char(v)); grow(); }
  void text(const std::string& t) { buffer.insert(buffer.end(), t.begin(), t.end()); grow(); }

  void flush() {
    stream.write(buffer.data(), std::streamsize(buffer.size()));
    buffer.clear();
  }

private:
  void grow() { if (buffer.size() >= (1 << 20)) flush(); }

  std::ostream& stream;
  std::vector<char> buffer;
};

// A value in [lo, hi], uniformly.
int uniform(PRNG& rng, int lo, int hi) {
  return lo + int(rng.rand<uint64_t>() % uint64_t(hi - lo + 1));
}

// Rough piece values in PSQT units: with the output divided by 16 and then
// scaled by about 1.76, a pawn comes out near its classical value.
constexpr int PsqtPieceValue[6] = { 1900, 6200, 6500, 9800, 19000, 0 };

} // namespace

bool write_random_network(std::ostream& stream, uint64_t seed, const std::string& description) {

  PRNG rng(seed ? seed : 1);
  {
      ByteWriter out(stream);

      out.u32(Version);
      out.u32(NetworkHash);
      out.u32(uint32_t(description.size()));
      out.text(description);

      // Input layer: biases and weights small enough that the accumulation of
      // 32 pieces stays mostly inside the clamp range of 0..127.
      out.u32(FeatureTransformerHash);
      for (int j = 0; j < TransformedFeatureDimensions; ++j)
          out.i16(int16_t(uniform(rng, -40, 90)));
      for (int f = 0; f < InputDimensions; ++f)
          for (int j = 0; j < TransformedFeatureDimensions; ++j)
              out.i16(int16_t(uniform(rng, -20, 20)));

      // PSQT: material by piece kind, positive for the perspective's own
      // pieces (even blocks of 64), negative for the other side's, plus noise
      // by square. Kings (the last block) carry only noise.
      for (int f = 0; f < InputDimensions; ++f)
      {
          const int block = (f % 704) / 64;
          const int value = block == 10 ? 0 : PsqtPieceValue[block / 2] * (block % 2 ? -1 : 1);
          for (int b = 0; b < PSQTBuckets; ++b)
              out.i32(value + uniform(rng, -150, 150));
      }

      for (int s = 0; s < LayerStacks; ++s)
      {
          out.u32(LayerStackHash);
          for (int o = 0; o < L1Outputs; ++o)
              out.i32(uniform(rng, -3000, 3000));
          for (int i = 0; i < L1Outputs * L1Inputs; ++i)
              out.i8(int8_t(uniform(rng, -8, 8)));
          for (int o = 0; o < L2Outputs; ++o)
              out.i32(uniform(rng, -2000, 2000));
          for (int o = 0; o < L2Outputs; ++o)
              for (int i = 0; i < L2RowStride; ++i)
                  // The unused second half of each row is zero in real files
                  out.i8(int8_t(i < L1Outputs ? uniform(rng, -30, 30) : 0));
          out.i32(uniform(rng, -500, 500));
          for (int i = 0; i < L2Outputs; ++i)
              out.i8(int8_t(uniform(rng, -16, 16)));
      }
  }
  return !stream.fail();
}

} // namespace Vantrel::Eval::NNUE
