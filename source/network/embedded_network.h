// The network built into the binary, loaded under the default network name.
#ifndef EMBEDDED_NETWORK_H_INCLUDED
#define EMBEDDED_NETWORK_H_INCLUDED

#include <cstddef>

namespace Vantrel::Eval::NNUE {

struct EmbeddedData {
  const char* data;
  std::size_t size;
};

// The bytes of the network file the build embedded; a single zero byte, which
// never loads, when the build had no network file.
EmbeddedData embedded_network();

} // namespace Vantrel::Eval::NNUE

#endif // #ifndef EMBEDDED_NETWORK_H_INCLUDED
