#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "misc.h"
#include "tt.h"
#include "ucioption.h"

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

// Every test works on an empty table in a directory of its own, which plays
// the part of the executable's directory.
struct ExperienceTest : ::testing::Test {
  void SetUp() override {
    savedFolder = Utility::myFolder;
    dir = ::testing::TempDir() + "ostrevan_experience_" + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    Utility::myFolder = dir;
    globalLearningHT.clear();
    gameLine.clear();
    usePersistedLearning = LearningMode::Standard;
  }
  void TearDown() override {
    globalLearningHT.clear();
    gameLine.clear();
    usePersistedLearning = LearningMode::Off;
    Options["Concurrent Experience"] = std::string("false");
    Utility::myFolder = savedFolder;
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  std::string savedFolder, dir;
};

// Fills the table with positions of one, two or three known moves
void fill_table(int positions, uint64_t seed) {
  PRNG rng(seed);
  for (int i = 0; i < positions; ++i)
  {
      Key k = rng.rand<Key>() | 1;
      for (int m = 0; m <= i % 3; ++m)
          insertIntoOrUpdateLearningTable(entry(k, 100 + m, 5 + i % 20, int(rng.rand<uint16_t>()) - 32768));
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
      globalLearningHT.clear();
      usePersistedLearning = c.mode;
      for (const LearningFileEntry& r : c.records)
          insertIntoOrUpdateLearningTable(r);

      ASSERT_EQ(globalLearningHT.size(), 1u);
      const NodeInfo* n = probe_learning(K1);
      ASSERT_NE(n, nullptr);
      ASSERT_EQ(n->knownMoves.size(), c.known.size());
      for (size_t i = 0; i < c.known.size(); ++i)
          EXPECT_TRUE(same_move(n->knownMoves[i], c.known[i].move, c.known[i].depth,
                                c.known[i].score, c.known[i].rating)) << "known move " << i;
      EXPECT_TRUE(same_move(n->chosen, c.chosen.move, c.chosen.depth, c.chosen.score, c.chosen.rating));
  }
}

TEST_F(ExperienceTest, OnePositionWithThreeMovesIsA72ByteFileThatLoadsBack) {
  insertIntoOrUpdateLearningTable(entry(K1, 11, 8, 30));
  insertIntoOrUpdateLearningTable(entry(K1, 12, 9, -20));
  insertIntoOrUpdateLearningTable(entry(K1, 13, 7, 90));
  writeLearningFile();

  EXPECT_EQ(read_bytes(path("experience.bin")),
            bytes_of({entry(K1, 11, 8, 30), entry(K1, 12, 9, -20), entry(K1, 13, 7, 90)}));
  EXPECT_FALSE(fs::exists(path("experience_new.bin")));

  // The chosen move is rebuilt by the merge on loading
  globalLearningHT.clear();
  ASSERT_TRUE(loadExperienceFile("experience.bin", false));
  const NodeInfo* n = probe_learning(K1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->knownMoves.size(), 3u);
  EXPECT_TRUE(same_move(n->chosen, 12, 9, -20, 100));
}

TEST_F(ExperienceTest, ZeroKeyEndsTheFileAndAFragmentIsIgnoredOnce) {
  write_bytes(path("zero.bin"), bytes_of({entry(K1, 1, 5, 1), entry(0, 2, 5, 2), entry(K2, 3, 5, 3)}));
  write_bytes(path("fragment.bin"), bytes_of({entry(K2, 1, 5, 1), entry(K3, 2, 5, 2)}) + std::string(10, '\x7F'));

  ASSERT_TRUE(loadExperienceFile("zero.bin", false));
  EXPECT_EQ(globalLearningHT.size(), 1u);
  EXPECT_NE(probe_learning(K1), nullptr);

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(loadExperienceFile("fragment.bin", false));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(globalLearningHT.size(), 3u);
  EXPECT_NE(probe_learning(K3), nullptr);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("info string Ignored the last 10 bytes"), std::string::npos) << out;

  EXPECT_FALSE(loadExperienceFile("missing.bin", false));
}

TEST_F(ExperienceTest, StartUpMergesLeftOverAndNumberedFilesIntoOneFile) {
  write_bytes(path("experience.bin"), bytes_of({entry(K1, 1, 5, 1)}));
  write_bytes(path("experience_new.bin"), bytes_of({entry(K1, 2, 6, 2)}));
  write_bytes(path("experience0.bin"), bytes_of({entry(K2, 3, 5, 3)}));
  write_bytes(path("experience1.bin"), bytes_of({entry(K3, 4, 5, 4)}));
  write_bytes(path("experience3.bin"), bytes_of({entry(K3, 5, 9, 5)})); // after the gap: not read

  initLearning();

  for (const char* gone : {"experience_new.bin", "experience0.bin", "experience1.bin"})
      EXPECT_FALSE(fs::exists(path(gone))) << gone;
  EXPECT_TRUE(fs::exists(path("experience3.bin")));
  EXPECT_EQ(fs::file_size(path("experience.bin")), 4 * LearningRecordSize);

  ASSERT_EQ(globalLearningHT.size(), 3u);
  EXPECT_EQ(probe_learning(K1)->knownMoves.size(), 2u);
  EXPECT_EQ(probe_learning(K1)->chosen.move, 2);
  EXPECT_EQ(probe_learning(K3)->knownMoves.size(), 1u);
}

