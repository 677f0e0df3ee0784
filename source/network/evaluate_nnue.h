// The network evaluation: its parameters, the network file (loading, the
// check before a search, export) and the inference entry point.
#ifndef EVALUATE_NNUE_H_INCLUDED
#define EVALUATE_NNUE_H_INCLUDED

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "../types.h"
#include "embedded_network.h"
#include "nnue_accumulator.h"
#include "nnue_architecture.h"

namespace Vantrel {

class Position;

namespace Eval {

// The network file looked for by default; also the default of "EvalFile".
#define EvalFileDefaultName "nn-8a08400ed089.nnue"

// Name of the network file loaded successfully, "None" before any.
extern std::string eval_file_loaded;

namespace NNUE {

// Frees what the aligned allocators gave; a block it does not own (the
// built-in parameters used in place) is left alone.
struct AlignedDeleter {
  bool owned = true;
  void operator()(void* p) const;
};

template<typename T>
using AlignedPtr = std::unique_ptr<T, AlignedDeleter>;

// The parameters in use, null until a network loaded; read-only during a search.
extern AlignedPtr<FeatureTransformer> featureTransformer;
extern AlignedPtr<Network> network;

extern std::string fileName;       // last name a load was attempted with
extern std::string netDescription; // free text of the network in use

// Loads the network named evalFile when use is set ("Use NNUE", "EvalFile").
// Whether an evaluation uses it is up to its caller (Eval::Inputs::network).
void init(bool use, const std::string& evalFile);
// Before a search that uses the network (useNNUE): ends the program when the
// network in use is not evalFile and no other one is loaded; says which
// evaluation the search uses
void verify(bool useNNUE, const std::string& evalFile);
bool export_net(const std::optional<std::string>& filename);

bool load_eval(const std::string& name, std::istream& stream);
// Loads the network built into the binary, using its input layer in place
// when the bytes allow it.
bool load_embedded(const std::string& name, EmbeddedData embedded);
// Called only while no thread evaluates: with the input layer used in place,
// starts copying it into huge pages, or takes the finished copy into use
// (at once with waitForCopy) and gives the binary's pages back.
void settle_input_layer(bool waitForCopy = false);
bool save_eval(std::ostream& stream);

// Header and body of the file; the readers fill the given blocks.
bool read_header(std::istream& stream, uint32_t* hashValue, std::string* description);
bool write_header(std::ostream& stream, uint32_t hashValue, const std::string& description);
bool read_parameters(std::istream& stream, FeatureTransformer& ft, Network& net,
                     std::string& description);
bool write_parameters(std::ostream& stream, const FeatureTransformer& ft, const Network& net,
                      const std::string& description);

// Network value of the position for the side to move, in network units. A
// refresh of the accumulators goes through `cache` when one is given.
Value evaluate(const Position& pos, AccumulatorCache* cache);

// Bucket of the layer stack and of the PSQT sums: one per four pieces.
inline int bucket_of(int pieceCount) {
  return std::clamp((pieceCount - 1) / 4, 0, LayerStacks - 1);
}

} // namespace NNUE

} // namespace Eval

} // namespace Vantrel

#endif // #ifndef EVALUATE_NNUE_H_INCLUDED
