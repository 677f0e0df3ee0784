// The network file: layout, loading checks and export.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "network/embedded_network.h"
#include "network/evaluate_nnue.h"
#include "network/nnue_common.h"
#include "nnue_test_util.h"

using namespace Vantrel::Eval::NNUE;
using NnueTest::generated_network;
using NnueTest::load_bytes;

namespace {

// Offsets from the layout of the file, for a description of n bytes.
struct Layout {
  std::size_t n;
  std::size_t ftHash() const { return 12 + n; }
  std::size_t biases() const { return ftHash() + 4; }
  std::size_t weights() const { return biases() + 512 * 2; }
  std::size_t psqt() const { return weights() + std::size_t(45056) * 512 * 2; }
  std::size_t stack(int b) const { return psqt() + 45056 * 8 * 4 + std::size_t(b) * 17640; }
  std::size_t total() const { return stack(8); }
};

template<typename T>
T field(const std::string& bytes, std::size_t offset) {
  std::istringstream in(bytes.substr(offset, sizeof(T)));
  return read_little_endian<T>(in);
}

// How many pages of [data, data + size) this process has mapped in, from
// the present bits of /proc/self/pagemap.
std::size_t resident_pages(const char* data, std::size_t size) {
  const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(data) / page;
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(data) + size - 1) / page;
  std::vector<uint64_t> entries(last - first + 1);
  std::ifstream map("/proc/self/pagemap", std::ios::binary);
  map.seekg(std::streamoff(first * sizeof(uint64_t)));
  map.read(reinterpret_cast<char*>(entries.data()), std::streamsize(entries.size() * sizeof(uint64_t)));
  EXPECT_TRUE(map) << "pagemap unreadable";
  std::size_t present = 0;
  for (uint64_t e : entries)
      present += e >> 63;
  return present;
}

std::string exported() {
  std::ostringstream out;
  EXPECT_TRUE(save_eval(out));
  return out.str();
}

} // namespace

TEST(NnueFile, GeneratedNetworkHasTheDocumentedSize) {
  EXPECT_EQ(generated_network(1, "test net").size(), std::size_t(47721296 + 8));
  EXPECT_EQ(generated_network(1, "test net").size(), Layout{8}.total());
}

TEST(NnueFile, LoadedFieldsSitAtTheirOffsets) {
  const std::string& bytes = generated_network(1);
  ASSERT_TRUE(load_bytes(bytes));
  const Layout L{8};
  const FeatureTransformer& ft = *featureTransformer;
  const Network& net = *network;

  EXPECT_EQ(netDescription, "test net");
  EXPECT_EQ(field<uint32_t>(bytes, 0), Version);
  EXPECT_EQ(field<uint32_t>(bytes, L.ftHash()), FeatureTransformerHash);
  EXPECT_EQ(ft.biases[3], field<int16_t>(bytes, L.biases() + 3 * 2));
  EXPECT_EQ(ft.weights[1000][17], field<int16_t>(bytes, L.weights() + (1000 * 512 + 17) * 2));
  EXPECT_EQ(ft.weights[45055][511], field<int16_t>(bytes, L.psqt() - 2));
  EXPECT_EQ(ft.psqtWeights[0][0], field<int32_t>(bytes, L.psqt()));
  EXPECT_EQ(ft.psqtWeights[45055][7], field<int32_t>(bytes, L.stack(0) - 4));

  for (int b : { 0, 5, 7 })
  {
      const LayerStack& s = net.stack[b];
      const std::size_t at = L.stack(b);
      EXPECT_EQ(field<uint32_t>(bytes, at), LayerStackHash);
      EXPECT_EQ(s.l1Biases[15], field<int32_t>(bytes, at + 4 + 15 * 4));
      EXPECT_EQ(s.l1Weights[9][1000], field<int8_t>(bytes, at + 68 + 9 * 1024 + 1000));
      EXPECT_EQ(s.l2Biases[0], field<int32_t>(bytes, at + 16452));
      EXPECT_EQ(s.l2Weights[31][15], field<int8_t>(bytes, at + 16580 + 31 * 32 + 15));
      EXPECT_EQ(s.outBias, field<int32_t>(bytes, at + 17604));
      EXPECT_EQ(s.outWeights[31], field<int8_t>(bytes, at + 17608 + 31));
  }
}

