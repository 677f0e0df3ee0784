#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>
#include <unistd.h>

#include "misc.h"
#include "tt.h"

namespace Vantrel {

TranspositionTable TT; // Our global transposition table

using TTAccess::load;

// A result without a move keeps the move already known for the position, and
// a shallower non-exact result for the same position only overwrites when it
// is at most three plies shallower.
void TTSlot::store(Key k, Value v, bool pv, Bound b, Depth d, Move m, Value ev, uint8_t age) {

  assert(d > DEPTH_OFFSET && d - DEPTH_OFFSET < 256);

  const uint16_t tag = uint16_t(k);
  const uint16_t oldTag = load(keyTag);

  if (m || tag != oldTag)
      TTAccess::store(move, uint16_t(m));

  if (   b == BOUND_EXACT
      || tag != oldTag
      || d - DEPTH_OFFSET > int(load(depthStored)) - 4)
  {
      TTAccess::store(keyTag, tag);
      TTAccess::store(depthStored, uint8_t(d - DEPTH_OFFSET));
      TTAccess::store(ageBound, uint8_t(age | (pv << 2) | b));
      TTAccess::store(value, int16_t(v));
      TTAccess::store(staticEval, int16_t(ev));
  }
}

TTSlot* TranspositionTable::probe(Key key, bool& found) const {

  TTSlot* const slots = bucket_for(key);
  const uint16_t tag = uint16_t(key);

  for (int i = 0; i < 3; ++i)
      if (load(slots[i].keyTag) == tag || !load(slots[i].depthStored))
      {
          // Refresh the age so that a slot still in use is not replaced
          TTAccess::store(slots[i].ageBound, uint8_t(age | (load(slots[i].ageBound) & 0x7)));
          found = load(slots[i].depthStored) != 0;
          return &slots[i];
      }

  // No match and no empty slot: the least worth is replaced, the earlier on a tie
  TTSlot* victim = slots;
  for (int i = 1; i < 3; ++i)
      if (worth(slots[i]) < worth(*victim))
          victim = &slots[i];

  found = false;
  return victim;
}

// Counts the slots written or found in the current search among the first
// 1000 buckets, in per mille.
int TranspositionTable::hashfull() const {

  int cnt = 0;
  const uint64_t n = std::min<uint64_t>(1000, bucketCount);

  for (uint64_t i = 0; i < n; ++i)
      for (const TTSlot& s : buckets[i].slot)
          cnt += load(s.depthStored) && (load(s.ageBound) & AGE_MASK) == age;

  return cnt / 3;
}

// The new table is allocated before the old one goes, so that a size the
// machine cannot give leaves the table in use as it was. The callers (the
// option handler and the pool) have stopped every search first.
void TranspositionTable::resize(size_t mbSize) {

  // The options never ask for less than 1 MB; a table without buckets
  // would make every probe write out of bounds
  mbSize = std::max<size_t>(mbSize, 1);

  TTBucket* fresh = static_cast<TTBucket*>(aligned_large_alloc(mbSize * 1024 * 1024));
  if (!fresh)
  {
      std::cerr << "Failed to allocate " << mbSize
                << "MB for transposition table." << std::endl;

      if (!buckets)
          exit(EXIT_FAILURE);

      sync_cout << "info string ERROR: Failed to allocate " << mbSize
                << "MB for transposition table." << sync_endl;
      sync_cout << "info string Hash stays at "
                << bucketCount * sizeof(TTBucket) / (1024 * 1024) << " MB" << sync_endl;
      return;
  }

  // A fresh mapping reads as zero: no slot needs clearing, and no page is
  // touched before a search needs it
  aligned_large_free(buckets);
  buckets = fresh;
  bucketCount = uint64_t(mbSize) * 1024 * 1024 / sizeof(TTBucket);
}

std::pair<uint64_t, uint64_t>
TranspositionTable::clear_range(uint64_t count, size_t workers, size_t index) {

  const uint64_t stride = count / workers;
  const uint64_t first = stride * index;
  return { first, index == workers - 1 ? count - first : stride };
}

void TranspositionTable::clear(size_t workers) {

  workers = std::max<size_t>(workers, 1);
  std::vector<std::thread> threads;

  // The workers' parts are moved to page boundaries (the table starts on
  // one): a page split between two would be written by both, unused or not
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t size = bucketCount * sizeof(TTBucket);
  auto boundary = [&](uint64_t bucket) {
      return std::min(size, (bucket * sizeof(TTBucket) + page - 1) / page * page);
  };

  try {
      for (size_t idx = 0; idx < workers; ++idx)
          threads.emplace_back([this, idx, workers, &boundary]() {
              auto [first, count] = clear_range(bucketCount, workers, idx);
              const size_t from = boundary(first), to = boundary(first + count);
              if (to > from)
                  clear_anonymous(reinterpret_cast<char*>(buckets) + from, to - from);
          });
  }
  catch (const std::system_error& e) {
      for (std::thread& th : threads)
          th.join();
      std::cerr << "Failed to start a thread to clear the transposition table: "
                << e.what() << std::endl;
      exit(EXIT_FAILURE);
  }

  for (std::thread& th : threads)
      th.join();
}

} // namespace Vantrel
