// The transposition table: a lock-free cache of search results, one for the
// whole pool (the self-play players keep one each).
#ifndef TT_H_INCLUDED
#define TT_H_INCLUDED

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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
  void resize(size_t mbSize);
  void clear();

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


// The experience store: the moves searched at the root in earlier searches
// and games, with their depth and score, kept on disk next to the executable
// and consulted by the search as a second, permanent table.

// One record of an experience file: 24 bytes, little-endian, no header, in
// this field order. A key of 0 ends a file.
struct LearningFileEntry {
  Key     positionKey;
  int32_t depth;
  int32_t score;  // from the side to move's point of view
  int32_t move;   // a Move in the low 16 bits
  int32_t rating; // carried along unchanged; we always write 100
};

constexpr size_t LearningRecordSize = 24;

// The record's bytes as other programs read them, whatever the host order
void encode_entry(const LearningFileEntry& e, unsigned char* out);
LearningFileEntry decode_entry(const unsigned char* in);

struct MoveInfo {
  int32_t move, depth, score, rating;
};

// `chosen` is the move preferred in the position; its move is always one of
// `knownMoves`, which lists every move recorded here in order of recording.
struct NodeInfo {
  MoveInfo chosen;
  std::vector<MoveInfo> knownMoves;
};

// Keys are already uniformly random, so they index the table as they are
struct IdentityHash {
  size_t operator()(Key k) const { return size_t(k); }
};

using LearningTable = std::unordered_map<Key, NodeInfo, IdentityHash>;

enum class LearningMode { Off, Standard, Self };

// A bit per key hash, set for every key ever put into the table: the search
// learns that a key is certainly not stored without touching the table itself,
// whose lookup costs a cache miss or two once the table is large. Bits of
// keys dropped by clearing the table stay set; they only cost a lookup.
class LearningFilter {
public:
  bool maybe_contains(Key k) const {
    if (words.empty())
        return false;
    uint64_t i = mul_hi64(k, words.size() * 64);
    return (words[i / 64] >> (i % 64)) & 1;
  }

  // The word holding k's bit, for a prefetch (null while the filter is empty)
  const uint64_t* word_for(Key k) const {
    return words.empty() ? nullptr : &words[mul_hi64(k, words.size() * 64) / 64];
  }
  // Called after k went into the table; grows to keep 16 to 32 bits per key
  void add(Key k, const LearningTable& table);

private:
  void set(Key k) {
    uint64_t i = mul_hi64(k, words.size() * 64);
    words[i / 64] |= 1ULL << (i % 64);
  }
  std::vector<uint64_t> words;
};

extern LearningTable globalLearningHT;
extern LearningFilter learningFilter;
extern LearningMode usePersistedLearning;    // follows "Persisted learning"
extern bool useLearning;                     // true: the search skips the probe
extern std::atomic<bool> enabledLearningProbe; // some thread's probe found a node
extern bool pauseExperience;                 // the game is decided: record no more
extern std::vector<LearningFileEntry> gameLine; // Self mode: this game's root results

void setUsePersistedLearning();
void initLearning();
bool loadExperienceFile(const std::string& fileName, bool deleteAfterLoad);
// Loads the numbered files of other instances and appends their names
bool loadSlaveLearningFilesIntoLearningTables(std::vector<std::string>& loaded);
void insertIntoOrUpdateLearningTable(const LearningFileEntry& e);
void writeLearningFile();
int makeExpValue(const LearningFileEntry& e);
void putGameLineIntoLearningTable();

// The node the search uses for a key, or null
inline const NodeInfo* probe_learning(Key k) {
  if (!learningFilter.maybe_contains(k))
      return nullptr;
  auto it = globalLearningHT.find(k);
  return it == globalLearningHT.end() ? nullptr : &it->second;
}

// The new-game step of the store, shared by "ucinewgame" and the benchmark
// (which never writes the file)
void learning_new_game(bool writeFile);

// The names a write uses: the target file and the temporary file it is
// built in before the rename
std::pair<std::string, std::string> learning_file_names();

// Writes the table to `tempName`, flushed to disk, then renames it over
// `target` in one step. On failure the old target stays and `error` says why.
bool write_learning_table(const LearningTable& table, const std::string& target,
                          const std::string& tempName, std::string& error);

} // namespace Vantrel

#endif // #ifndef TT_H_INCLUDED
