#include "evaluate_nnue.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "../misc.h"
#include "../position.h"
#include "nnue_feature_transformer.h"
#include "nnue_layers.h"

namespace Vantrel::Eval {

std::string eval_file_loaded = "None";

namespace NNUE {

AlignedPtr<FeatureTransformer> featureTransformer;
AlignedPtr<Network> network;
std::string fileName;
std::string netDescription;

void AlignedDeleter::operator()(void* p) const {
  if (owned)
      std_aligned_free(p);
}

namespace {

// The input layer goes in huge pages, unzeroed: it is packed and the file
// fills every byte of it, so a zeroing pass would only touch 47 MB twice. The
// layer stacks have padding the file does not fill. Both kinds are released
// by std_aligned_free.
AlignedPtr<FeatureTransformer> make_input_layer() {
  return AlignedPtr<FeatureTransformer>(static_cast<FeatureTransformer*>(huge_page_alloc(sizeof(FeatureTransformer))));
}

AlignedPtr<Network> make_zeroed_stacks() {
  void* mem = std_aligned_alloc(CacheLineSize, sizeof(Network));
  if (mem)
      std::memset(mem, 0, sizeof(Network));
  return AlignedPtr<Network>(static_cast<Network*>(mem));
}

template<typename T>
bool read_array(std::istream& stream, T* out, std::size_t count) {
  read_little_endian(stream, out, count);
  return bool(stream);
}

bool read_stack(std::istream& stream, LayerStack& s) {
  const bool ok =  read_little_endian<uint32_t>(stream) == LayerStackHash
                && read_array(stream, s.l1Biases, L1Outputs)
                && read_array(stream, &s.l1Weights[0][0], L1Outputs * L1Inputs)
                && read_array(stream, s.l2Biases, L2Outputs)
                && read_array(stream, &s.l2Weights[0][0], L2Outputs * L2RowStride)
                && read_array(stream, &s.outBias, 1)
                && read_array(stream, s.outWeights, L2Outputs);
  Layers::prepare(s);
  return ok;
}

void write_stack(std::ostream& stream, const LayerStack& s) {
  write_little_endian<uint32_t>(stream, LayerStackHash);
  write_little_endian(stream, s.l1Biases, L1Outputs);
  write_little_endian(stream, &s.l1Weights[0][0], L1Outputs * L1Inputs);
  write_little_endian(stream, s.l2Biases, L2Outputs);
  write_little_endian(stream, &s.l2Weights[0][0], L2Outputs * L2RowStride);
  write_little_endian(stream, &s.outBias, 1);
  write_little_endian(stream, s.outWeights, L2Outputs);
}

} // namespace

bool read_header(std::istream& stream, uint32_t* hashValue, std::string* description) {

  uint32_t version = read_little_endian<uint32_t>(stream);
  *hashValue = read_little_endian<uint32_t>(stream);
  uint32_t size = read_little_endian<uint32_t>(stream);
  if (!stream || version != Version)
      return false;

  // Read in slices, so that a corrupt length cannot make us allocate gigabytes
  // before the stream runs dry.
  description->clear();
  char buffer[4096];
  while (size > 0 && stream)
  {
      std::size_t n = std::min<std::size_t>(size, sizeof(buffer));
      stream.read(buffer, std::streamsize(n));
      description->append(buffer, std::size_t(stream.gcount()));
      size -= uint32_t(n);
  }
  return !stream.fail();
}

bool write_header(std::ostream& stream, uint32_t hashValue, const std::string& description) {

  write_little_endian<uint32_t>(stream, Version);
  write_little_endian<uint32_t>(stream, hashValue);
  write_little_endian<uint32_t>(stream, uint32_t(description.size()));
  stream.write(description.data(), std::streamsize(description.size()));
  return !stream.fail();
}

namespace {

bool read_network_header(std::istream& stream, std::string& description) {
  uint32_t hashValue;
  return read_header(stream, &hashValue, &description) && hashValue == NetworkHash;
}

// The layer stacks, the last part of the file
bool read_stacks(std::istream& stream, Network& net) {

  for (LayerStack& s : net.stack)
      if (!read_stack(stream, s))
          return false;

  // The file must end exactly after the last stack
  return stream && stream.peek() == std::char_traits<char>::eof();
}

// Everything after the header
bool read_body(std::istream& stream, FeatureTransformer& ft, Network& net) {

  return   read_little_endian<uint32_t>(stream) == FeatureTransformerHash
        && read_array(stream, ft.biases, TransformedFeatureDimensions)
        && read_array(stream, &ft.weights[0][0], std::size_t(InputDimensions) * TransformedFeatureDimensions)
        && read_array(stream, &ft.psqtWeights[0][0], std::size_t(InputDimensions) * PSQTBuckets)
        && read_stacks(stream, net);
}

void use_parameters(AlignedPtr<FeatureTransformer> ft, AlignedPtr<Network> net, std::string description) {
  featureTransformer = std::move(ft);
  network = std::move(net);
  ++networkLoads;
  netDescription = std::move(description);
}

} // namespace

bool read_parameters(std::istream& stream, FeatureTransformer& ft, Network& net,
                     std::string& description) {
  return read_network_header(stream, description) && read_body(stream, ft, net);
}

bool write_parameters(std::ostream& stream, const FeatureTransformer& ft, const Network& net,
                      const std::string& description) {

  if (!write_header(stream, NetworkHash, description))
      return false;

  write_little_endian<uint32_t>(stream, FeatureTransformerHash);
  write_little_endian(stream, ft.biases, TransformedFeatureDimensions);
  write_little_endian(stream, &ft.weights[0][0], std::size_t(InputDimensions) * TransformedFeatureDimensions);
  write_little_endian(stream, &ft.psqtWeights[0][0], std::size_t(InputDimensions) * PSQTBuckets);

  for (const LayerStack& s : net.stack)
      write_stack(stream, s);

  return !stream.fail();
}

// The file is read into fresh blocks that replace the parameters in use only
// when the whole file was valid: a failed load never leaves a half-read
// network behind the name of the one loaded before.
bool load_eval(const std::string& name, std::istream& stream) {

  fileName = name;

  // The header first: a missing file or one of another kind costs no
  // 47 MB of fresh blocks
  std::string description;
  if (!read_network_header(stream, description))
      return false;

  AlignedPtr<FeatureTransformer> ft = make_input_layer();
  AlignedPtr<Network> net = make_zeroed_stacks();
  if (!ft || !net || !read_body(stream, *ft, *net))
      return false;

  use_parameters(std::move(ft), std::move(net), std::move(description));
  return true;
}

// The built-in input layer is used where it lies in the binary when its bytes
// are the engine's layout already (a little-endian host, the layer on a cache
// line as the build places it): no 47 MB copy at start-up, and of the bytes
// only the pages the search reads are ever brought in. Otherwise it is copied
// like a file.
bool load_embedded(const std::string& name, EmbeddedData embedded) {

  fileName = name;

  EmbeddedReader headerReader(embedded);
  std::istream header(&headerReader);
  std::string description;
  if (   !read_network_header(header, description)
      || read_little_endian<uint32_t>(header) != FeatureTransformerHash)
      return false;

  // Three header fields, the description and the layer's hash
  const std::size_t offset = 3 * sizeof(uint32_t) + description.size() + sizeof(uint32_t);
  const char* input = embedded.data + offset;
  if (   __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
      || reinterpret_cast<std::uintptr_t>(input) % alignof(FeatureTransformer)
      || embedded.size - offset < sizeof(FeatureTransformer))
  {
      EmbeddedReader reader(embedded);
      std::istream stream(&reader);
      return load_eval(name, stream);
  }

  EmbeddedReader stackReader({ input + sizeof(FeatureTransformer), embedded.size - offset - sizeof(FeatureTransformer) });
  std::istream stacks(&stackReader);
  AlignedPtr<Network> net = make_zeroed_stacks();
  if (!net || !read_stacks(stacks, *net))
      return false;

  // Never written: the parameters are only read once loaded
  FeatureTransformer* ft = reinterpret_cast<FeatureTransformer*>(const_cast<char*>(input));
  use_parameters(AlignedPtr<FeatureTransformer>(ft, AlignedDeleter{ false }), std::move(net), std::move(description));
  return true;
}

namespace {

// The input layer used in place lies in the binary's small pages, and the
// search reads its rows at random: a copy in huge pages spares most address
// translation misses (about 3 % of the network search's speed). The copy is
// made on a thread of its own once a search has begun, so that start-up pays
// nothing for it, and taken into use before a later search.
struct HugePageCopy {
  std::thread worker;
  std::atomic<bool> ready{false}, abandon{false};
  AlignedPtr<FeatureTransformer> block;
  uint64_t load = 0; // of the network copied