TEST(NnueFile, ExportIsByteIdenticalToTheLoadedFile) {
  for (auto [seed, description] : { std::pair<uint64_t, const char*>{ 1, "test net" }, { 2, "" } })
  {
      const std::string& bytes = generated_network(seed, description);
      ASSERT_TRUE(load_bytes(bytes));
      EXPECT_EQ(netDescription, description);
      EXPECT_TRUE(exported() == bytes) << "description '" << description << "'";
  }
}

// The binary carries the network file of the source tree byte for byte,
// and it is a valid network.
TEST(NnueFile, EmbeddedNetworkIsTheShippedFile) {
  std::ifstream in(EMBEDDED_NETWORK_PATH, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), Layout{ 0 }.total());
  const EmbeddedData embedded = embedded_network();
  ASSERT_EQ(embedded.size, file.size());
  EXPECT_EQ(std::memcmp(embedded.data, file.data(), file.size()), 0);
  ASSERT_TRUE(load_bytes(std::string(embedded.data, embedded.size)));
  EXPECT_TRUE(exported() == file);
}

// Loading the built-in network reads its bytes through the embedded reader,
// which hands them over unchanged and leaves none of their pages mapped in:
// otherwise the network would stay resident twice, in the binary and in the
// engine's copy. Pages read again come back with the same bytes.
TEST(NnueFile, EmbeddedReaderReleasesThePagesItRead) {
  std::ifstream in(EMBEDDED_NETWORK_PATH, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const EmbeddedData embedded = embedded_network();
  ASSERT_EQ(embedded.size, file.size());
  const std::size_t pages = embedded.size / std::size_t(sysconf(_SC_PAGESIZE));

  ASSERT_EQ(std::memcmp(embedded.data, file.data(), file.size()), 0);
  EXPECT_GT(resident_pages(embedded.data, embedded.size), pages * 9 / 10);

  std::string read(file.size() + 1, '\0');
  {
      EmbeddedReader reader(embedded);
      std::istream stream(&reader);
      stream.read(read.data(), std::streamsize(read.size()));
      EXPECT_EQ(std::size_t(stream.gcount()), file.size());
      read.resize(file.size());
  }
  EXPECT_TRUE(read == file);
  EXPECT_LE(resident_pages(embedded.data, embedded.size), 2u) << "of " << pages;

  EXPECT_EQ(std::memcmp(embedded.data, file.data(), file.size()), 0);
}

// The built-in input layer is used where it lies in the binary: loading it
// brings in only pages next to the header and the stacks it reads (the
// system maps a few neighbours of each page read), and its parameters are
// the file's. A later load replaces it without freeing the binary's bytes.
TEST(NnueFile, EmbeddedInputLayerIsUsedInPlace) {
  const EmbeddedData embedded = embedded_network();
  const std::string file(embedded.data, embedded.size);
  const Layout L{ field<uint32_t>(file, 8) };
  const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  char* firstPage = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(embedded.data) + page - 1) / page * page);
  ASSERT_EQ(madvise(firstPage, embedded.size - std::size_t(firstPage - embedded.data) - page, MADV_DONTNEED), 0);

  ASSERT_TRUE(load_embedded(EvalFileDefaultName, embedded));
  EXPECT_EQ(reinterpret_cast<const char*>(featureTransformer.get()), embedded.data + L.biases());
  // Not read: only the pages the kernel maps around the few faults at the
  // layer's two ends come in (how many depends on the file system's page
  // cache, up to 2 MB a fault), never the layer's 46 MB
  const std::size_t layerPages = (L.stack(0) - L.biases()) / page;
  EXPECT_LE(resident_pages(embedded.data + L.biases(), L.stack(0) - L.biases()), layerPages / 8)
      << "of " << layerPages;
  EXPECT_TRUE(exported() == file);

  ASSERT_TRUE(load_bytes(generated_network(1)));
  EXPECT_EQ(std::memcmp(embedded.data, file.data(), file.size()), 0);
}

