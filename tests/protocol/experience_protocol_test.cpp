// The experience files as a GUI session sees them: written next to the
// executable by a game's searches, read back by the next process.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine_process.h"

namespace fs = std::filesystem;

namespace {

const std::string AfterE4 = "position startpos moves e2e4";
const std::string AfterNf3 = "position startpos moves e2e4 e7e5 g1f3";
const std::string QueenMates = "position fen 7k/8/5K2/8/8/8/8/Q7 w - - 0 1";

// A copy of the engine in a directory of its own, since the files live
// next to the executable; it runs from another directory, which stays empty.
struct EngineCopy {
  EngineCopy() { fs::copy_file(ENGINE_PATH, dir.path + "/ostrevan"); }

  std::string file(const std::string& name) const { return dir.path + "/" + name; }
  bool has(const std::string& name) const { return fs::exists(file(name)); }

  // The files besides the engine itself
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& f : fs::directory_iterator(dir.path))
        if (f.path().filename() != "ostrevan")
            names.insert(f.path().filename().string());
    return names;
  }

  std::unique_ptr<EngineProcess> start() const {
    return std::make_unique<EngineProcess>(std::vector<std::string>{}, workDir.path, dir.path + "/ostrevan");
  }

  TempDir dir, workDir;
};

struct Record {
  uint64_t key;
  int32_t depth, score, move, rating;
  auto fields() const { return std::tie(key, depth, score, move, rating); }
  bool operator<(const Record& r) const { return fields() < r.fields(); }
  bool operator==(const Record& r) const { return fields() == r.fields(); }
};

uint64_t le(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
      v |= uint64_t(uint8_t(s[at + i])) << (8 * i);
  return v;
}

std::vector<Record> records_of(const std::string& bytes) {
  std::vector<Record> r;
  for (size_t at = 0; at + 24 <= bytes.size(); at += 24)
      r.push_back({le(bytes, at, 8), int32_t(le(bytes, at + 8, 4)), int32_t(le(bytes, at + 12, 4)),
                   int32_t(le(bytes, at + 16, 4)), int32_t(le(bytes, at + 20, 4))});
  return r;
}

std::string bytes_of(const std::vector<Record>& records) {
  std::string s;
  for (const Record& r : records)
  {
      for (int i = 0; i < 8; ++i)
          s += char(r.key >> (8 * i));
      for (uint32_t v : {uint32_t(r.depth), uint32_t(r.score), uint32_t(r.move), uint32_t(r.rating)})
          for (int i = 0; i < 4; ++i)
              s += char(v >> (8 * i));
  }
  return s;
}

void write_records(const std::string& path, const std::vector<Record>& records) {
  std::ofstream(path, std::ios::binary) << bytes_of(records);
}

// A plain move in the file's encoding: from square in bits 6..11, to square in 0..5
int32_t move_code(const std::string& uci) {
  auto sq = [&](size_t i) { return (uci[i] - 'a') + 8 * (uci[i + 1] - '1'); };
  return (sq(0) << 6) | sq(2);
}

struct SearchResult { std::string bestmove; long long nodes = -1; };

SearchResult search(EngineProcess& e, const std::string& position, const std::string& go) {
  e.send(position);
  e.send(go);
  std::vector<std::string> seen;
  std::string last = e.wait_for("bestmove", &seen);
  SearchResult r;
  std::istringstream bm(last);
  bm >> r.bestmove >> r.bestmove;
  for (const std::string& line : seen)
  {
      size_t at = line.find(" nodes ");
      if (line.rfind("info depth", 0) == 0 && at != std::string::npos)
          r.nodes = std::stoll(line.substr(at + 7));
  }
  return r;
}

} // namespace

