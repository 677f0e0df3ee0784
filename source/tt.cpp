#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "misc.h"
#include "thread.h"
#include "tt.h"
#include "ucioption.h"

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
// machine cannot give leaves the table in use as it was.
void TranspositionTable::resize(size_t mbSize) {

  if (!Threads.empty())
      Threads.main_thread()->wait_until_idle();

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

  aligned_large_free(buckets);
  buckets = fresh;
  bucketCount = uint64_t(mbSize) * 1024 * 1024 / sizeof(TTBucket);
  clear();
}

std::pair<uint64_t, uint64_t>
TranspositionTable::clear_range(uint64_t count, size_t workers, size_t index) {

  const uint64_t stride = count / workers;
  const uint64_t first = stride * index;
  return { first, index == workers - 1 ? count - first : stride };
}

// Spread over as many threads as the "Threads" option asks for (not the
// number of search threads running), since a large table takes seconds.
void TranspositionTable::clear() {
  clear(size_t(Options["Threads"]));
}

void TranspositionTable::clear(size_t workers) {

  workers = std::max<size_t>(workers, 1);
  std::vector<std::thread> threads;

  try {
      for (size_t idx = 0; idx < workers; ++idx)
          threads.emplace_back([this, idx, workers]() {
              auto [first, count] = clear_range(bucketCount, workers, idx);
              if (count)
                  std::memset(static_cast<void*>(&buckets[first]), 0, count * sizeof(TTBucket));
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



LearningTable globalLearningHT;
LearningFilter learningFilter;
LearningMode usePersistedLearning = LearningMode::Off;
bool useLearning = false;
std::atomic<bool> enabledLearningProbe{false};
bool pauseExperience = false;
std::vector<LearningFileEntry> gameLine;

namespace {

// Whether the table holds anything the file does not. A decided game asks
// for a write after every search, and rewriting an unchanged table would
// only spend the engine's clock on disk flushes.
bool tableChanged = false;

void put32(unsigned char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
      out[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const unsigned char* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
      v |= uint32_t(in[i]) << (8 * i);
  return v;
}

// The name the numbered files of other engine instances carry
std::string numbered_name(int n) { return "experience" + std::to_string(n) + ".bin"; }

// The name of the directory holding a path, for the fsync that makes a
// rename durable
std::string directory_of(const std::string& path) {
  size_t pos = path.find_last_of('/');
  return pos == std::string::npos ? "." : pos == 0 ? "/" : path.substr(0, pos);
}

bool write_all(int fd, const unsigned char* data, size_t size, std::string& error) {
  while (size)
  {
      ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR)
          continue;
      if (n <= 0)
      {
          error = std::string("write: ") + (n < 0 ? std::strerror(errno) : "nothing written");
          return false;
      }
      data += n;
      size -= size_t(n);
  }
  return true;
}

} // namespace

void LearningFilter::add(Key k, const LearningTable& table) {

  if (table.size() * 16 <= words.size() * 64)
  {
      set(k);
      return;
  }

  size_t count = 1;
  while (count * 64 < table.size() * 32)
      count *= 2;
  words.assign(count, 0);
  for (const auto& entry : table)
      set(entry.first);
}

void encode_entry(const LearningFileEntry& e, unsigned char* out) {
  put32(out, uint32_t(e.positionKey));
  put32(out + 4, uint32_t(e.positionKey >> 32));
  put32(out + 8, uint32_t(e.depth));
  put32(out + 12, uint32_t(e.score));
  put32(out + 16, uint32_t(e.move));
  put32(out + 20, uint32_t(e.rating));
}

LearningFileEntry decode_entry(const unsigned char* in) {
  return { Key(get32(in)) | Key(get32(in + 4)) << 32,
           int32_t(get32(in + 8)), int32_t(get32(in + 12)),
           int32_t(get32(in + 16)), int32_t(get32(in + 20)) };
}

// The mode follows the option, so that "Off" stops everything at once
void setUsePersistedLearning() {
  usePersistedLearning = Options["Persisted learning"] == "Off"      ? LearningMode::Off
                       : Options["Persisted learning"] == "Standard" ? LearningMode::Standard
                                                                     : LearningMode::Self;
}

// The merge rule. In the standard mode a known move is improved only by a
// deeper result, or an equally deep and strictly better one, while the
// chosen move is taken over at equal depth also by an equal score.
void insertIntoOrUpdateLearningTable(const LearningFileEntry& e) {

  const MoveInfo r{e.move, e.depth, e.score, e.rating};
  auto [it, created] = globalLearningHT.try_emplace(e.positionKey);
  NodeInfo& node = it->second;

  if (created)
  {
      learningFilter.add(e.positionKey, globalLearningHT);
      tableChanged = true;
      node.chosen = r;
      node.knownMoves.assign(1, r);
      return;
  }

  const bool self = usePersistedLearning == LearningMode::Self;
  auto m = std::find_if(node.knownMoves.begin(), node.knownMoves.end(),
                        [&](const MoveInfo& k) { return k.move == e.move; });

  if (m == node.knownMoves.end())
      node.knownMoves.push_back(r);
  else if (self || e.depth > m->depth || (e.depth == m->depth && e.score > m->score))
      *m = r;
  else
      return;

  tableChanged = true;
  MoveInfo& c = node.chosen;
  if (self ? e.score > c.score || c.move == e.move
           : e.depth > c.depth || (e.depth == c.depth && e.score >= c.score))
      c = r;
}

// Merges one file. A trailing fragment shorter than a record cannot come
// from a finished write; it is skipped and said once.
bool loadExperienceFile(const std::string& fileName, bool deleteAfterLoad) {

  const std::string path = Utility::map_path(fileName);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
      return false;

  std::vector<unsigned char> buffer(LearningRecordSize * 4096);
  size_t pending = 0; // bytes of an incomplete record kept from the last read
  bool ended = false;

  while (!ended)
  {
      size_t n = std::fread(buffer.data() + pending, 1, buffer.size() - pending, f);
      if (n == 0)
          break;

      size_t size = pending + n, i = 0;
      for ( ; i + LearningRecordSize <= size; i += LearningRecordSize)
      {
          LearningFileEntry e = decode_entry(buffer.data() + i);
          if (!e.positionKey)
          {
              ended = true;
              break;
          }
          insertIntoOrUpdateLearningTable(e);
      }
      pending = ended ? 0 : size - i;
      std::memmove(buffer.data(), buffer.data() + i, pending);
  }
  std::fclose(f);

  if (pending)
      sync_cout << "info string Ignored the last " << pending << " bytes of " << path
                << ": shorter than a record" << sync_endl;

  if (deleteAfterLoad)
      std::remove(path.c_str());

  return true;
}

bool loadSlaveLearningFilesIntoLearningTables(std::vector<std::string>& loaded) {

  for (int n = 0; loadExperienceFile(numbered_name(n), false); ++n)
      loaded.push_back(numbered_name(n));

  return !loaded.empty();
}

// Loads "experience.bin", then what other instances and an interrupted
// write left behind; when there was anything, the merged table is written
// and read back, so that memory holds exactly what the file holds. The
// merged files are deleted only once the merged file is safely written.
void initLearning() {

  setUsePersistedLearning();

  const bool unsaved = tableChanged;
  std::vector<std::string> merged;

  loadExperienceFile("experience.bin", false);
  if (loadExperienceFile("experience_new.bin", false))
      merged.push_back("experience_new.bin");
  loadSlaveLearningFilesIntoLearningTables(merged);

  if (merged.empty())
  {
      tableChanged = unsaved;
      return;
  }

  tableChanged = true;
  writeLearningFile();
  if (tableChanged)
      return; // Not written: keep the table and the files for the next try

  for (const std::string& name : merged)
      std::remove(Utility::map_path(name).c_str());

  globalLearningHT.clear();
  loadExperienceFile("experience.bin", false);
  tableChanged = false;
}

// With "Concurrent Experience" every process writes under a name of its
// own, fixed at its first write, so that instances never overwrite each other.
std::pair<std::string, std::string> learning_file_names() {

  static std::string uniqueStr;

  if (!Options["Concurrent Experience"])
      return { Utility::map_path("experience.bin"), Utility::map_path("experience_new.bin") };

  if (uniqueStr.empty())
  {
      // One xorshift64* step of the clock; the generator needs a seed other than 0
      uint64_t t = uint64_t(now());
      std::ostringstream ss;
      ss << std::hex << (t ? PRNG(t).rand<uint64_t>() : 0);
      uniqueStr = ss.str();
  }

  return { Utility::map_path("experience-" + uniqueStr + ".bin"),
           Utility::map_path("experience_new-" + uniqueStr + ".bin") };
}

bool write_learning_table(const LearningTable& table, const std::string& target,
                          const std::string& tempName, std::string& error) {

  int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
  {
      error = std::string("open: ") + std::strerror(errno);
      return false;
  }

  // `chosen` is not written: the merge rule rebuilds it on loading
  std::vector<unsigned char> buffer;
  buffer.reserve(LearningRecordSize * 4096);
  bool ok = true;

  for (const auto& [key, node] : table)
  {
      for (const MoveInfo& m : node.knownMoves)
      {
          buffer.resize(buffer.size() + LearningRecordSize);
          encode_entry({key, m.depth, m.score, m.move, m.rating},
                       buffer.data() + buffer.size() - LearningRecordSize);
      }
      if (buffer.size() >= LearningRecordSize * 4000)
      {
          ok = write_all(fd, buffer.data(), buffer.size(), error);
          buffer.clear();
          if (!ok)
              break;
      }
  }

  ok = ok && write_all(fd, buffer.data(), buffer.size(), error);

  if (ok && ::fsync(fd) != 0)
      ok = false, error = std::string("fsync: ") + std::strerror(errno);

  if (::close(fd) != 0 && ok)
      ok = false, error = std::string("close: ") + std::strerror(errno);

  if (ok && std::rename(tempName.c_str(), target.c_str()) != 0)
      ok = false, error = std::string("rename: ") + std::strerror(errno);

  if (!ok)
  {
      std::remove(tempName.c_str());
      return false;
  }

  // Makes the rename itself durable; the file is complete either way
  int dir = ::open(directory_of(target).c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0)
  {
      ::fsync(dir);
      ::close(dir);
  }
  return true;
}

// The old file stays in place until the new one is complete on disk, so a
// crash or a full disk never costs what was learned before.
void writeLearningFile() {

  if (globalLearningHT.empty() || !tableChanged)
      return;

  auto [target, tempName] = learning_file_names();
  std::string error;

  if (write_learning_table(globalLearningHT, target, tempName, error))
      tableChanged = false;
  else
      sync_cout << "info string The experience file " << target
                << " could not be written (" << error << "); the old file is kept" << sync_endl;
}

int makeExpValue(const LearningFileEntry& e) {

  if (const NodeInfo* node = probe_learning(e.positionKey))
      for (const MoveInfo& m : node->knownMoves)
          if (m.move == e.move)
              return m.score;

  return e.score;
}

// Each score is blended with the (already blended) score of the next
// position, in centipawns, so the game's outcome reaches back to its start.
void putGameLineIntoLearningTable() {

  if (gameLine.size() < 2)
      return;

  for (size_t i = gameLine.size() - 1; i-- > 0; )
  {
      int a = gameLine[i].score * 100 / 208;
      int b = gameLine[i + 1].score * 100 / 208;
      gameLine[i].score = int(a * 0.5 + b * 0.99 * 0.5) * 208 / 100;
      insertIntoOrUpdateLearningTable(gameLine[i]);
  }

  gameLine.clear();
}

void learning_new_game(bool writeFile) {

  if (usePersistedLearning == LearningMode::Off)
      return;

  useLearning = false;
  pauseExperience = false;

  if (usePersistedLearning == LearningMode::Self)
      putGameLineIntoLearningTable();

  if (writeFile && !Options["Read only learning"])
      writeLearningFile();
}

} // namespace Vantrel
