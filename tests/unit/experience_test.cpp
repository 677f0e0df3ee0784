#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "misc.h"
#include "experience.h"

using namespace Vantrel;
namespace fs = std::filesystem;

namespace {

constexpr Key K1 = 0x0123456789ABCDEFULL, K2 = 0xFEDCBA9876543210ULL, K3 = 0x1111222233334444ULL;

LearningFileEntry entry(Key k, int move, int depth, int score, int rating = 100) {
  return {k, depth, score, move, rating};
}

std::string bytes_of(const std::vector<LearningFileEntry>& entries) {
  std::string s(entries.size() * LearningRecordSize, '\0');
  for (size_t i = 0; i < entries.size(); ++i)
      encode_entry(entries[i], reinterpret_cast<unsigned char*>(&s[i * LearningRecordSize]));
  return s;
}

std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool same_move(const MoveInfo& m, int move, int depth, int score, int rating) {
  return m.move == move && m.depth == depth && m.score == score && m.rating == rating;
}

// The moves stored for a key, in order of recording
std::vector<MoveInfo> known_moves(const ExperienceStore& store, Key k) {
  std::vector<MoveInfo> moves;
  store.learned().for_each([&](const LearningFileEntry& e) {
      if (e.positionKey == k)
          moves.push_back({e.move, e.depth, e.score, e.rating});
  });
  return moves;
}

// The chosen move of a stored key, or a move of 0 when the key is unknown
MoveInfo chosen(const ExperienceStore& store, Key k) {
  LearnedPosition p{};
  return store.learned().find(k, p) ? p.chosen : MoveInfo{0, 0, 0, 0};
}

bool stored(const ExperienceStore& store, Key k) {
  LearnedPosition p{};
  return store.learned().find(k, p);
}

// The records of a file or a table as a sorted list, for comparing contents
// whatever their order
std::vector<std::tuple<Key, int, int, int, int>> sorted_records(const std::string& bytes) {
  std::vector<std::tuple<Key, int, int, int, int>> r;
  for (size_t at = 0; at + LearningRecordSize <= bytes.size(); at += LearningRecordSize)
  {
      LearningFileEntry e = decode_entry(reinterpret_cast<const unsigned char*>(bytes.data() + at));
      r.emplace_back(e.positionKey, e.depth, e.score, e.move, e.rating);
  }
  std::sort(r.begin(), r.end());
  return r;
}

std::string table_bytes(const ExperienceStore& store) {
  std::vector<LearningFileEntry> all;
  store.learned().for_each([&](const LearningFileEntry& e) { all.push_back(e); });
  return bytes_of(all);
}

// Every test works on an empty table in a directory of its own, which plays
// the part of the executable's directory.
struct ExperienceTest : ::testing::Test {
  void SetUp() override {
    savedFolder = Utility::myFolder;
    dir = ::testing::TempDir() + "ostrevan_experience_" + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    Utility::myFolder = dir;
    store.set_mode(LearningMode::Standard);
  }
  void TearDown() override {
    Utility::myFolder = savedFolder;
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // The files of the folder whose names start with `prefix`
  std::vector<std::string> files_starting(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(dir))
        if (f.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string savedFolder, dir;
  ExperienceStore store;
};

// Fills the table with positions of one, two or three known moves
void fill_table(ExperienceStore& store, int positions, uint64_t seed) {
  PRNG rng(seed);
  for (int i = 0; i < positions; ++i)
  {
      Key k = rng.rand<Key>() | 1;
      for (int m = 0; m <= i % 3; ++m)
          store.insertIntoOrUpdateLearningTable(entry(k, 100 + m, 5 + i % 20, int(rng.rand<uint16_t>()) - 32768));
  }
}

} // namespace

TEST(ExperienceRecord, TwentyFourLittleEndianBytesInFieldOrder) {
  unsigned char b[LearningRecordSize];
  encode_entry(entry(0x0807060504030201ULL, 0x1234, 7, -2, 100), b);

  const unsigned char expected[LearningRecordSize] = {
      1, 2, 3, 4, 5, 6, 7, 8,        // key
      7, 0, 0, 0,                    // depth
      0xFE, 0xFF, 0xFF, 0xFF,        // score -2
      0x34, 0x12, 0, 0,              // move
      100, 0, 0, 0 };                // rating
  EXPECT_EQ(std::vector<unsigned char>(b, b + 24), std::vector<unsigned char>(expected, expected + 24));

  LearningFileEntry back = decode_entry(b);
  EXPECT_EQ(back.positionKey, 0x0807060504030201ULL);
  EXPECT_EQ(back.depth, 7);
  EXPECT_EQ(back.score, -2);
  EXPECT_EQ(back.move, 0x1234);
  EXPECT_EQ(back.rating, 100);
}

// Records of one position merged in order; the expected known moves and the
// chosen move afterwards. Rating 7 marks the later record where it matters.
struct MergeCase {
  const char* name;
  LearningMode mode;
  std::vector<LearningFileEntry> records;
  std::vector<MoveInfo> known;
  MoveInfo chosen;
};

TEST_F(ExperienceTest, MergeRuleInBothModes) {
  const LearningMode S = LearningMode::Standard, F = LearningMode::Self;
  const MergeCase cases[] = {
    {"deeper result of a known move wins", S,
     {entry(K1, 1, 5, 10), entry(K1, 1, 6, -40, 7)}, {{1, 6, -40, 7}}, {1, 6, -40, 7}},
    {"equal depth, higher score wins", S,
     {entry(K1, 1, 5, 10), entry(K1, 1, 5, 20, 7)}, {{1, 5, 20, 7}}, {1, 5, 20, 7}},
    {"equal depth, equal score changes nothing", S,
     {entry(K1, 1, 5, 10), entry(K1, 1, 5, 10, 7)}, {{1, 5, 10, 100}}, {1, 5, 10, 100}},
    {"equal depth, lower score changes nothing", S,
     {entry(K1, 1, 5, 10), entry(K1, 1, 5, 9, 7)}, {{1, 5, 10, 100}}, {1, 5, 10, 100}},
    {"shallower result changes nothing", S,
     {entry(K1, 1, 5, 10), entry(K1, 1, 4, 90, 7)}, {{1, 5, 10, 100}}, {1, 5, 10, 100}},
    {"new move at equal depth and score becomes chosen", S,
     {entry(K1, 1, 5, 10), entry(K1, 2, 5, 10)}, {{1, 5, 10, 100}, {2, 5, 10, 100}}, {2, 5, 10, 100}},
    {"new move with a lower score is only known", S,
     {entry(K1, 1, 5, 10), entry(K1, 2, 5, 9)}, {{1, 5, 10, 100}, {2, 5, 9, 100}}, {1, 5, 10, 100}},
    {"new deeper move becomes chosen whatever its score", S,
     {entry(K1, 1, 5, 10), entry(K1, 2, 6, -500)}, {{1, 5, 10, 100}, {2, 6, -500, 100}}, {2, 6, -500, 100}},
    {"improved known move takes chosen back", S,
     {entry(K1, 1, 5, 10), entry(K1, 2, 6, 0), entry(K1, 1, 7, 3)},
     {{1, 7, 3, 100}, {2, 6, 0, 100}}, {1, 7, 3, 100}},
    {"self: chosen move is rewritten even by a worse result", F,
     {entry(K1, 1, 9, 10), entry(K1, 1, 3, -50, 7)}, {{1, 3, -50, 7}}, {1, 3, -50, 7}},
    {"self: another move with a higher score becomes chosen", F,
     {entry(K1, 1, 9, 10), entry(K1, 2, 1, 11)}, {{1, 9, 10, 100}, {2, 1, 11, 100}}, {2, 1, 11, 100}},
    {"self: a known move is always overwritten, chosen only by a higher score", F,
     {entry(K1, 1, 9, 10), entry(K1, 2, 9, 5), entry(K1, 2, 2, -100)},
     {{1, 9, 10, 100}, {2, 2, -100, 100}}, {1, 9, 10, 100}},
    {"self: an equal score of another move does not take over", F,
     {entry(K1, 1, 9, 10), entry(K1, 2, 12, 10)}, {{1, 9, 10, 100}, {2, 12, 10, 100}}, {1, 9, 10, 100}},
  };

  for (const MergeCase& c : cases)
  {
      SCOPED_TRACE(c.name);
      store.clear();
      store.set_mode(c.mode);
      for (const LearningFileEntry& r : c.records)
          store.insertIntoOrUpdateLearningTable(r);

      ASSERT_EQ(store.learned().positions(), 1u);
      LearnedPosition p{};
      ASSERT_TRUE(store.learned().find(K1, p));
      EXPECT_EQ(p.knownMoves, int(c.known.size()));
      const std::vector<MoveInfo> known = known_moves(store, K1);
      ASSERT_EQ(known.size(), c.known.size());
      for (size_t i = 0; i < c.known.size(); ++i)
          EXPECT_TRUE(same_move(known[i], c.known[i].move, c.known[i].depth,
                                c.known[i].score, c.known[i].rating)) << "known move " << i;
      EXPECT_TRUE(same_move(p.chosen, c.chosen.move, c.chosen.depth, c.chosen.score, c.chosen.rating));
  }
}

TEST_F(ExperienceTest, OnePositionWithThreeMovesIsA72ByteFileThatLoadsBack) {
  store.insertIntoOrUpdateLearningTable(entry(K1, 11, 8, 30));
  store.insertIntoOrUpdateLearningTable(entry(K1, 12, 9, -20));
  store.insertIntoOrUpdateLearningTable(entry(K1, 13, 7, 90));
  store.writeLearningFile();

  EXPECT_EQ(read_bytes(path("experience.bin")),
            bytes_of({entry(K1, 11, 8, 30), entry(K1, 12, 9, -20), entry(K1, 13, 7, 90)}));
  EXPECT_EQ(files_starting("experience"), std::vector<std::string>{"experience.bin"});

  // The chosen move is rebuilt by the merge on loading
  store.clear();
  ASSERT_TRUE(store.loadExperienceFile("experience.bin", false));
  EXPECT_EQ(known_moves(store, K1).size(), 3u);
  EXPECT_TRUE(same_move(chosen(store, K1), 12, 9, -20, 100));
}

TEST_F(ExperienceTest, ZeroKeyEndsTheFileAndAFragmentIsIgnoredOnce) {
  write_bytes(path("zero.bin"), bytes_of({entry(K1, 1, 5, 1), entry(0, 2, 5, 2), entry(K2, 3, 5, 3)}));
  write_bytes(path("fragment.bin"), bytes_of({entry(K2, 1, 5, 1), entry(K3, 2, 5, 2)}) + std::string(10, '\x7F'));

  ASSERT_TRUE(store.loadExperienceFile("zero.bin", false));
  EXPECT_EQ(store.learned().positions(), 1u);
  EXPECT_TRUE(stored(store, K1));

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(store.loadExperienceFile("fragment.bin", false));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(store.learned().positions(), 3u);
  EXPECT_TRUE(stored(store, K3));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("info string Ignored the last 10 bytes"), std::string::npos) << out;

