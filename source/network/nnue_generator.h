// Writes a network file of the engine's layout with pseudo-random weights,
// so that the network code can be exercised without a trained network.
#ifndef NNUE_GENERATOR_H_INCLUDED
#define NNUE_GENERATOR_H_INCLUDED

#include <cstdint>
#include <ostream>
#include <string>

namespace Vantrel::Eval::NNUE {

// The same seed always gives the same file. Returns false on a write error.
bool write_random_network(std::ostream& stream, uint64_t seed, const std::string& description);

} // namespace Vantrel::Eval::NNUE

#endif // #ifndef NNUE_GENERATOR_H_INCLUDED
