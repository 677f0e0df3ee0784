// The transposition table: a lock-free cache of search results, one for the
// whole pool (the self-play players keep one each).
#ifndef TT_H_INCLUDED
#define TT_H_INCLUDED

#include <cstdint>
#include <utility>

#include "misc.h"
#include "types.h"

namespace Vantrel {

// Threads read and write slots without locks, so a slot may change between
// two reads of its fields and everything read is only a hint. Each field is
// accessed as a relaxed atomic: on x86 that is a plain move, and it keeps
// these intended races well defined (and quiet under ThreadSanitizer).
namespace TTAccess {
template<typename T> inline T load(const T& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
template<typename T> inline void store(T& field, T v) { __atomic_store_n(&field, v, __ATOMIC_RELAXED); }
}

// One 10-byte record. Every 16-bit field sits at an even offset, so three
// records and two spare bytes make a naturally aligned 32-byte bucket.
struct TTSlot {

  Move  get_move()  const { return Move(TTAccess::load(move)); }
  Value get_value() const { return Value(TTAccess::load(value)); }
  Value get_eval()  const { return Value(TTAccess::load(staticEval)); }
  Depth depth()     const { return Depth(TTAccess::load(depthStored)) + DEPTH_OFFSET; }
  bool  is_pv()     const { return TTAccess::load(ageBound) & 0x4; }
  Bound bound()     const { return Bound(TTAccess::load(ageBound) & 0x3); }

  // `age` is the current age of the table the slot belongs to
  void store(Key k, Value v, bool pv, Bound b, Depth d, Move m, Value ev, uint8_t age);

  uint16_t keyTag;
  uint8_t  depthStored; // Depth minus DEPTH_OFFSET; 0 marks an empty slot
  uint8_t  ageBound;    // Age in bits 3..7, PV flag in bit 2, bound in bits 0..1
  uint16_t move;
  int16_t  value;
  int16_t  staticEval;
};

struct TTBucket {
  TTSlot slot[3];
  char padding[2];
};

static_assert(sizeof(TTSlot) == 10, "TTSlot must be 10 bytes");
static_assert(sizeof(TTBucket) == 32, "TTBucket must be 32 bytes");

class TranspositionTable {

  friend struct TTSlot;

  // The age lives in the top five bits of ageBound and wraps after 32 steps
  static constexpr int AGE_STEP = 8;
  static constexpr int AGE_WRAP = 255 + AGE_STEP;
  static constexpr int AGE_MASK = 0xF8;

public:
  TranspositionTable() = default;
  TranspositionTable(const TranspositionTable&) = delete;
  TranspositionTable& operator=(const TranspositionTable&) = delete;
  ~TranspositionTable() { aligned_large_free(buckets); }

  void advance_age() { age += AGE_STEP; } // Wraps modulo 256 by the 8-bit type
  TTSlot* probe(Key key, bool& found) const;
  int hashfull() const;
  // A new table of mbSize megabytes; fresh memory reads as zero, so no
  // slot is written before a search needs it
  void resize(size_t mbSize);

  // The first slot of the key's bucket. No member access, so that a prefetch
  // before the first resize computes a null pointer harmlessly.
  TTSlot* bucket_for(Key key) const {
    return reinterpret_cast<TTSlot*>(buckets + mul_hi64(key, bucketCount));
  }

  // Worth of a slot as a replacement victim: its depth, minus 8 for every
  // search since it was last written or found
  int worth(const TTSlot& s) const {
    return TTAccess::load(s.depthStored) - ((AGE_WRAP + age - TTAccess::load(s.ageBound)) & AGE_MASK);
  }

  // The bucket range [first, first + count) that worker `index` of `workers`
  // zeroes; the last worker also takes the remainder.
  static std::pair<uint64_t, uint64_t> clear_range(uint64_t bucketCount, size_t workers, size_t index);

  uint64_t bucket_count() const { return bucketCount; }
  uint8_t current_age() const { return age; }

  // Zeroes the table with the given number of short-lived workers
  void clear(size_t workers);

private:
  uint64_t bucketCount = 0;
  TTBucket* buckets = nullptr;
  uint8_t age = 0;
};

extern TranspositionTable TT;

} // namespace Vantrel

#endif // #ifndef TT_H_INCLUDED
