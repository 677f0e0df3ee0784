// Process-wide services: identification and build texts, the output lock,
// the debug log, the clock, the pseudo-random generator and memory helpers.
#ifndef MISC_H_INCLUDED
#define MISC_H_INCLUDED

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "types.h"

namespace Vantrel {

std::string engine_info(bool to_uci = false);
std::string compiler_info();
void start_logger(const std::string& fname);

// Inline: the call around the hint cost more than the hint itself.
inline void prefetch(const void* addr) { __builtin_prefetch(addr); }

// The hash table: mapped directly, refused (null) beyond what the machine
// has, in huge pages where the system has them; freed by aligned_large_free.
void* aligned_large_alloc(size_t size);
void aligned_large_free(void* mem);
// Huge-page-aligned block from the aligned allocator (the network's input
// layer); freed by std_aligned_free.
void* huge_page_alloc(size_t size);
void* std_aligned_alloc(size_t alignment, size_t size);
void std_aligned_free(void* ptr);

// Zeroes a block of anonymous memory (from the heap or aligned_large_alloc,
// never the program's own data): the pages in memory are written, the others
// (never touched yet, or swapped out) are handed back and read as zero on
// their first use. A table nobody has used yet so costs nothing to clear.
void clear_anonymous(void* mem, size_t size);

using TimePoint = std::chrono::milliseconds::rep; // A value in milliseconds
static_assert(sizeof(TimePoint) == sizeof(int64_t), "TimePoint should be 64 bits");

inline TimePoint now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>
        (std::chrono::steady_clock::now().time_since_epoch()).count();
}

enum SyncCout { IO_LOCK, IO_UNLOCK };
std::ostream& operator<<(std::ostream&, SyncCout);

// Every complete line or block of output goes between these two, so that lines
// written by different threads never interleave.
#define sync_cout std::cout << IO_LOCK
#define sync_endl std::endl << IO_UNLOCK

// xorshift64* generator: also the source of the hash keys and magic numbers,
// so its sequence must never change.
class PRNG {

  uint64_t s;

  uint64_t rand64() {
    s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
    return s * 2685821657736338717ULL;
  }

public:
  PRNG(uint64_t seed) : s(seed) { assert(seed); }

  template<typename T> T rand() { return T(rand64()); }

  // About one bit in eight set, for the magic search.
  template<typename T> T sparse_rand() { return T(rand64() & rand64() & rand64()); }
};

// The high 64 bits of a 64 x 64 bit product: maps a key onto [0, b).
inline uint64_t mul_hi64(uint64_t a, uint64_t b) {
  __extension__ using uint128 = unsigned __int128;
  return (uint128(a) * uint128(b)) >> 64;
}

// A fixed-size per-thread cache: the entry for a key is at key & (Size - 1),
// and a clash simply overwrites. Used for the material and pawn caches.
template<class Entry, int Size>
struct HashTable {
  static_assert((Size & (Size - 1)) == 0, "Size must be a power of two");
  Entry* operator[](Key key) { return &table[uint32_t(key) & (Size - 1)]; }

  // The entry of `key`. On a miss its slot goes to `fill` first, which
  // stores the key along with everything else.
  template<class Fill>
  Entry* probe(Key key, Fill&& fill) {
      Entry* e = (*this)[key];
      if (e->key != key)
          fill(e);
      return e;
  }

  HashTable() { if (!table) throw std::bad_alloc(); }
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

private:
  // A zeroed entry is a valid empty one. calloc hands out fresh pages without
  // writing them, so the pages of a new cache are touched only when used.
  static_assert(std::is_trivial_v<Entry>, "entries are plain data, zero when empty");
  struct Free { void operator()(Entry* p) const { std::free(p); } };
  std::unique_ptr<Entry[], Free> table{ static_cast<Entry*>(std::calloc(Size, sizeof(Entry))) };
};

namespace CommandLine {
void init(const char* argv0);

extern std::string argv0;
extern std::string binaryDirectory;  // path of the executable directory, ends in a separator
extern std::string workingDirectory; // path of the working directory at start-up
}

namespace Utility {
void init(const char* argv0);
// A bare file name is placed next to the executable.
std::string map_path(const std::string& path);

extern std::string myFolder;
}

} // namespace Vantrel

#endif // #ifndef MISC_H_INCLUDED
