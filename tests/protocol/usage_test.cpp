// What a user finds from a plain clone: the engine and every script answer
// --help with their usage and change nothing, and the README says what each
// option of the "uci" listing does.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine_process.h"

namespace fs = std::filesystem;

namespace {

// The repository the tests were built from (its test data lives in tests/data)
const fs::path SourceDir = fs::path(TESTDATA_DIR).parent_path().parent_path();

// Every file under `dir` with its content, to see whether anything changed
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
      files[fs::relative(entry.path(), dir).string()] =
          entry.is_regular_file() ? read_file(entry.path().string()) : "<directory>";
  return files;
}

} // namespace

// The usage alone, before any start-up line, and no file touched
TEST(Usage, EngineAnswersHelpWithItsCommands) {
  for (const char* flag : { "--help", "-h" })
  {
      TempDir dir;
      RunResult r = run_engine("", { flag }, dir.path);
      EXPECT_EQ(r.status, 0) << flag;
      EXPECT_EQ(r.out.rfind("Usage: ostrevan ", 0), 0u) << flag << ": " << r.out;
      for (const char* command : { "bench [hash] [threads]", "genfens N seed S book", "go perft D",
                                   "eval", "compiler", "export_net [FILE]" })
          EXPECT_NE(r.out.find(command), std::string::npos) << flag << ": " << command;
      EXPECT_EQ(r.out.find("Unknown command"), std::string::npos) << flag;
      EXPECT_EQ(r.out.find("Ostrevan 17 by"), std::string::npos) << flag;
      EXPECT_TRUE(r.err.empty()) << flag << ": " << r.err;
      EXPECT_TRUE(fs::is_empty(dir.path)) << flag;
  }
}

// Each script runs in a copy of scripts/ and bench/ with nothing else beside
// them: a script that took "--help" for an argument would build, clear or
// write something there (or fail on the missing sources) instead.
TEST(Usage, EveryScriptAnswersHelpAndChangesNothing) {
  TempDir tree, outputs;
  for (const char* folder : { "scripts", "bench" })
      fs::copy(SourceDir / folder, fs::path(tree.path) / folder, fs::copy_options::recursive);

  size_t scripts = 0;
  for (const char* folder : { "scripts", "bench" })
      for (const auto& entry : fs::directory_iterator(SourceDir / folder))
      {
          const std::string name = std::string(folder) + "/" + entry.path().filename().string();
          // The files the scripts source (without "#!") answer too
          if (entry.path().extension() != ".sh")
              continue;
          ++scripts;
          const auto before = snapshot(tree.path);
          for (const char* flag : { "--help", "-h" })
          {
              const std::string out = outputs.path + "/out.txt", err = outputs.path + "/err.txt";
              const std::string cmd = "cd '" + tree.path + "' && timeout 60 bash " + name + " " + flag
                                    + " >'" + out + "' 2>'" + err + "'";
              const int rc = std::system(cmd.c_str());
              EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << name << " " << flag;
              EXPECT_NE(read_file(out).find("Usage: " + name), std::string::npos)
                  << name << " " << flag << ": " << read_file(out);
              EXPECT_TRUE(read_file(err).empty()) << name << " " << flag << ": " << read_file(err);
          }
          EXPECT_TRUE(snapshot(tree.path) == before) << name << " changed the tree";
      }
  EXPECT_GE(scripts, 20u);
}

// check_bench.sh given an engine that is not there says so and fails: the
// count's pipe would swallow the shell's own message and exit silently
TEST(Usage, CheckBenchNamesAMissingEngine) {
  TempDir outputs;
  const std::string out = outputs.path + "/out.txt", err = outputs.path + "/err.txt";
  const std::string missing = outputs.path + "/no-engine";
  const std::string cmd = "bash '" + (SourceDir / "scripts" / "check_bench.sh").string() + "' '"
                        + missing + "' >'" + out + "' 2>'" + err + "'";
  const int rc = std::system(cmd.c_str());
  if (read_file(out).find("not checked") != std::string::npos)
      GTEST_SKIP() << "the sources are not a git checkout: " << read_file(out);
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
  EXPECT_NE(read_file(err).find("no engine at " + missing), std::string::npos) << read_file(err);
}

// Every option the engine lists is named, in quotes, in the README
TEST(Usage, ReadmeDescribesEveryListedOption) {
  // Names may be wrapped across lines: every run of white space as one blank
  std::string readme;
  for (char c : read_file((SourceDir / "README.md").string()))
      if (!std::isspace(static_cast<unsigned char>(c)))
          readme += c;
      else if (!readme.empty() && readme.back() != ' ')
          readme += ' ';
  ASSERT_FALSE(readme.empty());

  EngineProcess e;
  size_t options = 0;
  for (const std::string& line : e.ask("uci"))
  {
      const std::string prefix = "option name ";
      if (line.rfind(prefix, 0) != 0)
          continue;
      const std::string name = line.substr(prefix.size(), line.find(" type ") - prefix.size());
      EXPECT_NE(readme.find("\"" + name + "\""), std::string::npos) << name;
      ++options;
  }
  EXPECT_EQ(options, 36u);
}
