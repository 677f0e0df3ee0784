// The experience store: the moves searched at the root in earlier searches
// and games, with their depth and score, kept on disk next to the executable
// and consulted by the search as a second, permanent table.
#ifndef EXPERIENCE_H_INCLUDED
#define EXPERIENCE_H_INCLUDED

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

#include "misc.h"
#include "types.h"

namespace Vantrel {

class Position;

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

// What the search reads of a stored position
struct LearnedPosition {
  MoveInfo chosen; // the move preferred in the position
  int knownMoves;  // how many of its moves are stored
};

enum class LearningMode { Off, Standard, Self };

// The mode an option value names ("Off", "Standard", anything else is Self)
LearningMode learning_mode_of(const std::string& optionValue);

// Large arrays of the table come from huge pages where the system has them:
// the table is read and written at random places, and a miss in the address
// translation costs as much as the miss in the data.
template<typename T> struct LargePageAllocator {
  using value_type = T;
  static constexpr size_t Large = 2 * 1024 * 1024;

  LargePageAllocator() = default;
  template<typename U> LargePageAllocator(const LargePageAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n * sizeof(T) < Large)
        return static_cast<T*>(::operator new(n * sizeof(T)));
    if (void* p = aligned_large_alloc(n * sizeof(T)))
        return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < Large)
        ::operator delete(p);
    else
        aligned_large_free(p);
  }
  template<typename U> bool operator==(const LargePageAllocator<U>&) const { return true; }
  template<typename U> bool operator!=(const LargePageAllocator<U>&) const { return false; }
};

// The table of stored positions, 16 bytes per position slot and 20 per move,
// in two flat arrays. The slots are an open-addressed table (linear probing,
// the key's hash as its home); the moves of a position form a chain in the
// order of their recording, and the slot names the chosen one, which always
// holds the same result as the move it names. Chains are short (a position
// is seldom searched with more than a few moves), so walking one to count
// or to append costs less than the memory a count and a tail would take.
class LearningTable {
public:
  // Merges one record: in the standard mode a known move is improved only
  // by a deeper result, or an equally deep and strictly better one, while
  // the chosen move is taken over at equal depth also by an equal score.
  // Returns whether the table changed. A key of 0 cannot be stored (it
  // would end the file), so it is ignored.
  bool merge(const LearningFileEntry& e, bool selfMode);

  bool find(Key k, LearnedPosition& out) const;
  // The stored score of a move in a position, when the move is stored there
  bool score_of(Key k, int32_t move, int32_t& score) const;

  // A bit per key hash, set for every key ever stored: the search learns
  // that a key is certainly absent without touching the slots, whose lookup
  // costs a cache miss once the table is large.
  bool maybe_contains(Key k) const {
    if (filter.empty())
        return false;
    uint64_t i = mul_hi64(k, filter.size() * 64);
    return (filter[i / 64] >> (i % 64)) & 1;
  }
  // The word holding k's bit, for a prefetch (null while the table is empty)
  const uint64_t* filter_word(Key k) const {
    return filter.empty() ? nullptr : &filter[mul_hi64(k, filter.size() * 64) / 64];
  }

  size_t positions() const { return used; }
  size_t records() const { return moves.size(); }
  bool empty() const { return used == 0; }
  void clear();
  void swap(LearningTable& other);
  // Room for that many more records, so that a file loads without regrowing
  void reserve(size_t records);
  // Fetches what a merge of the key will touch first
  void prefetch_for(Key k) const {
    if (!slots.empty())
        prefetch(&slots[home(k)]);
    if (!filter.empty())
        prefetch(filter_word(k));
  }

  // Calls f(entry) for every stored move, the moves of one position
  // together and in the order of their recording
  template<typename F> void for_each(F&& f) const {
    for (const Slot& s : slots)
        if (s.key)
            for (uint32_t i = s.first; i != NoMove; i = moves[i].next)
                f(LearningFileEntry{s.key, moves[i].info.depth, moves[i].info.score,
                                    moves[i].info.move, moves[i].info.rating});
  }

private:
  static constexpr uint32_t NoMove = 0xFFFFFFFF;

  struct Slot {
    Key key;       // 0 marks an empty slot
    uint32_t chosen, first;
  };
  struct StoredMove {
    MoveInfo info;
    uint32_t next; // the position's next move in order of recording
  };
  static_assert(sizeof(Slot) == 16 && sizeof(StoredMove) == 20, "compact records");

  const Slot* slot_of(Key k) const;
  size_t home(Key k) const { return size_t(mul_hi64(k, slots.size())); }
  void grow(size_t minimumSlots);
  void add_to_filter(Key k);
  void set_filter_bit(Key k) {
    uint64_t i = mul_hi64(k, filter.size() * 64);
    filter[i / 64] |= 1ULL << (i % 64);
  }