// Once a search has begun, the layer used in place is copied into the
// engine's own block, which the next search uses; the binary's pages are
// given back and the parameters stay the file's. A copy overtaken by another
// load is dropped.
TEST(NnueFile, InPlaceInputLayerIsCopiedForTheSearch) {
  const EmbeddedData embedded = embedded_network();
  const std::string file(embedded.data, embedded.size);
  const Layout L{ field<uint32_t>(file, 8) };
  const char* inPlace = embedded.data + L.biases();

  ASSERT_TRUE(load_embedded(EvalFileDefaultName, embedded));
  settle_input_layer(); // starts the copy
  ASSERT_TRUE(load_bytes(generated_network(1)));
  settle_input_layer(true);
  ASSERT_TRUE(load_embedded(EvalFileDefaultName, embedded));
  EXPECT_EQ(reinterpret_cast<const char*>(featureTransformer.get()), inPlace);

  settle_input_layer(true);
  EXPECT_NE(reinterpret_cast<const char*>(featureTransformer.get()), inPlace);
  EXPECT_LE(resident_pages(inPlace, L.stack(0) - L.biases()), 2u);
  EXPECT_TRUE(exported() == file);

  const FeatureTransformer* copied = featureTransformer.get();
  settle_input_layer(true);
  EXPECT_EQ(featureTransformer.get(), copied);
}

TEST(NnueFile, EmptyDescriptionLoads) {
  const std::string& bytes = generated_network(2, "");
  EXPECT_EQ(bytes.size(), std::size_t(47721296));
  EXPECT_EQ(field<uint32_t>(bytes, 8), 0u);
  EXPECT_TRUE(load_bytes(bytes));
}

// Every kind of damage is rejected, and the network loaded before stays in
// use with its own description.
TEST(NnueFile, CorruptedFilesAreRejected) {
  const std::string& good = generated_network(1);
  const Layout L{8};
  std::string bytes = good;

  struct Case { const char* what; std::size_t offset; };
  std::vector<Case> flips = { { "version", 0 }, { "network hash", 4 },
                              { "feature transformer hash", L.ftHash() } };
  for (int b = 0; b < 8; ++b)
      flips.push_back({ "layer stack hash", L.stack(b) });

  ASSERT_TRUE(load_bytes(generated_network(4, "previous")));
  const std::string before = exported();

  for (const Case& c : flips)
  {
      bytes[c.offset] ^= 0x01;
      EXPECT_FALSE(load_bytes(bytes)) << c.what << " at " << c.offset;
      bytes[c.offset] ^= 0x01;
  }

  std::string extra = good + '\0';
  EXPECT_FALSE(load_bytes(extra)) << "one byte after the last stack";
  for (std::size_t size : { good.size() - 1, L.stack(3) + 100, L.weights() + 7, std::size_t(11), std::size_t(0) })
      EXPECT_FALSE(load_bytes(good.data(), size)) << "truncated to " << size;

  // A description length pointing far past the end
  std::string longDescription = good;
  longDescription[11] = char(0x7F);
  EXPECT_FALSE(load_bytes(longDescription));

  EXPECT_EQ(netDescription, "previous");
  EXPECT_TRUE(exported() == before);
  EXPECT_TRUE(load_bytes(bytes)) << "the copy was restored intact";
}

TEST(NnueFile, LittleEndianHelpersRoundTrip) {
  std::ostringstream out;
  write_little_endian<uint32_t>(out, 0x7AF32F20u);
  write_little_endian<int16_t>(out, int16_t(-2));
  EXPECT_EQ(out.str(), std::string("\x20\x2F\xF3\x7A\xFE\xFF", 6));
  std::istringstream in(out.str());
  EXPECT_EQ(read_little_endian<uint32_t>(in), 0x7AF32F20u);
  EXPECT_EQ(read_little_endian<int16_t>(in), -2);
}
