// The network file as the interface sees it: where it is found, the check
// before evaluating, the option switches and export_net.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine_process.h"

namespace {

const std::string DefaultNet = "nn-8a08400ed089.nnue";
const std::string ErrorPrefix = "info string ERROR: ";

void generate(const std::string& path, int seed) {
  ASSERT_TRUE(generate_network(path, seed)) << path;
}

// Writes a network made from `seed` as `name` into the engine's directory
// and makes the engine load it.
void load_generated(EngineProcess& e, const TempDir& dir, const std::string& name, int seed) {
  generate(dir.path + "/" + name, seed);
  e.ask("setoption name EvalFile value " + name);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

} // namespace

TEST(NnueProtocol, ExportWritesTheLoadedFileBack) {
  TempDir dir;
  EngineProcess e({}, dir.path);
  load_generated(e, dir, "net-a.nnue", 1);
  auto out = e.ask("export_net copy.nnue");
  EXPECT_TRUE(contains(out, "Network saved successfully to copy.nnue.")) << out.size();
  EXPECT_TRUE(read_file(dir.path + "/copy.nnue") == read_file(dir.path + "/net-a.nnue"));

  // Without a name only the default network may be written
  out = e.ask("export_net");
  EXPECT_TRUE(contains(out, "Failed to export a net. A non-embedded net can only be saved if the filename is specified."));
  EXPECT_FALSE(exists(dir.path + "/" + DefaultNet));
  EXPECT_EQ(e.wait_exit(), 0);
}

// The built-in network is the first candidate for the default name: a file
// of that name in the working directory is not read, and export_net without
// a name writes the built-in network out as the file the build embedded.
TEST(NnueProtocol, DefaultNameLoadsTheEmbeddedNetwork) {
  TempDir dir;
  generate(dir.path + "/" + DefaultNet, 2);
  const std::string embedded = read_file(EMBEDDED_NETWORK_PATH);
  ASSERT_GT(embedded.size(), 1000000u);
  std::filesystem::create_directory(dir.path + "/out");

  EngineProcess e({}, dir.path);
  auto out = e.ask("export_net out/" + DefaultNet);
  EXPECT_TRUE(contains(out, "Network saved successfully to out/" + DefaultNet + "."));
  EXPECT_TRUE(read_file(dir.path + "/out/" + DefaultNet) == embedded);

  out = e.ask("export_net");
  EXPECT_TRUE(contains(out, "Network saved successfully to " + DefaultNet + "."));
  EXPECT_TRUE(read_file(dir.path + "/" + DefaultNet) == embedded);

  // Back to the default name after another network: the built-in one again
  load_generated(e, dir, "other.nnue", 3);
  e.ask("setoption name EvalFile value " + DefaultNet);
  e.ask("export_net again.nnue");
  EXPECT_TRUE(read_file(dir.path + "/again.nnue") == embedded);
  EXPECT_EQ(e.wait_exit(), 0);
}

// The last candidate directory is the executable's own.
TEST(NnueProtocol, NetworkNextToTheExecutableIsFound) {
  TempDir bin, work;
  std::filesystem::create_symlink(ENGINE_PATH, bin.path + "/engine");
  generate(bin.path + "/beside.nnue", 3);

  const std::string cmd = "cd '" + work.path + "' && printf 'setoption name EvalFile value beside.nnue\\nexport_net copy.nnue\\nquit\\n' | '"
                        + bin.path + "/engine' > out.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(read_file(work.path + "/out.txt").find("Network saved successfully to copy.nnue."), std::string::npos)
      << read_file(work.path + "/out.txt");
  EXPECT_TRUE(read_file(work.path + "/copy.nnue") == read_file(bin.path + "/beside.nnue"));
}

// A file that fails to load leaves the network in memory as it was.
TEST(NnueProtocol, DamagedFileKeepsTheLoadedNetwork) {
  TempDir dir;
  EngineProcess e({}, dir.path);
  load_generated(e, dir, "good.nnue", 4);
  std::ofstream(dir.path + "/bad.nnue") << "not a network";
  e.ask("setoption name EvalFile value bad.nnue");
  auto out = e.ask("export_net some.nnue");
  EXPECT_TRUE(contains(out, "Network saved successfully to some.nnue."));
  EXPECT_TRUE(read_file(dir.path + "/some.nnue") == read_file(dir.path + "/good.nnue"));

  // ... and a search goes on with it, saying which network it uses
  std::vector<std::string> seen;
  e.send("go depth 1");
  e.wait_for("bestmove", &seen);
  EXPECT_TRUE(contains(seen, "info string NNUE evaluation using good.nnue enabled"));
  EXPECT_EQ(e.wait_exit(), 0);
}

// Switching "Use NNUE" off and on keeps the network in memory: the file on
// disk is replaced in between, and the export still gives the first one.
TEST(NnueProtocol, UseNnueOffAndOnDoesNotReload) {
  TempDir dir;
  generate(dir.path + "/net.nnue", 4);
  const std::string first = read_file(dir.path + "/net.nnue");

  EngineProcess e({}, dir.path);
  e.ask("setoption name EvalFile value net.nnue");
  generate(dir.path + "/net.nnue", 5);
  e.ask("setoption name Use NNUE value false");
  e.ask("setoption name Use NNUE value true");
  e.ask("setoption name EvalFile value net.nnue");
  e.ask("export_net copy.nnue");
  EXPECT_TRUE(read_file(dir.path + "/copy.nnue") == first);

  // A different name loads the file afresh
  load_generated(e, dir, "other.nnue", 5);
  e.ask("export_net copy.nnue");
  EXPECT_TRUE(read_file(dir.path + "/copy.nnue") == read_file(dir.path + "/other.nnue"));
  EXPECT_EQ(e.wait_exit(), 0);
}

namespace {

const std::string ErrorLines[] = {
  "If the UCI option \"Use NNUE\" is set to true, network evaluation parameters compatible with the engine must be available.",
  "The option is set to true, but the network file ",
  "The UCI option EvalFile might need to specify the full path, including the directory name, to the network file.",
  "The default network " + DefaultNet + " is built into the engine: set EvalFile to that name to use it, and export_net writes it to a file.",
  "The engine goes on with the network it had.",
};

// The five error lines, in order and nothing between them, then the line of
// the network in use; `file` is the name the second line must give.
void expect_error_lines(const std::string& out, const std::string& file) {
  std::vector<std::string> lines = split_lines(out);
  auto first = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind(ErrorPrefix, 0) == 0; });
  ASSERT_GE(lines.end() - first, 5) << out;
  EXPECT_EQ(first[0], ErrorPrefix + ErrorLines[0]);
  EXPECT_EQ(first[1], ErrorPrefix + ErrorLines[1] + file + " was not loaded successfully.");
  EXPECT_EQ(first[2], ErrorPrefix + ErrorLines[2]);
  EXPECT_EQ(first[3], ErrorPrefix + ErrorLines[3]);
  EXPECT_EQ(first[4], ErrorPrefix + ErrorLines[4]);
  ASSERT_GE(lines.end() - first, 6) << out;
  EXPECT_EQ(first[5], "info string NNUE evaluation using " + DefaultNet + " enabled");
}

} // namespace