TEST(ExperienceProtocol, GameSearchesAreWrittenAndFoundByTheNextProcess) {
  EngineCopy eng;
  SearchResult first, second;
  {
      auto e = eng.start();
      e->send("setoption name Persisted learning value Standard");
      e->send("ucinewgame");
      first = search(*e, AfterE4, "go depth 8");
      second = search(*e, AfterNf3, "go depth 8");
      search(*e, AfterNf3 + " b8c6", "go depth 3"); // too shallow to be recorded
      e->sync();
      EXPECT_FALSE(eng.has("experience.bin")); // undecided: written when the game ends
      e->send("quit");
      EXPECT_EQ(e->wait_exit(), 0);
  }
  const std::string learned = read_file(eng.file("experience.bin"));
  ASSERT_EQ(learned.size(), 48u);
  std::set<std::tuple<int, int, int>> found;
  for (const Record& r : records_of(learned))
  {
      EXPECT_NE(r.key, 0u);
      found.insert({r.depth, r.move, r.rating});
  }
  EXPECT_EQ(found, (std::set<std::tuple<int, int, int>>{{8, move_code(first.bestmove), 100},
                                                       {8, move_code(second.bestmove), 100}}));
  EXPECT_EQ(eng.files(), std::set<std::string>{"experience.bin"});
  EXPECT_TRUE(fs::is_empty(eng.workDir.path));

  // From the start position the position after e2e4 lies in the tree: a
  // process that reads the file searches differently from one that does not.
  auto nodes_from_start = [](EngineCopy& where, const char* mode) {
      auto e = where.start();
      e->send(std::string("setoption name Persisted learning value ") + mode);
      long long n = search(*e, "position startpos", "go depth 8").nodes;
      e->send("quit");
      EXPECT_EQ(e->wait_exit(), 0);
      return n;
  };
  EngineCopy empty;
  const long long withoutFile = nodes_from_start(eng, "Off");
  EXPECT_EQ(read_file(eng.file("experience.bin")), learned); // Off neither reads nor writes
  const long long withFile = nodes_from_start(eng, "Standard");
  const long long emptyStore = nodes_from_start(empty, "Standard");

  EXPECT_GT(withoutFile, 0);
  EXPECT_NE(withFile, withoutFile);
  EXPECT_EQ(emptyStore, withoutFile); // probing an empty store changes nothing
}

TEST(ExperienceProtocol, ReadOnlyAndOffWriteNothing) {
  const std::vector<Record> old = {{0x1234567890ABCDEFULL, 9, 30, move_code("e2e4"), 100}};

  for (const char* mode : {"read only", "off during the game"})
  {
      SCOPED_TRACE(mode);
      EngineCopy eng;
      write_records(eng.file("experience.bin"), old);
      auto e = eng.start();
      e->send("setoption name Persisted learning value Standard");
      if (std::string(mode) == "read only")
          e->send("setoption name Read only learning value true");
      e->send("ucinewgame");
      search(*e, AfterE4, "go depth 6");
      if (std::string(mode) != "read only")
          e->send("setoption name Persisted learning value Off");
      search(*e, AfterNf3, "go depth 6");
      search(*e, QueenMates, "go depth 6"); // decided: would be written at once
      e->send("ucinewgame");
      e->send("quit");
      EXPECT_EQ(e->wait_exit(), 0);
      EXPECT_EQ(read_file(eng.file("experience.bin")), bytes_of(old));
      EXPECT_EQ(eng.files(), std::set<std::string>{"experience.bin"});
  }
}

TEST(ExperienceProtocol, DecidedGameIsWrittenAtOnce) {
  EngineCopy eng;
  auto e = eng.start();
  e->send("setoption name Persisted learning value Standard");
  search(*e, QueenMates, "go depth 6");
  search(*e, QueenMates, "go depth 1"); // starts only after the previous search's flush
  const auto records = records_of(read_file(eng.file("experience.bin")));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].depth, 6);
  EXPECT_GT(records[0].score, 1872);
  e->kill_now();
}

