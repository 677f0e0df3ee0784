#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "bitboard.h"
#include "experience.h"
#include "position.h"

namespace Vantrel {

ExperienceStore Experience;

namespace {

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

// The names of temporary files start so: "experience_new.bin" of earlier
// versions and "experience_new.<pid>.bin" of a process's own write
bool is_temporary_name(const std::string& name) {
  const std::string head = "experience_new.", tail = ".bin";
  return    name.size() >= head.size() + tail.size() - 1
         && name.compare(0, head.size(), head) == 0
         && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// The name of the directory holding a path, for the lock and for the fsync
// that makes a rename durable
std::string directory_of(const std::string& path) {
  size_t pos = path.find_last_of('/');
  return pos == std::string::npos ? "." : pos == 0 ? "/" : path.substr(0, pos);
}

FileIdentity identity_of(const struct stat& st) {
  return { st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

// The identity of a file; a missing file has size -1
FileIdentity identity_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? identity_of(st) : FileIdentity{};
}

// Holds an advisory lock on a folder for its lifetime. Every process of
// ours reads or replaces the files of the folder only under it, so that no
// write misses what another one stored, and no temporary file it sees
// belongs to a write still running. Without the lock (a folder we cannot
// open) the writes go on as before: they fail or stand alone.
class FolderLock {
public:
  explicit FolderLock(const std::string& folder)
    : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd >= 0)
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
  }
  ~FolderLock() {
    if (fd >= 0)
        ::close(fd); // Releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

private:
  int fd;
};

bool write_all(int fd, const unsigned char* data, size_t size, const std::function<void()>& hook,
               std::string& error) {
  while (size)
  {
      if (hook)
          hook();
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

// Merges one file into a table; a trailing fragment shorter than a record
// cannot come from a finished write, so it is skipped and said once. Returns
// whether the file could be opened; `changed` tells whether the table grew.
bool read_into(LearningTable& table, const std::string& path, bool self, bool& changed) {

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
      return false;

  // Large reads and a table sized for the whole file: the load runs at the
  // speed of the disk and the table never regrows on the way
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
      table.reserve(size_t(st.st_size) / LearningRecordSize);

  std::vector<unsigned char> buffer(LearningRecordSize * 65536);
  size_t pending = 0; // bytes of an incomplete record kept from the last read
  bool ended = false;

  while (!ended)
  {
      ssize_t n = ::read(fd, buffer.data() + pending, buffer.size() - pending);
      if (n < 0 && errno == EINTR)
          continue;
      if (n <= 0)
          break;

      // Each merge misses the cache in the slots; fetching a few records
      // ahead lets those misses overlap
      constexpr size_t Ahead = 32 * LearningRecordSize;
      size_t size = pending + size_t(n), i = 0;
      for ( ; i + LearningRecordSize <= size; i += LearningRecordSize)
      {
          if (i + Ahead + LearningRecordSize <= size)
              table.prefetch_for(decode_entry(buffer.data() + i + Ahead).positionKey);
          LearningFileEntry e = decode_entry(buffer.data() + i);
          if (!e.positionKey)
          {
              ended = true;
              break;
          }
          changed |= table.merge(e, self);
      }
      pending = ended ? 0 : size - i;
      std::memmove(buffer.data(), buffer.data() + i, pending);
  }
  ::close(fd);

  if (pending)
      sync_cout << "info string Ignored the last " << pending << " bytes of " << path
                << ": shorter than a record" << sync_endl;

  return true;
}

// Writes the table to a temporary file of this process's own, flushed to
// disk, then renames it over `target` in one step. The temporary file is
// created new (never an existing file, which may be the only copy of
// records), so no file that holds records is ever truncated. On failure the
// old target stays and `error` says why.
bool write_file(const LearningTable& table, const std::string& target, const std::string& tempBase,
                const std::function<void()>& hook, std::string& error, FileIdentity& written) {

  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
  {
      temp = tempBase + "." + std::to_string(::getpid())
                      + (attempt ? "-" + std::to_string(attempt) : "") + ".bin";
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST)
          break;
  }
  if (fd < 0)
  {
      error = std::string("open: ") + std::strerror(errno);
      return false;
  }

  // `chosen` is not written: the merge rule rebuilds it on loading
  std::vector<unsigned char> buffer;
  buffer.reserve(LearningRecordSize * 4096);
  bool ok = true;

  table.for_each([&](const LearningFileEntry& e) {
      if (!ok)
          return;
      buffer.resize(buffer.size() + LearningRecordSize);
      encode_entry(e, buffer.data() + buffer.size() - LearningRecordSize);
      if (buffer.size() >= LearningRecordSize * 4000)
      {
          ok = write_all(fd, buffer.data(), buffer.size(), hook, error);
          buffer.clear();
      }
  });

  ok = ok && write_all(fd, buffer.data(), buffer.size(), hook, error);

  if (ok && ::fsync(fd) != 0)
      ok = false, error = std::string("fsync: ") + std::strerror(errno);

  struct stat st;
  if (ok && ::fstat(fd, &st) == 0)
      written = identity_of(st); // A rename keeps the inode and the time

  if (::close(fd) != 0 && ok)
      ok = false, error = std::string("close: ") + std::strerror(errno);

  if (ok && hook)
      hook();

  if (ok && std::rename(temp.c_str(), target.c_str()) != 0)
      ok = false, error = std::string("rename: ") + std::strerror(errno);

  if (!ok)
  {
      std::remove(temp.c_str());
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

void report_write_failure(const std::string& target, const std::string& error) {
  sync_cout << "info string The experience file " << target
            << " could not be written (" << error << "); the old file is kept" << sync_endl;
}

// The temporary files in a folder, sorted by name: under the folder lock
// they are what writes that did not reach their rename left behind
std::vector<std::string> temporary_files(const std::string& folder) {

  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str()))
  {
      while (const dirent* e = ::readdir(d))
          if (is_temporary_name(e->d_name))
              names.push_back(e->d_name);
      ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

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

LearningMode learning_mode_of(const std::string& v) {

  auto is = [&](const char* name) {
      return v.size() == std::strlen(name)
          && std::equal(v.begin(), v.end(), name, [](char a, char b) {
                 return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
             });
  };
  return is("Off") ? LearningMode::Off : is("Standard") ? LearningMode::Standard : LearningMode::Self;
}


// The table

const LearningTable::Slot* LearningTable::slot_of(Key k) const {

  if (!k || slots.empty())
      return nullptr;

  for (size_t i = home(k); ; i = i + 1 == slots.size() ? 0 : i + 1)
      if (slots[i].key == k)
          return &slots[i];
      else if (!slots[i].key)
          return nullptr;
}

bool LearningTable::find(Key k, LearnedPosition& out) const {

  const Slot* s = slot_of(k);
  if (!s)
      return false;
  out.chosen = moves[s->chosen].info;
  out.knownMoves = 0;
  for (uint32_t i = s->first; i != NoMove; i = moves[i].next)
      ++out.knownMoves;
  return true;
}

bool LearningTable::score_of(Key k, int32_t move, int32_t& score) const {

  if (const Slot* s = slot_of(k))
      for (uint32_t i = s->first; i != NoMove; i = moves[i].next)
          if (moves[i].info.move == move)
          {
              score = moves[i].info.score;
              return true;
          }
  return false;
}

// At most three slots in four are used, so that a probe for a missing key
// ends after a slot or two
void LearningTable::grow(size_t minimumSlots) {

  size_t size = std::max<size_t>(slots.size(), 1024);
  while (size < minimumSlots)
      size += size / 2;
  if (size == slots.size())
      return;

  std::vector<Slot, LargePageAllocator<Slot>> old(size, Slot{0, 0, 0});
  old.swap(slots);
  for (const Slot& s : old)
      if (s.key)
      {
          size_t i = home(s.key);
          while (slots[i].key)
              i = i + 1 == slots.size() ? 0 : i + 1;
          slots[i] = s;
      }
}

// Sized as if every record were a position of its own; the filter too, so
// that it is not rebuilt again and again on the way
void LearningTable::reserve(size_t records) {

  moves.reserve(moves.size() + records);
  grow((used + records) * 4 / 3 + 1);

  size_t count = std::max<size_t>(filter.size(), 1);
  while (count * 64 < (used + records) * 16)
      count *= 2;
  if (count > filter.size())
  {
      filter.assign(count, 0);
      for (const Slot& s : slots)
          if (s.key)
              set_filter_bit(s.key);
  }
}

// The filter keeps 16 to 32 bits per key; growing rebuilds it from the keys
void LearningTable::add_to_filter(Key k) {

  if (used * 16 > filter.size() * 64)
  {
      size_t count = 1;
      while (count * 64 < used * 32)
          count *= 2;
      filter.assign(count, 0);
      for (const Slot& s : slots)
          if (s.key)
              set_filter_bit(s.key);
      return; // k's slot is already filled
  }

  set_filter_bit(k);
}

bool LearningTable::merge(const LearningFileEntry& e, bool self) {

  if (!e.positionKey || moves.size() >= NoMove)
      return false;

  if ((used + 1) * 4 > slots.size() * 3)
      grow((used + 1) * 4 / 3 + 1);

  size_t at = home(e.positionKey);
  while (slots[at].key && slots[at].key != e.positionKey)
      at = at + 1 == slots.size() ? 0 : at + 1;

  Slot& s = slots[at];
  const MoveInfo r{e.move, e.depth, e.score, e.rating};
  const uint32_t next = uint32_t(moves.size());

  if (!s.key)
  {
      moves.push_back({r, NoMove});
      s = {e.positionKey, next, next};
      ++used;
      add_to_filter(e.positionKey);
      return true;
  }

  uint32_t m = s.first, last = m;
  while (m != NoMove && moves[m].info.move != e.move)
      last = m, m = moves[m].next;

  bool changed = true;
  if (m == NoMove)
  {
      moves.push_back({r, NoMove});
      moves[last].next = m = next;
  }
  else
  {
      MoveInfo& known = moves[m].info;
      if (!self && !(e.depth > known.depth || (e.depth == known.depth && e.score > known.score)))
          return false;
      changed = known.depth != r.depth || known.score != r.score || known.rating != r.rating;
      known = r;
  }

  // The chosen slot always names a move whose result it reports, so taking
  // a move over is naming it
  const MoveInfo& c = moves[s.chosen].info;
  if (m != s.chosen && (self ? e.score > c.score
                             : e.depth > c.depth || (e.depth == c.depth && e.score >= c.score)))
      s.chosen = m;

  return changed;
}

void LearningTable::clear() {
  slots.clear();
  moves.clear();
  filter.clear();
  used = 0;
}

void LearningTable::swap(LearningTable& other) {
  slots.swap(other.slots);
  moves.swap(other.moves);
  filter.swap(other.filter);
  std::swap(used, other.used);
}


// The store

ExperienceStore::~ExperienceStore() {
  if (loader.joinable())
      loader.join();
}

bool ExperienceStore::insertIntoOrUpdateLearningTable(const LearningFileEntry& e) {
  const bool changed = table.merge(e, learningMode == LearningMode::Self);
  tableChanged |= changed;
  return changed;
}

bool ExperienceStore::loadExperienceFile(const std::string& fileName, bool deleteAfterLoad) {

  const std::string path = Utility::map_path(fileName);
  bool changed = false;
  if (!read_into(table, path, learningMode == LearningMode::Self, changed))
      return false;

  tableChanged |= changed;
  if (deleteAfterLoad)
      std::remove(path.c_str());
  return true;
}

// With "Concurrent Experience" every process writes under a name of its
// own, fixed at its first write, so that instances never overwrite each other.
std::pair<std::string, std::string> ExperienceStore::learning_file_names() {

  if (!concurrent)
      return { Utility::map_path("experience.bin"), Utility::map_path("experience_new") };

  if (uniqueStr.empty())
  {
      // One xorshift64* step of the clock; the generator needs a seed other than 0
      uint64_t t = uint64_t(now());
      std::ostringstream ss;
      ss << std::hex << (t ? PRNG(t).rand<uint64_t>() : 0);
      uniqueStr = ss.str();
  }

  return { Utility::map_path("experience-" + uniqueStr + ".bin"),
           Utility::map_path("experience_new-" + uniqueStr) };
}

// Under the folder lock: "experience.bin", then what interrupted writes and
// other instances left behind. When there was anything besides the main
// file, the merged table is written and only then are the merged files
// deleted, so that every record has a complete copy on disk at every moment.
void ExperienceStore::load_files(LoadResult& out, bool self,
                                 const std::pair<std::string, std::string>& names) const {

  const std::string main = Utility::map_path("experience.bin");
  const std::string folder = directory_of(main);
  FolderLock lock(folder);

  out.identity = identity_of(names.first);

  bool changed = false;
  std::vector<std::string> merged;
  read_into(out.table, main, self, changed);

  for (const std::string& name : temporary_files(folder))
      if (read_into(out.table, folder + "/" + name, self, changed))
          merged.push_back(folder + "/" + name);

  for (int n = 0; read_into(out.table, Utility::map_path(numbered_name(n)), self, changed); ++n)
      merged.push_back(Utility::map_path(numbered_name(n)));

  if (merged.empty())
      return;

  std::string error;
  FileIdentity written;
  if (!write_file(out.table, names.first, names.second, beforeFileChange, error, written))
  {
      report_write_failure(names.first, error);
      out.unsaved = true; // Keep the table and the files for the next try
      return;
  }

  out.identity = written;
  for (const std::string& path : merged)
      std::remove(path.c_str());
}

// The records made while the files loaded go over the loaded ones, as if
// they had been recorded after the load
void ExperienceStore::adopt(LoadResult& result) {

  bool changed = result.unsaved;
  table.for_each([&](const LearningFileEntry& e) {
      changed |= result.table.merge(e, learningMode == LearningMode::Self);
  });
  table.swap(result.table);
  lastSeen = result.identity;
  tableChanged = changed;
}

void ExperienceStore::finish_loading() {

  if (!loader.joinable())
      return;
  loader.join();
  adopt(*pending);
  pending.reset();
}

void ExperienceStore::adopt_if_loaded() {
  if (loader.joinable() && loaded.load(std::memory_order_acquire))
      finish_loading();
}

// A store of a few megabytes loads at once; a larger one would keep the
// command loop from answering for seconds, so it loads on a thread of its
// own and the searches use what was there before until it is complete.
void ExperienceStore::initLearning() {

  finish_loading(); // One load at a time

  const bool self = learningMode == LearningMode::Self;
  const auto names = learning_file_names();
  auto job = std::make_unique<LoadResult>();

  auto size_of = [](const std::string& name) {
      return uint64_t(std::max<off_t>(identity_of(Utility::map_path(name)).size, 0));
  };
  const uint64_t bytes = size_of("experience.bin") + size_of(numbered_name(0));

  if (bytes >= BackgroundLoadBytes)
  {
      sync_cout << "info string Loading the experience store (" << (bytes >> 20)
                << " MB) in the background" << sync_endl;
      pending = std::move(job);
      loaded = false;
      try {
          loader = std::thread([this, self, names] {
              load_files(*pending, self, names);
              sync_cout << "info string Experience store loaded: " << pending->table.positions()
                        << " positions, " << pending->table.records() << " records" << sync_endl;
              loaded.store(true, std::memory_order_release);
          });
          return;
      }
      catch (const std::system_error&) {
          job = std::move(pending); // No thread to spare: load here
      }
  }

  load_files(*job, self, names);
  adopt(*job);
}

void ExperienceStore::writeLearningFile() {

  if (!tableChanged)
      return;

  finish_loading(); // The file's records are not all in the table before
  if (table.empty())
      return;

  const auto [target, tempBase] = learning_file_names();
  FolderLock lock(directory_of(target));

  // Another process replaced the file since we read or wrote it: what it
  // stored goes under our records, so that no writer drops another's
  const FileIdentity onDisk = identity_of(target);
  if (onDisk.size >= 0 && !(onDisk == lastSeen))
  {
      const bool self = learningMode == LearningMode::Self;
      LearningTable merged;
      bool changed = false;
      read_into(merged, target, self, changed);
      merged.reserve(table.records());
      table.for_each([&](const LearningFileEntry& e) { merged.merge(e, self); });
      table.swap(merged);
  }

  std::string error;
  FileIdentity written;
  if (write_file(table, target, tempBase, beforeFileChange, error, written))
  {
      tableChanged = false;
      lastSeen = written;
  }
  else
      report_write_failure(target, error);
}

int ExperienceStore::makeExpValue(const LearningFileEntry& e) const {
  int32_t score;
  return table.score_of(e.positionKey, e.move, score) ? score : e.score;
}

// Each score is blended with the (already blended) score of the next
// position, in centipawns, so the game's outcome reaches back to its start.
void ExperienceStore::putGameLineIntoLearningTable() {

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

// The probe is tried afresh in every search; with few pieces left it is
// switched back on even after a search that found nothing.
void ExperienceStore::start_search(const Position& root) {

  adopt_if_loaded();
  searchUses = learningMode != LearningMode::Off;

  if (searchUses)
  {
      probeHit = false;
      if (popcount(root.pieces() & ~root.pieces(PAWN)) <= 8)
          probeOff = false;
  }
}

// In the standard mode a result goes into the table at once, in the self
// mode into the game line, which is blended at the game's end.
void ExperienceStore::record(Key rootKey, int depth, Value score, Move move) {

  adopt_if_loaded();

  if (searchUses && depth > 4 && !paused && !readOnly)
  {
      LearningFileEntry e{rootKey, depth, score, int32_t(move), 100};

      if (learningMode == LearningMode::Self)
      {
          e.score = makeExpValue(e);
          gameLine.push_back(e);
      }
      else
          insertIntoOrUpdateLearningTable(e);
  }

  // A search that found nothing in the table stops probing until a new
  // game, or until few pieces are left
  if (searchUses && !probeHit)
      probeOff = true;
}

// Recording pauses until the next game, so later searches of the decided
// game leave nothing to write.
void ExperienceStore::game_decided() {

  if (!searchUses)
      return;

  if (learningMode == LearningMode::Self)
      putGameLineIntoLearningTable();

  if (!readOnly)
      writeLearningFile();

  paused = true;
}

// A game decided earlier was already written: the write finds the table
// unchanged then.
void ExperienceStore::end_game(bool write) {

  if (learningMode == LearningMode::Off)
      return;

  probeOff = false;
  paused = false;

  if (learningMode == LearningMode::Self)
      putGameLineIntoLearningTable();

  if (write && !readOnly)
      writeLearningFile();
}

} // namespace Vantrel