// Scores are blended in centipawns from the end of the game backwards:
// truncate(a / 2 + b * 0.99 / 2) * 208 / 100, b being the next record's
// already blended score; the last record only serves as a successor.
TEST_F(ExperienceTest, SelfModeGameLineBlendsBackwards) {
  usePersistedLearning = LearningMode::Self;

  gameLine = {entry(K1, 1, 10, 208)};
  putGameLineIntoLearningTable();
  EXPECT_EQ(gameLine.size(), 1u);
  EXPECT_TRUE(globalLearningHT.empty());

  // a = -100, b = -100: -99.5 truncates to -99, and -99 * 208 / 100 = -205
  gameLine = {entry(K1, 1, 10, -208), entry(K2, 2, 10, -208)};
  putGameLineIntoLearningTable();
  EXPECT_TRUE(gameLine.empty());
  ASSERT_EQ(globalLearningHT.size(), 1u);
  EXPECT_EQ(probe_learning(K1)->chosen.score, -205);

  // Record 1: a = -200, b = 500 gives 147, stored as 305. Record 0: a = 100,
  // b = 305 * 100 / 208 = 146 gives 122, stored as 253.
  globalLearningHT.clear();
  gameLine = {entry(K1, 1, 10, 208), entry(K2, 2, 10, -416), entry(K3, 3, 10, 1040)};
  putGameLineIntoLearningTable();
  ASSERT_EQ(globalLearningHT.size(), 2u);
  EXPECT_EQ(probe_learning(K1)->chosen.score, 253);
  EXPECT_EQ(probe_learning(K2)->chosen.score, 305);
  EXPECT_EQ(probe_learning(K3), nullptr);
}

TEST_F(ExperienceTest, ExpValueIsTheStoredScoreOfAKnownMove) {
  insertIntoOrUpdateLearningTable(entry(K1, 1, 10, 77));
  EXPECT_EQ(makeExpValue(entry(K1, 1, 3, -5)), 77);
  EXPECT_EQ(makeExpValue(entry(K1, 2, 3, -5)), -5);
  EXPECT_EQ(makeExpValue(entry(K2, 1, 3, -5)), -5);
}

// The unique name is fixed at a process's first write; each child process
// below starts without one, as a new engine process would.
TEST_F(ExperienceTest, ConcurrentNamesAreFixedPerProcessAndDifferBetweenProcesses) {
  EXPECT_EQ(learning_file_names(),
            std::make_pair(path("experience.bin"), path("experience_new.bin")));

  Options["Concurrent Experience"] = std::string("true");
  auto child_names = [&]() {
      int fds[2];
      EXPECT_EQ(pipe(fds), 0);
      pid_t pid = fork();
      if (pid == 0)
      {
          auto first = learning_file_names();
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
          auto second = learning_file_names();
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
      EXPECT_EQ(temp, path("experience_new-" + hex + ".bin"));
      EXPECT_FALSE(hex.empty());
      EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
}

// A writer killed at any moment leaves the complete old file or the complete
// new one, never a truncated or missing file.
TEST_F(ExperienceTest, KilledWriterLeavesTheOldOrTheNewFile) {
  fill_table(3000, 7);
  writeLearningFile();
  const std::string oldBytes = read_bytes(path("experience.bin"));

  fill_table(6000, 11); // the new table: the old positions and more
  ASSERT_TRUE([&] { std::string e; return write_learning_table(globalLearningHT, path("new.bin"), path("tmp.bin"), e); }());
  const std::string newBytes = read_bytes(path("new.bin"));
  ASSERT_GT(newBytes.size(), oldBytes.size());

  auto start_writer = [] {
      pid_t pid = fork();
      if (pid == 0)
      {
          writeLearningFile();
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
      fs::remove(path("experience_new.bin"));

      pid_t pid = start_writer();
      std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);

      const std::string now = read_bytes(path("experience.bin"));
      ASSERT_TRUE(now == oldBytes || now == newBytes) << "kill " << i << ": " << now.size() << " bytes";
      (now == oldBytes ? oldSeen : newSeen) += 1;
      midWrite += fs::exists(path("experience_new.bin"));
  }

  std::cout << "old file " << oldSeen << ", new file " << newSeen
            << ", killed during the write " << midWrite << std::endl;
  EXPECT_GT(midWrite, 0); // the kills did land inside writes
}

// A write that fails (here the file size limit, as on a full disk) keeps the
// old file, removes the partial one and says so.
TEST_F(ExperienceTest, FailedWriteKeepsTheOldFileAndReports) {
  fill_table(10, 3);
  writeLearningFile();
  const std::string oldBytes = read_bytes(path("experience.bin"));
  fill_table(2000, 5);

  const std::string outPath = path("out.txt");
  pid_t pid = fork();
  if (pid == 0)
  {
      int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{4096, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
      writeLearningFile();
      std::cout.flush();
      _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));

  EXPECT_EQ(read_bytes(path("experience.bin")), oldBytes);
  EXPECT_FALSE(fs::exists(path("experience_new.bin")));
  const std::string out = read_bytes(outPath);
  EXPECT_NE(out.find("info string The experience file " + path("experience.bin") + " could not be written (write: "),
            std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}
