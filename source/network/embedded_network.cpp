// The default network file is assembled into the read-only data of the
// binary as it stands on disk, so the engine plays with default options
// without looking for any file.
#include "embedded_network.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#ifdef OSTREVAN_EMBEDDED_NETWORK

#define OSTREVAN_STRINGIFY2(x) #x
#define OSTREVAN_STRINGIFY(x) OSTREVAN_STRINGIFY2(x)

// The padding puts the input layer, after the header, on a cache line
asm(".section .rodata\n"
    ".balign 64\n"
    ".skip " OSTREVAN_STRINGIFY(OSTREVAN_EMBEDDED_NETWORK_PAD) "\n"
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

namespace Vantrel::Eval::NNUE {

namespace {

// Small enough that the bytes read and not yet given back stay a fraction of
// the network, large enough that the system calls cost nothing.
constexpr std::size_t Window = std::size_t(1) << 20;

std::uintptr_t page_size() {
#if defined(__linux__)
  return std::uintptr_t(sysconf(_SC_PAGESIZE));
#else
  return 4096;
#endif
}

} // namespace

// The get area is only read: the cast lets streambuf point into read-only data
EmbeddedReader::EmbeddedReader(EmbeddedData embedded)
  : end(const_cast<char*>(embedded.data) + embedded.size) {

  char* begin = const_cast<char*>(embedded.data);
  const std::uintptr_t page = page_size();
  released = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page);
  setg(begin, begin, begin);
}

EmbeddedReader::~EmbeddedReader() { release_read(); }

EmbeddedReader::int_type EmbeddedReader::underflow() {

  if (gptr() < egptr())
      return traits_type::to_int_type(*gptr());

  release_read();
  char* next = egptr();
  if (next >= end)
      return traits_type::eof();

  setg(next, next, next + std::min<std::size_t>(Window, std::size_t(end - next)));
  return traits_type::to_int_type(*next);
}

// Only whole pages inside the embedded bytes go: the partial pages at both
// ends hold other read-only data of the binary. The pages are clean copies of
// the file, so dropping them loses nothing.
void EmbeddedReader::release_read() {

  const std::uintptr_t page = page_size();
  char* upTo = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(gptr()) / page * page);
  if (upTo <= released)
      return;

#if defined(__linux__) && defined(MADV_DONTNEED)
  madvise(released, std::size_t(upTo - released), MADV_DONTNEED);
#endif
  released = upTo;
}

} // namespace Vantrel::Eval::NNUE
