// The default network file is assembled into the read-only data of the
// binary as it stands on disk, so the engine plays with default options
// without looking for any file.
#include "embedded_network.h"

#ifdef OSTREVAN_EMBEDDED_NETWORK

asm(".section .rodata\n"
    ".balign 64\n"
    ".globl ostrevanEmbeddedNetwork\n"
    "ostrevanEmbeddedNetwork:\n"
    ".incbin \"" OSTREVAN_EMBEDDED_NETWORK "\"\n"
    ".globl ostrevanEmbeddedNetworkEnd\n"
    "ostrevanEmbeddedNetworkEnd:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char ostrevanEmbeddedNetwork[];
extern "C" const char ostrevanEmbeddedNetworkEnd[];

namespace Vantrel::Eval::NNUE {

EmbeddedData embedded_network() {
  return { ostrevanEmbeddedNetwork, std::size_t(ostrevanEmbeddedNetworkEnd - ostrevanEmbeddedNetwork) };
}

} // namespace Vantrel::Eval::NNUE

#else

namespace Vantrel::Eval::NNUE {

namespace {

const char Placeholder[1] = { 0 };

} // namespace

EmbeddedData embedded_network() { return { Placeholder, sizeof(Placeholder) }; }

} // namespace Vantrel::Eval::NNUE

#endif