  EXPECT_FALSE(store.loadExperienceFile("missing.bin", false));
}

TEST_F(ExperienceTest, StartUpMergesLeftOverAndNumberedFilesIntoOneFile) {
  write_bytes(path("experience.bin"), bytes_of({entry(K1, 1, 5, 1)}));
  write_bytes(path("experience_new.bin"), bytes_of({entry(K1, 2, 6, 2)}));
  write_bytes(path("experience0.bin"), bytes_of({entry(K2, 3, 5, 3)}));
  write_bytes(path("experience1.bin"), bytes_of({entry(K3, 4, 5, 4)}));
  write_bytes(path("experience3.bin"), bytes_of({entry(K3, 5, 9, 5)})); // after the gap: not read

  store.initLearning();

  for (const char* gone : {"experience_new.bin", "experience0.bin", "experience1.bin"})
      EXPECT_FALSE(fs::exists(path(gone))) << gone;
  EXPECT_TRUE(fs::exists(path("experience3.bin")));
  EXPECT_EQ(fs::file_size(path("experience.bin")), 4 * LearningRecordSize);

  ASSERT_EQ(store.learned().positions(), 3u);
  EXPECT_EQ(known_moves(store, K1).size(), 2u);
  EXPECT_EQ(chosen(store, K1).move, 2);
  EXPECT_EQ(known_moves(store, K3).size(), 1u);
}

// Scores are blended in centipawns from the end of the game backwards:
// truncate(a / 2 + b * 0.99 / 2) * 208 / 100, b being the next record's
// already blended score; the last record only serves as a successor.
TEST_F(ExperienceTest, SelfModeGameLineBlendsBackwards) {
  store.set_mode(LearningMode::Self);
  std::vector<LearningFileEntry>& gameLine = store.game_line();

  gameLine = {entry(K1, 1, 10, 208)};
  store.putGameLineIntoLearningTable();
  EXPECT_EQ(gameLine.size(), 1u);
  EXPECT_TRUE(store.learned().empty());

  // a = -100, b = -100: -99.5 truncates to -99, and -99 * 208 / 100 = -205
  gameLine = {entry(K1, 1, 10, -208), entry(K2, 2, 10, -208)};
  store.putGameLineIntoLearningTable();
  EXPECT_TRUE(gameLine.empty());
  ASSERT_EQ(store.learned().positions(), 1u);
  EXPECT_EQ(chosen(store, K1).score, -205);

  // Record 1: a = -200, b = 500 gives 147, stored as 305. Record 0: a = 100,
  // b = 305 * 100 / 208 = 146 gives 122, stored as 253.
  store.clear();
  gameLine = {entry(K1, 1, 10, 208), entry(K2, 2, 10, -416), entry(K3, 3, 10, 1040)};
  store.putGameLineIntoLearningTable();
  ASSERT_EQ(store.learned().positions(), 2u);
  EXPECT_EQ(chosen(store, K1).score, 253);
  EXPECT_EQ(chosen(store, K2).score, 305);
  EXPECT_FALSE(stored(store, K3));
}

TEST_F(ExperienceTest, ExpValueIsTheStoredScoreOfAKnownMove) {
  store.insertIntoOrUpdateLearningTable(entry(K1, 1, 10, 77));
  EXPECT_EQ(store.makeExpValue(entry(K1, 1, 3, -5)), 77);
  EXPECT_EQ(store.makeExpValue(entry(K1, 2, 3, -5)), -5);
  EXPECT_EQ(store.makeExpValue(entry(K2, 1, 3, -5)), -5);
}

// The unique name is fixed at a process's first write; each child process
// below starts without one, as a new engine process would.
TEST_F(ExperienceTest, ConcurrentNamesAreFixedPerProcessAndDifferBetweenProcesses) {
  EXPECT_EQ(store.learning_file_names(),
            std::make_pair(path("experience.bin"), path("experience_new")));

  store.set_concurrent(true);
  auto child_names = [&]() {
      int fds[2];
      EXPECT_EQ(pipe(fds), 0);
      pid_t pid = fork();
      if (pid == 0)
      {
          auto first = store.learning_file_names();
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
          auto second = store.learning_file_names();
          std::string text = first == second ? first.first + "\n" + first.second : "changed";
          ssize_t unused = write(fds[1], text.data(), text.size());
          (void)unused;
          _exit(0);
      }
      close(fds[1]);
      std::string text;
      char buf[512];
      for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0; )
          text.append(buf, size_t(n));
      close(fds[0]);
      waitpid(pid, nullptr, 0);
      return text;
  };

