// Clearing anonymous memory by pages: what is in memory is written, the rest
// handed back, and the bytes around the block are never touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "misc.h"

using namespace Vantrel;

namespace {

struct Block {
  char* (*make)(size_t);
  void (*release)(char*);
  const char* what;
};

const Block Blocks[] = {
  { [](size_t n) { return static_cast<char*>(aligned_large_alloc(n)); },
    [](char* p) { aligned_large_free(p); }, "mapped" },
  { [](size_t n) { return static_cast<char*>(std::malloc(n)); },
    [](char* p) { std::free(p); }, "heap" },
};

} // namespace

// Ranges in pages (plus bytes) inside a 16-page block whose first 8 pages are
// written and whose last 8 a fresh mapping has never touched: they start and end inside pages or on their edges, lie within one
// page, or span written and unwritten pages.
TEST(Memory, ClearAnonymousZeroesExactlyTheRange) {

  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t size = 16 * page;
  struct Range { size_t begin, end; };
  const Range ranges[] = {
    { 0, size }, { 1, size - 1 }, { page, 3 * page }, { page - 1, page + 1 },
    { 5, 70 }, { 2 * page + 10, 12 * page + 7 }, { 9 * page, 15 * page + 1 }, { 3, 3 },
  };

  for (const Block& kind : Blocks)
      for (const Range& r : ranges)
      {
          char* block = kind.make(size);
          ASSERT_NE(block, nullptr);
          std::memset(block, 0x5A, 8 * page);
          clear_anonymous(block + r.begin, r.end - r.begin);

          // Beyond the written pages and the range the bytes are undefined
          for (size_t i = 0; i < size; ++i)
          {
              const bool inRange = i >= r.begin && i < r.end;
              if (!inRange && i >= 8 * page)
                  continue;
              if (block[i] != (inRange ? 0 : 0x5A))
              {
                  ADD_FAILURE() << kind.what << " block, range [" << r.begin << ", " << r.end
                                << "): byte " << i << " is " << int(block[i]);
                  break;
              }
          }
          kind.release(block);
      }
}