  std::vector<Slot, LargePageAllocator<Slot>> slots;
  std::vector<StoredMove, LargePageAllocator<StoredMove>> moves;
  std::vector<uint64_t, LargePageAllocator<uint64_t>> filter;
  size_t used = 0;
};

// What identifies a file's content on disk without reading it: a write by
// another process replaces the file (a new inode) or changes its time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  int64_t mtimeNs = 0;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
  }
};

// The store and its state from game to game. The command loop and the main
// search thread change it only while no search runs; during a search every
// thread reads the table and may raise the hit flag.
class ExperienceStore {
public:
  ExperienceStore() = default;
  ExperienceStore(const ExperienceStore&) = delete;
  ExperienceStore& operator=(const ExperienceStore&) = delete;
  ~ExperienceStore();

  // The settings follow the options; "Off" stops everything at once
  void set_mode(LearningMode m) { learningMode = m; }
  void set_read_only(bool b) { readOnly = b; }
  void set_concurrent(bool b) { concurrent = b; }
  LearningMode mode() const { return learningMode; }

  // Load: reads "experience.bin" and merges what other instances and
  // interrupted writes left behind. A large store loads on a thread of its
  // own and is taken into use by the first search after it is complete.
  void initLearning();
  // Waits for a load still running and takes its result into use
  void finish_loading();

  // Probe, for the search. The flags of a search are set by its main thread
  // before the other threads start.
  void start_search(const Position& root);
  bool probing() const { return searchUses && !probeOff; }
  bool probe(Key k, LearnedPosition& out) {
    if (!table.maybe_contains(k) || !table.find(k, out))
        return false;
    // Set once per search rather than at every hit: the flag is shared
    if (!probeHit.load(std::memory_order_relaxed))
        probeHit.store(true, std::memory_order_relaxed);
    return true;
  }
  const uint64_t* filter_word(Key k) const { return table.filter_word(k); }

  // Record: the result of a finished search, from its main thread
  void record(Key rootKey, int depth, Value score, Move move);
  // A decided game is written at once and records nothing more until its end
  void game_decided();
  // End of game ("ucinewgame", "quit"; the benchmark without the write)
  void end_game(bool write);

  // The steps of the design, also used by the tests and the tools
  bool insertIntoOrUpdateLearningTable(const LearningFileEntry& e);
  bool loadExperienceFile(const std::string& fileName, bool deleteAfterLoad);
  void writeLearningFile();
  int makeExpValue(const LearningFileEntry& e) const;
  void putGameLineIntoLearningTable();

  // The target file of a write and the base of its temporary names
  std::pair<std::string, std::string> learning_file_names();

  const LearningTable& learned() const { return table; }
  std::vector<LearningFileEntry>& game_line() { return gameLine; }
  void clear() { finish_loading(); table.clear(); gameLine.clear(); tableChanged = false; }
  bool search_found_something() const { return probeHit; }

  // Called before every write(2) and rename(2) of an experience file; tests
  // kill the writer there to show that no moment of a write loses records.
  std::function<void()> beforeFileChange;

  // Stores larger than this load in the background
  static constexpr uint64_t BackgroundLoadBytes = 16 << 20;

private:
  struct LoadResult {
    LearningTable table;
    FileIdentity identity; // of the write target as it was read or written
    bool unsaved = false;  // merged files that could not be written into one
  };
  // Touches only `out`, so that it can run on the loading thread
  void load_files(LoadResult& out, bool self, const std::pair<std::string, std::string>& names) const;
  void adopt(LoadResult& result);
  void adopt_if_loaded();

  LearningTable table;
  std::vector<LearningFileEntry> gameLine; // Self mode: this game's root results
  LearningMode learningMode = LearningMode::Off;
  bool readOnly = false, concurrent = false;

  bool searchUses = false;         // the mode was on when the search started
  bool probeOff = false;           // a search found nothing: skip the probe
  std::atomic<bool> probeHit{false};
  bool paused = false;             // the game is decided: record no more
  // Whether the table holds anything the file does not. A decided game asks
  // for a write after every search, and rewriting an unchanged table would
  // only spend the engine's clock on disk flushes.
  bool tableChanged = false;
  FileIdentity lastSeen;           // the target as this process last read or wrote it
  std::string uniqueStr;           // Concurrent Experience: this process's name

  std::thread loader;
  std::atomic<bool> loaded{false};
  std::unique_ptr<LoadResult> pending;
};

extern ExperienceStore Experience;

} // namespace Vantrel

#endif // #ifndef EXPERIENCE_H_INCLUDED