// Whole sessions in a folder without network files: the built-in network by
// default, none needed by the classical evaluation, and a missing file named
// by "EvalFile" leaves the built-in network in use, with the error lines.
TEST(NnueProtocol, SessionsWithAndWithoutANetwork) {
  struct Case {
    const char* input;
    int status;
    const char* line;     // a line the session prints, or ""
    const char* missing;  // the file the error lines name, or ""
    bool bestmove, trace;
  };
  const Case cases[] = {
    {"position startpos\ngo depth 6\nisready\neval\n", 0,
     "info string NNUE evaluation using nn-8a08400ed089.nnue enabled", "", true, true},
    {"setoption name Use NNUE value false\nposition startpos\ngo depth 1\nisready\n", 0,
     "info string classical evaluation enabled", "", true, false},
    {"setoption name EvalFile value missing.nnue\neval\n", 0, "", "missing.nnue", false, true},
    {"setoption name EvalFile value nowhere.nnue\nposition startpos\ngo depth 1\n", 0, "", "nowhere.nnue", true, false},
  };
  for (const Case& c : cases)
  {
      TempDir dir;
      RunResult r = run_engine(c.input, {}, dir.path);
      EXPECT_EQ(r.status, c.status) << c.input;
      if (*c.line)
      {
          EXPECT_TRUE(contains(split_lines(r.out), c.line)) << c.input << r.out;
      }
      if (*c.missing)
          expect_error_lines(r.out, c.missing);
      else
          EXPECT_EQ(r.out.find(ErrorPrefix), std::string::npos) << c.input << r.out;
      EXPECT_EQ(r.out.find("bestmove") != std::string::npos, c.bestmove) << c.input;
      EXPECT_EQ(r.out.find("NNUE evaluation:") != std::string::npos, c.trace) << c.input;
  }
}

TEST(NnueProtocol, EvalWithANetwork) {
  TempDir dir;
  EngineProcess e({}, dir.path);
  load_generated(e, dir, "net.nnue", 6);

  auto out = e.ask("eval");
  EXPECT_TRUE(contains(out, "info string NNUE evaluation using net.nnue enabled"));
  auto nnueLine = std::find_if(out.begin(), out.end(),
                               [](const std::string& l) { return l.rfind("NNUE evaluation:      ", 0) == 0; });
  ASSERT_NE(nnueLine, out.end());
  EXPECT_NE(nnueLine->find(" (white side)"), std::string::npos);

  // Without the network the line goes, and the check says so
  out = e.ask("setoption name Use NNUE value false");
  out = e.ask("eval");
  EXPECT_TRUE(contains(out, "info string classical evaluation enabled"));
  EXPECT_TRUE(std::none_of(out.begin(), out.end(),
                           [](const std::string& l) { return l.rfind("NNUE evaluation:", 0) == 0; }));
  EXPECT_EQ(e.wait_exit(), 0);
}
TEST(NnueProtocol, SearchWithANetwork) {
  TempDir dir;
  EngineProcess e({}, dir.path);
  load_generated(e, dir, "net.nnue", 6);

  std::vector<std::string> seen;
  e.send("position startpos moves e2e4 e7e5 g1f3");
  e.send("go depth 4");
  e.wait_for("bestmove", &seen);
  EXPECT_TRUE(contains(seen, "info string NNUE evaluation using net.nnue enabled"));
  EXPECT_EQ(e.wait_exit(), 0);
}
