// The data generator as a user runs it: its command line, the file it
// writes and continues, and the files it refuses to extend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/wait.h>

#include "engine_process.h"

namespace {

RunResult datagen(const std::string& args, const std::string& dir) {
  const std::string tool = std::filesystem::path(ENGINE_PATH).parent_path() / "datagen";
  const std::string cmd = "'" + tool + "' " + args + " >'" + dir + "/out.txt' 2>'" + dir + "/err.txt'";
  const int st = std::system(cmd.c_str());
  return { WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file(dir + "/out.txt"), read_file(dir + "/err.txt") };
}

// Number of distinct boards with side to move (the first 25 bytes of a record)
std::size_t distinct_positions(const std::string& data) {
  std::set<std::string> boards;
  for (std::size_t i = 0; i + 32 <= data.size(); i += 32)
      boards.insert(data.substr(i, 25));
  return boards.size();
}

} // namespace

TEST(Datagen, WritesDistinctPositionsAndContinuesTheFile) {
  TempDir dir;
  const std::string out = dir.path + "/data.bin";
  const std::string common = "--out '" + out + "' --workers 2 --nodes 200 --random-plies 4";

  RunResult first = datagen(common + " --positions 150", dir.path);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string before = read_file(out);
  ASSERT_EQ(before.size() % 32, 0u);
  EXPECT_GE(before.size() / 32, 150u);
  EXPECT_EQ(distinct_positions(before), before.size() / 32);
  EXPECT_NE(first.out.find("network"), std::string::npos) << first.out; // the network plays by default

  // The same command with a larger target appends, and repeats no position
  // of the first run although the new games start from the same seeds
  RunResult second = datagen(common + " --positions 300", dir.path);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find(std::to_string(before.size() / 32) + " positions already in"), std::string::npos)
      << second.out;
  const std::string after = read_file(out);
  ASSERT_EQ(after.size() % 32, 0u);
  EXPECT_GE(after.size() / 32, 300u);
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(distinct_positions(after), after.size() / 32);
  EXPECT_EQ(second.out.find(", 0 duplicates skipped"), std::string::npos) << second.out;
}

// Stopped by a signal, from a terminal or by a batch system's time limit,
// the run ends as its time limit would: whole records, the last report, 0
TEST(Datagen, StopsOnASignalAfterWholeGames) {
  const std::string tool = std::filesystem::path(ENGINE_PATH).parent_path() / "datagen";
  for (const char* signal : { "INT", "TERM" })
  {
      TempDir dir;
      const std::string out = dir.path + "/data.bin";
      // Job control keeps SIGINT reaching a job started in the background
      std::ofstream(dir.path + "/run.sh")
          << "set -m\n"
          << "'" << tool << "' --out '" << out << "' --workers 2 --nodes 2000 >'" << dir.path
          << "/out.txt' 2>'" << dir.path << "/err.txt' &\n"
          << "pid=$!\n"
          << "for i in $(seq 600); do [ -s '" << out << "' ] && break; sleep 0.05; done\n"
          << "kill -" << signal << " $pid\n"
          << "wait $pid\n";
      const int st = std::system(("bash '" + dir.path + "/run.sh'").c_str());
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << signal << ": " << st;
      EXPECT_NE(read_file(dir.path + "/out.txt").find("\ndone: "), std::string::npos)
          << signal << ": " << read_file(dir.path + "/out.txt");
      const std::string data = read_file(out);
      EXPECT_GT(data.size(), 0u) << signal;
      EXPECT_EQ(data.size() % 32, 0u) << signal;
  }
}

TEST(Datagen, RefusesBadSettings) {
  TempDir dir;
  const std::string out = "--out '" + dir.path + "/data.bin'";
  struct Case { std::string args; int status; std::string text; };
  const Case cases[] = {
      { out + " --workers 0", 2, "Usage: datagen" },
      { out + " --nnue yes", 2, "Usage: datagen" },
      { out + " --resign-plies -1", 2, "Usage: datagen" },
      { out + " --eval-file '" + dir.path + "/none.nnue'", 1, "Could not load the network" },
  };
  for (const Case& c : cases)
  {
      RunResult r = datagen(c.args, dir.path);
      EXPECT_EQ(r.status, c.status) << c.args;
      EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << c.args << "\n" << r.out << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/data.bin"));
}

TEST(Datagen, RefusesToExtendACutRecord) {
  TempDir dir;
  const std::string out = dir.path + "/data.bin";
  std::ofstream(out, std::ios::binary) << std::string(32 * 3 + 5, '\0');
  RunResult r = datagen("--out '" + out + "' --nnue 0 --nodes 100 --positions 10", dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("partial record"), std::string::npos) << r.err;
  EXPECT_EQ(std::filesystem::file_size(out), 32u * 3 + 5);
}
