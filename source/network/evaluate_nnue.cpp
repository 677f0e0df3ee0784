#include "evaluate_nnue.h"

#include <cstdlib>
#include <cstring>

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

// Everything after the header
bool read_body(std::istream& stream, FeatureTransformer& ft, Network& net) {

  if (   read_little_endian<uint32_t>(stream) != FeatureTransformerHash
      || !read_array(stream, ft.biases, TransformedFeatureDimensions)
      || !read_array(stream, &ft.weights[0][0], std::size_t(InputDimensions) * TransformedFeatureDimensions)
      || !read_array(stream, &ft.psqtWeights[0][0], std::size_t(InputDimensions) * PSQTBuckets))
      return false;

  for (LayerStack& s : net.stack)
      if (!read_stack(stream, s))
          return false;

  // The file must end exactly after the last stack
  return stream && stream.peek() == std::char_traits<char>::eof();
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

  featureTransformer = std::move(ft);
  network = std::move(net);
  ++networkLoads;
  netDescription = std::move(description);
  return true;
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