  std::string a = child_names();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  std::string b = child_names();

  ASSERT_NE(a, "changed");
  ASSERT_NE(b, "changed");
  EXPECT_NE(a, b);
  for (const std::string& names : {a, b})
  {
      size_t nl = names.find('\n');
      std::string target = names.substr(0, nl), temp = names.substr(nl + 1);
      std::string hex = target.substr(path("experience-").size());
      hex = hex.substr(0, hex.size() - 4);
      EXPECT_EQ(target, path("experience-" + hex + ".bin"));
      EXPECT_EQ(temp, path("experience_new-" + hex));
      EXPECT_FALSE(hex.empty());
      EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
}

// A writer killed at any moment leaves the complete old file or the complete
// new one, never a truncated or missing file.
TEST_F(ExperienceTest, KilledWriterLeavesTheOldOrTheNewFile) {
  fill_table(store, 3000, 7);
  store.writeLearningFile();
  const std::string oldBytes = read_bytes(path("experience.bin"));

  fill_table(store, 6000, 11); // the new table: the old positions and more
  const std::string newBytes = table_bytes(store);
  ASSERT_GT(newBytes.size(), oldBytes.size());
  const auto oldRecords = sorted_records(oldBytes), newRecords = sorted_records(newBytes);

  auto start_writer = [&] {
      pid_t pid = fork();
      if (pid == 0)
      {
          store.writeLearningFile();
          _exit(0);
      }
      return pid;
  };

  // The delays span a whole write, measured once
  auto t0 = std::chrono::steady_clock::now();
  waitpid(start_writer(), nullptr, 0);
  const auto lifetime = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - t0).count();