TEST(ExperienceProtocol, LeftOverAndNumberedFilesAreMergedAndDeleted) {
  EngineCopy eng;
  const Record a{11, 5, 1, 101, 100}, b{12, 5, 2, 102, 100}, c{13, 5, 3, 103, 100},
               d{14, 5, 4, 104, 100}, f{15, 5, 5, 105, 100}, gap{16, 5, 6, 106, 100};
  write_records(eng.file("experience.bin"), {a});
  write_records(eng.file("experience_new.bin"), {b});
  write_records(eng.file("experience0.bin"), {c, d});
  write_records(eng.file("experience1.bin"), {f});
  write_records(eng.file("experience3.bin"), {gap}); // after the missing 2: not read

  auto e = eng.start();
  e->send("setoption name Persisted learning value Standard");
  e->sync();

  EXPECT_EQ(eng.files(), (std::set<std::string>{"experience.bin", "experience3.bin"}));
  auto merged = records_of(read_file(eng.file("experience.bin")));
  EXPECT_EQ(std::set<Record>(merged.begin(), merged.end()), (std::set<Record>{a, b, c, d, f}));
  EXPECT_EQ(merged.size(), 5u);
  e->send("quit");
  EXPECT_EQ(e->wait_exit(), 0);
}

// Two engines started from one folder without "Concurrent Experience", as in
// a tournament: both write at the end of every game, at the same moment, and
// neither drops what the other stored.
TEST(ExperienceProtocol, TwoProcessesInOneFolderKeepEachOthersRecords) {
  EngineCopy eng;
  auto a = eng.start(), b = eng.start();
  for (EngineProcess* e : {a.get(), b.get()})
  {
      e->send("setoption name Persisted learning value Standard");
      e->sync();
  }

  // Six different positions, each searched deep enough to be recorded
  const char* openingsA[] = {"e2e4", "d2d4", "c2c4"};
  const char* openingsB[] = {"g1f3", "b2b3", "f2f4"};
  for (int game = 0; game < 3; ++game)
  {
      search(*a, std::string("position startpos moves ") + openingsA[game], "go depth 5");
      search(*b, std::string("position startpos moves ") + openingsB[game], "go depth 5");
      a->send("ucinewgame");
      b->send("ucinewgame");
      a->sync();
      b->sync();
  }
  for (EngineProcess* e : {a.get(), b.get()})
  {
      e->send("quit");
      EXPECT_EQ(e->wait_exit(), 0);
  }

  const auto records = records_of(read_file(eng.file("experience.bin")));
  std::set<uint64_t> keys;
  for (const Record& r : records)
      keys.insert(r.key);
  EXPECT_EQ(records.size(), 6u);
  EXPECT_EQ(keys.size(), 6u);
  EXPECT_EQ(eng.files(), std::set<std::string>{"experience.bin"});
}

// Found through PATH, the engine has no folder in its command name; the
// file still goes next to the executable, not into the working directory.
TEST(ExperienceProtocol, StartedThroughPathWritesNextToTheExecutable) {
  EngineCopy eng;
  EngineProcess e({"-c", "PATH='" + eng.dir.path + "':\"$PATH\" exec ostrevan"}, eng.workDir.path, "/bin/sh");
  e.send("setoption name Persisted learning value Standard");
  search(e, AfterE4, "go depth 6");
  e.send("quit");
  EXPECT_EQ(e.wait_exit(), 0);

  EXPECT_EQ(records_of(read_file(eng.file("experience.bin"))).size(), 1u);
  EXPECT_TRUE(fs::is_empty(eng.workDir.path));
}

