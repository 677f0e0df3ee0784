// The developer tools as a user runs them: usage on --help, unknown options
// refused, and pgn2data on the match runner's games and on broken files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine_process.h"

namespace {

struct ToolRun { int status; std::string out, err; };

// Runs a tool built next to the engine in the directory `cwd`.
ToolRun run_tool(const std::string& tool, const std::string& args, const std::string& cwd) {
  const std::string path = std::filesystem::path(ENGINE_PATH).parent_path() / tool;
  const std::string cmd = "cd '" + cwd + "' && '" + path + "' " + args + " >out.txt 2>err.txt";
  const int rc = std::system(cmd.c_str());
  return { WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(cwd + "/out.txt"), read_file(cwd + "/err.txt") };
}

const char* Tools[] = {
  "bookserver", "datagen", "eval_bench", "evalgen", "evaltables_bench", "nnue_bench", "nnue_gen",
  "nnue_train", "nnue_train_check", "perft_bench", "pgn2data", "tb_bench", "tt_bench", "match",
};

} // namespace

// Nothing is run or written: the usage comes out, or the option is refused.
TEST(Tools, HelpAndUnknownOptions) {
  for (const char* tool : Tools)
  {
      TempDir dir;
      ToolRun help = run_tool(tool, "--help", dir.path);
      EXPECT_EQ(help.status, 0) << tool;
      EXPECT_EQ(help.out.rfind(std::string("Usage: ") + tool + " ", 0), 0u) << tool << ": " << help.out;

      ToolRun bad = run_tool(tool, "--no-such-option 1", dir.path);
      EXPECT_EQ(bad.status, 2) << tool;
      EXPECT_EQ(bad.err.rfind("Unknown option --no-such-option\n", 0), 0u) << tool << ": " << bad.err;
      EXPECT_NE(bad.err.find("Usage: "), std::string::npos) << tool;

      // Only the two captured outputs are in the folder
      size_t files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path))
          files += entry.path().filename() != "out.txt" && entry.path().filename() != "err.txt";
      EXPECT_EQ(files, 0u) << tool;
  }
}

TEST(Tools, MalformedValuesAreRefused) {
  const struct { const char* tool; const char* args; } cases[] = {
    {"datagen", "--out x.bin --workers many"},
    {"datagen", "--out x.bin --nodes"},
    {"datagen", "--nodes 10"},
    {"nnue_train", "--data x.bin --out y.nnue --lr fast"},
    {"nnue_gen", "net.nnue seven"},
    {"tt_bench", "-5"},
    {"perft_bench", "fen startpos 3"},
    {"perft_bench", "file x.epd 3"},
    {"pgn2data", "games.pgn"},
    {"match", "--engine cmd=x --nodes 10"},
    {"match", "--engine cmd=x --engine cmd=y"},
    {"match", "--engine cmd=x --engine cmd=y --nodes 10 --games many"},
    {"match", "--engine cmd=x --engine cmd=y --tc 0+1 --nodes 0"},
    {"match", "--engine cmd=x colour=white --engine cmd=y --nodes 10"},
    {"match", "--engine name=x --engine cmd=y --nodes 10"},
    {"match", "--engine cmd=x --engine cmd=y --nodes 10 --sprt elo0=5 elo1=0"},
    {"match", "--engine cmd=x --engine cmd=y --nodes 10 --draw score=10"},
  };
  for (const auto& c : cases)
  {
      TempDir dir;
      ToolRun r = run_tool(c.tool, c.args, dir.path);
      EXPECT_EQ(r.status, 2) << c.tool << " " << c.args << ": " << r.err;
      EXPECT_NE(r.err.find("Usage: "), std::string::npos) << c.tool << " " << c.args;
  }
}

// The match runner's games, a file with a broken game and a missing file:
// the records of the readable games, the broken one named by file and line.
TEST(Tools, Pgn2dataWritesRecordsAndReportsBrokenGames) {
  TempDir dir;
  std::ofstream(dir.path + "/broken.pgn")
      << "[Event \"x\"]\n[Result \"1-0\"]\n\n1. e4 {+0.25/9 0.1s} e5 {-0.20/9 0.1s} 2. Kf3 1-0\n\n"
         "[Event \"y\"]\n[Result \"0-1\"]\n\n1. d4 {+0.20/9 0.1s} d5 {-0.10/9 0.1s} 0-1\n";
  const std::string fixture = std::string(TESTDATA_DIR) + "/pgn/match.pgn";

  ToolRun r = run_tool("pgn2data", "--out data.bin '" + fixture + "' broken.pgn", dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "broken.pgn:4: no legal move 'Kf3' in rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2"
                   ", game skipped\n");
  const std::string data = read_file(dir.path + "/data.bin");
  ASSERT_EQ(data.size() % 32, 0u);
  const size_t records = data.size() / 32;
  EXPECT_NE(r.out.find(std::to_string(records) + " positions written"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("5 games (1 skipped as unreadable"), std::string::npos) << r.out;
  EXPECT_GT(records, 40u);

  // The same games twice: every position is written once
  ToolRun twice = run_tool("pgn2data", "--out again.bin '" + fixture + "' '" + fixture + "' broken.pgn", dir.path);
  EXPECT_EQ(twice.status, 0);
  EXPECT_TRUE(read_file(dir.path + "/again.bin") == data);

  ToolRun missing = run_tool("pgn2data", "--out none.bin nowhere.pgn", dir.path);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "nowhere.pgn: cannot be read\n");
}

// evalgen writes the number of positions asked for, however its threads share
// them (each writes in blocks of 65,536), and a second run appends as many
TEST(Tools, EvalgenWritesExactlyThePositionsAskedFor) {
  TempDir dir;
  const std::string fixture = std::string(TESTDATA_DIR) + "/pgn/match.pgn";
  ASSERT_EQ(run_tool("pgn2data", "--out seeds.bin '" + fixture + "'", dir.path).status, 0);

  for (const size_t total : { 1000u, 2000u })
  {
      ToolRun r = run_tool("evalgen", "--seeds seeds.bin --out classical.bin --positions 1000 --threads 4", dir.path);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("done: 1000 positions"), std::string::npos) << r.out;
      EXPECT_EQ(std::filesystem::file_size(dir.path + "/classical.bin"), total * 32);
  }
}