  void stop() {
    abandon = true;
    if (worker.joinable())
        worker.join();
    abandon = ready = false;
  }
  ~HugePageCopy() { stop(); }
};

HugePageCopy hugePageCopy;

// Whole pages only: the partial ones at both ends hold other data
void release_pages(const void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + size) / page * page;
  if (first < last)
      madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
  (void)data, (void)size;
#endif
}

} // namespace

void settle_input_layer(bool waitForCopy) {

  // A copy of a network no longer in use is dropped
  HugePageCopy& copy = hugePageCopy;
  if (copy.worker.joinable() && copy.load != networkLoads)
  {
      copy.stop();
      copy.block.reset();
  }

  if (!featureTransformer || featureTransformer.get_deleter().owned)
      return;

  if (!copy.worker.joinable())
  {
      copy.block = make_input_layer();
      if (!copy.block)
          return;
      copy.load = networkLoads;
      copy.worker = std::thread([c = &copy, from = featureTransformer.get()]() {
          constexpr std::size_t Slice = std::size_t(1) << 20;
          const char* src = reinterpret_cast<const char*>(from);
          char* dst = reinterpret_cast<char*>(c->block.get());
          for (std::size_t done = 0; done < sizeof(FeatureTransformer); done += Slice)
          {
              if (c->abandon.load(std::memory_order_relaxed))
                  return;
              std::memcpy(dst + done, src + done, std::min(Slice, sizeof(FeatureTransformer) - done));
          }
          c->ready.store(true, std::memory_order_release);
      });
  }

  if (waitForCopy)
      copy.worker.join();

  if (copy.ready.load(std::memory_order_acquire))
  {
      if (copy.worker.joinable())
          copy.worker.join();
      copy.ready = false;
      const FeatureTransformer* inPlace = featureTransformer.get();
      featureTransformer = std::move(copy.block);
      release_pages(inPlace, sizeof(FeatureTransformer));
  }
}

bool save_eval(std::ostream& stream) {

  if (fileName.empty() || !featureTransformer)
      return false;

  return write_parameters(stream, *featureTransformer, *network, netDescription);
}

Value evaluate(const Position& pos, AccumulatorCache* cache) {

  // Without parameters there is nothing to run; the check before each search
  // stops the engine long before this could matter.
  if (!featureTransformer)
      return VALUE_ZERO;

  const FeatureTransformer& ft = *featureTransformer;
  update_accumulators(pos, ft, cache);

  const Accumulator& acc = pos.state()->accumulator;
  const Color us = pos.side_to_move();
  const int bucket = bucket_of(popcount(pos.pieces()));

  // 64-bit so that no file can make the difference or the final sum overflow
  const int64_t psqt = (int64_t(acc.psqtAccumulation[us][bucket]) - acc.psqtAccumulation[~us][bucket]) / 2;

  // A lopsided material balance decides on its own
  if (std::abs(psqt) > 22400)
      return Value(psqt / 16);

  alignas(CacheLineSize) uint8_t transformed[L1Inputs];
  Layers::transform(acc.accumulation[us], acc.accumulation[~us], transformed);
  const int32_t output = Layers::propagate(network->stack[bucket], transformed);

  return Value((psqt + output) / 16);
}

} // namespace NNUE

} // namespace Vantrel::Eval
