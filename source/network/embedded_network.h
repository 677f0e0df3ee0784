// The network built into the binary, loaded under the default network name.
#ifndef EMBEDDED_NETWORK_H_INCLUDED
#define EMBEDDED_NETWORK_H_INCLUDED

#include <cstddef>
#include <streambuf>

namespace Vantrel::Eval::NNUE {

struct EmbeddedData {
  const char* data;
  std::size_t size;
};

// The bytes of the network file the build embedded; a single zero byte, which
// never loads, when the build had no network file.
EmbeddedData embedded_network();

// Reads the embedded bytes in place, a window at a time, and gives the pages
// of each window back to the system once it has been read: what it reads
// (the layer stacks, or the whole network where the input layer cannot be
// used in place) is copied into the engine's own blocks, so those bytes in
// the binary need not stay resident beside them. A page read again is
// faulted back in from the binary.
class EmbeddedReader : public std::streambuf {
public:
  explicit EmbeddedReader(EmbeddedData embedded);
  ~EmbeddedReader() override;

  EmbeddedReader(const EmbeddedReader&) = delete;
  EmbeddedReader& operator=(const EmbeddedReader&) = delete;

protected:
  int_type underflow() override;

private:
  void release_read();

  char* const end;
  char* released; // the pages below it have been given back
};

} // namespace Vantrel::Eval::NNUE

#endif // #ifndef EMBEDDED_NETWORK_H_INCLUDED