  std::mt19937 rng(12345);
  std::uniform_int_distribution<long> delay(0, lifetime * 3 / 2 + 50);
  int oldSeen = 0, newSeen = 0, midWrite = 0;

  for (int i = 0; i < 200; ++i)
  {
      write_bytes(path("experience.bin"), oldBytes);
      for (const std::string& temp : files_starting("experience_new"))
          fs::remove(path(temp));

      pid_t pid = start_writer();
      std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);

      // The writer merges the file it finds under its own records, so the
      // new file holds the same records, possibly in another order
      const auto now = sorted_records(read_bytes(path("experience.bin")));
      ASSERT_TRUE(now == oldRecords || now == newRecords) << "kill " << i << ": " << now.size() << " records";
      (now == oldRecords ? oldSeen : newSeen) += 1;
      midWrite += !files_starting("experience_new").empty();
  }

  std::cout << "old file " << oldSeen << ", new file " << newSeen
            << ", killed during the write " << midWrite << std::endl;
  EXPECT_GT(midWrite, 0); // the kills did land inside writes
}

// A write that fails (here the file size limit, as on a full disk) keeps the
// old file, removes the partial one and says so.
TEST_F(ExperienceTest, FailedWriteKeepsTheOldFileAndReports) {
  fill_table(store, 10, 3);
  store.writeLearningFile();
  const std::string oldBytes = read_bytes(path("experience.bin"));
  fill_table(store, 2000, 5);

  const std::string outPath = path("out.txt");
  pid_t pid = fork();
  if (pid == 0)
  {
      int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
      store.writeLearningFile();
      std::cout.flush();
      _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));

  EXPECT_EQ(read_bytes(path("experience.bin")), oldBytes);
  EXPECT_TRUE(files_starting("experience_new").empty());
  const std::string out = read_bytes(outPath);
  EXPECT_NE(out.find("info string The experience file " + path("experience.bin") + " could not be written (write: "),
            std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// A left-over temporary file is merged at start-up, and the merged table is
// written. Killed before any of its writes, after each, or before its
// rename, the writer leaves every record of the two files on disk, and the
// next start-up gathers them all into "experience.bin".
TEST_F(ExperienceTest, KilledStartUpMergeLosesNoRecord) {
  fill_table(store, 3000, 21);
  const std::string mainBytes = table_bytes(store);
  store.clear();
  fill_table(store, 20000, 22); // about 26,000 records: seven writes
  const std::string leftBytes = table_bytes(store);
  store.clear();

  std::vector<std::tuple<Key, int, int, int, int>> all = sorted_records(mainBytes + leftBytes);
  auto on_disk = [&] {
      std::string bytes;
      for (const std::string& name : files_starting("experience"))
          bytes += read_bytes(path(name));
      auto r = sorted_records(bytes);
      r.erase(std::unique(r.begin(), r.end()), r.end());
      return r;
  };

  bool completed = false;
  for (int killAt = 1; !completed; ++killAt)
  {
      SCOPED_TRACE("killed at file change " + std::to_string(killAt));
      for (const std::string& name : files_starting("experience"))
          fs::remove(path(name));
      write_bytes(path("experience.bin"), mainBytes);
      write_bytes(path("experience_new.bin"), leftBytes);

      pid_t pid = fork();
      if (pid == 0)
      {
          int changes = 0;
          store.beforeFileChange = [&] { if (++changes == killAt) raise(SIGKILL); };
          ::testing::internal::CaptureStdout(); // the fragment of a killed write is reported
          store.initLearning();
          _exit(0);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      completed = WIFEXITED(status);

      std::vector<std::tuple<Key, int, int, int, int>> kept = on_disk();
      ASSERT_TRUE(std::includes(kept.begin(), kept.end(), all.begin(), all.end()))
          << kept.size() << " distinct records on disk of " << all.size();

      ExperienceStore next;
      next.set_mode(LearningMode::Standard);
      ::testing::internal::CaptureStdout();
      next.initLearning();
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(files_starting("experience"), std::vector<std::string>{"experience.bin"});
      EXPECT_EQ(sorted_records(read_bytes(path("experience.bin"))), all);
      ASSERT_LT(killAt, 100);
  }
}

// Many positions, some of whose keys share their home slot (keys that
// differ in low bits only): every one is found with its moves after the table has grown many
// times, no stored key is ever filtered out, and absent keys are not found.
TEST(LearningTableTest, GrowsWithoutLosingPositions) {
  LearningTable t;
  PRNG rng(99);
  std::vector<Key> keys;
  for (int i = 0; i < 60000; ++i)
      keys.push_back(i % 4 != 1 ? rng.rand<Key>() | 1 : keys.back() ^ 6);
  for (size_t i = 0; i < keys.size(); ++i)
      for (int m = 0; m <= int(i % 3); ++m)
          ASSERT_TRUE(t.merge({keys[i], 5 + m, int(i % 1000), 100 + m, 100}, false));

  ASSERT_EQ(t.positions(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
  {
      LearnedPosition p{};
      ASSERT_TRUE(t.maybe_contains(keys[i])) << i;
      ASSERT_TRUE(t.find(keys[i], p)) << i;
      EXPECT_EQ(p.knownMoves, int(i % 3) + 1);
      EXPECT_EQ(p.chosen.move, 100 + int(i % 3)); // the deepest
      int32_t score = 0;
      EXPECT_TRUE(t.score_of(keys[i], 100, score));
      EXPECT_EQ(score, int(i % 1000));
  }

  size_t seen = 0;
  Key last = 0;
  int lastMove = 0;
  t.for_each([&](const LearningFileEntry& e) {
      // The moves of a position come together, in order of recording
      if (e.positionKey == last)
      {
          EXPECT_EQ(e.move, lastMove + 1);
      }
      last = e.positionKey, lastMove = e.move;
      ++seen;
  });
  EXPECT_EQ(seen, t.records());
  EXPECT_EQ(t.records(), size_t(20000 * (1 + 2 + 3)));

  LearnedPosition p{};
  EXPECT_FALSE(t.find(2, p));
  EXPECT_FALSE(t.find(0, p));
  EXPECT_FALSE(t.merge({0, 9, 9, 9, 100}, false)); // a key of 0 would end the file
}

// Two processes writing into one folder at the same moments, many times
// over: under the folder lock every write merges what the other stored, so
// the file ends with the positions of both.
TEST_F(ExperienceTest, ConcurrentWritersKeepEveryRecord) {
  constexpr int Writes = 40;
  auto writer = [&](uint64_t seed) {
      pid_t pid = fork();
      if (pid == 0)
      {
          PRNG rng(seed);
          for (int i = 0; i < Writes; ++i)
          {
              fill_table(store, 50, rng.rand<uint64_t>() | 1); // a game's worth and more
              store.writeLearningFile();
          }
          _exit(::testing::Test::HasFailure() ? 1 : 0);
      }
      return pid;
  };
  // What each writer stores, computed the same way in this process
  std::string expected;
  for (uint64_t seed : {5, 6})
  {
      ExperienceStore alone;
      alone.set_mode(LearningMode::Standard);
      PRNG rng(seed);
      for (int i = 0; i < Writes; ++i)
          fill_table(alone, 50, rng.rand<uint64_t>() | 1);
      expected += table_bytes(alone);
  }

  pid_t a = writer(5), b = writer(6);
  int statusA = 0, statusB = 0;
  waitpid(a, &statusA, 0);
  waitpid(b, &statusB, 0);
  ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0);
  ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);

  EXPECT_EQ(sorted_records(read_bytes(path("experience.bin"))), sorted_records(expected));
  EXPECT_EQ(files_starting("experience"), std::vector<std::string>{"experience.bin"});
}