// A large store loads in the background: "isready" is answered before the
// load ends, a search meanwhile runs, and what it records joins the loaded
// records, all of which are written back at the end.
TEST(ExperienceProtocol, LargeStoreLoadsWhileTheEngineAnswers) {
  EngineCopy eng;
  std::vector<Record> big;
  uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < 720000; ++i) // 16.5 MB
  {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      big.push_back({x | 1, 5 + i % 20, i % 600 - 300, 100 + i % 3, 100});
  }
  write_records(eng.file("experience.bin"), big);

  auto e = eng.start();
  e->send("setoption name Persisted learning value Standard");
  std::vector<std::string> lines;
  e->send("isready");
  e->wait_for("readyok", &lines);
  auto said = [&](const std::string& text) {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(said("info string Loading the experience store (16 MB) in the background"));
  EXPECT_FALSE(said("Experience store loaded")) << "readyok only after the load";

  e->send(AfterE4);
  e->send("go depth 6");
  e->wait_for("bestmove", &lines);
  if (!said("info string Experience store loaded: 720000 positions, 720000 records"))
      e->wait_for("info string Experience store loaded: 720000 positions, 720000 records");
  e->send("quit");
  EXPECT_EQ(e->wait_exit(), 0);

  const auto written = records_of(read_file(eng.file("experience.bin")));
  EXPECT_EQ(written.size(), big.size() + 1);
  const std::set<Record> all(written.begin(), written.end()), loaded(big.begin(), big.end());
  EXPECT_TRUE(std::includes(all.begin(), all.end(), loaded.begin(), loaded.end()));
  EXPECT_EQ(eng.files(), std::set<std::string>{"experience.bin"});
}

// The start-up merge of a left-over temporary file, killed at each of its
// writes of an experience file in turn and before its rename (strace injects
// the signal): every record of the two files stays on disk, and the run that
// is not killed leaves them all in experience.bin alone.
TEST(ExperienceProtocol, StartUpMergeKilledAtAnyWriteLosesNoRecord) {
  if (std::system("strace -f -o /dev/null true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "strace cannot trace here";

  std::vector<Record> mainFile, leftOver;
  uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 21000; ++i)
  {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      for (int m = 0; m <= i % 3; ++m)
          (i < 1000 ? mainFile : leftOver).push_back({x | 1, 5 + m, i % 500, 100 + m, 100});
  }
  std::set<Record> all(mainFile.begin(), mainFile.end());
  all.insert(leftOver.begin(), leftOver.end());

  EngineCopy eng;
  TempDir traceDir;
  const std::string trace = traceDir.path + "/trace.txt";

  // Runs the start-up merge under strace with the given options and returns
  // the exit status. Leak checks cannot run under a tracer.
  auto run = [&](const std::string& straceOptions) {
      for (const std::string& name : eng.files())
          fs::remove(eng.file(name));
      write_records(eng.file("experience.bin"), mainFile);
      write_records(eng.file("experience_new.bin"), leftOver);
      EngineProcess e({"-c", "ASAN_OPTIONS=detect_leaks=0 exec strace -f " + straceOptions + " '"
                             + eng.file("ostrevan") + "' setoption name Persisted learning value Standard"},
                      eng.workDir.path, "/bin/sh");
      return e.wait_exit();
  };

  // The numbers of the writes that go to experience files, among all the
  // writes of the process (the others go to the output or the sanitizers'
  // own pipes)
  ASSERT_EQ(run("-y -o '" + trace + "' -e trace=write"), 0);
  std::vector<std::string> kills;
  int n = 0;
  for (const std::string& line : split_lines(read_file(trace)))
      if (line.find(" write(") != std::string::npos && ++n)
          if (line.find("/experience") != std::string::npos)
              kills.push_back("-e inject=write:signal=KILL:when=" + std::to_string(n));
  ASSERT_GE(kills.size(), 5u) << "the merged file takes several writes";
  kills.push_back("-e inject=rename:signal=KILL");

  for (const std::string& kill : kills)
  {
      SCOPED_TRACE(kill);
      EXPECT_NE(run("-o /dev/null -e trace=write,rename " + kill), 0);

      std::set<Record> kept;
      for (const std::string& name : eng.files())
          for (const Record& r : records_of(read_file(eng.file(name))))
              kept.insert(r);
      ASSERT_TRUE(std::includes(kept.begin(), kept.end(), all.begin(), all.end()))
          << kept.size() << " distinct records on disk of " << all.size();
  }

  ASSERT_EQ(run("-o /dev/null -e trace=write"), 0);
  EXPECT_EQ(eng.files(), std::set<std::string>{"experience.bin"});
  auto merged = records_of(read_file(eng.file("experience.bin")));
  EXPECT_EQ(std::set<Record>(merged.begin(), merged.end()), all);
  EXPECT_EQ(merged.size(), all.size());
}
