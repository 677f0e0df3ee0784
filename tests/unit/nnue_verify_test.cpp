// The check before a search: the messages and the exit status when the
// network in use is not the one asked for. Each case runs in a child process
// because it changes the option table or ends the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "evaluate.h"
#include "ucioption.h"
#include "network/evaluate_nnue.h"
#include "nnue_test_util.h"

using namespace Vantrel;

namespace {

std::string escaped(const std::string& text) {
  std::string r;
  for (char c : text)
  {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
          r += '\\';
      r += c;
  }
  return r;
}

// The death test reads standard error; the engine answers on standard output.
// With `networkFirst` the default name is loaded before `evalFile` is named,
// otherwise `evalFile` is the first network the child ever tries.
void set_up_child(bool useNNUE, const std::string& evalFile, bool networkFirst = true) {
  dup2(2, 1);
  UCI::init(Options);
  if (networkFirst)
      Options["Use NNUE"] = std::string(useNNUE ? "true" : "false");
  Options["EvalFile"] = evalFile;
  if (!networkFirst)
      Options["Use NNUE"] = std::string(useNNUE ? "true" : "false");
}

const std::string ErrorLines[] = {
  "If the UCI option \"Use NNUE\" is set to true, network evaluation parameters compatible with the engine must be available.",
  "The option is set to true, but the network file missing.nnue was not loaded successfully.",
  "The UCI option EvalFile might need to specify the full path, including the directory name, to the network file.",
  "The default network " EvalFileDefaultName " is built into the engine: set EvalFile to that name to use it, and export_net writes it to a file.",
};

std::string error_pattern(const std::string& last) {
  std::string pattern = "^";
  for (const std::string& line : ErrorLines)
      pattern += "info string ERROR: " + escaped(line) + "\n";
  return pattern + "info string ERROR: " + escaped(last) + "\n";
}

} // namespace

// A network that fails to load leaves the one in use in place, and the check
// says which one that is
TEST(NnueVerifyDeathTest, MissingNetworkKeepsTheOneInUse) {
  EXPECT_EXIT({ set_up_child(true, "missing.nnue"); Eval::NNUE::verify(Options["Use NNUE"], Options["EvalFile"]); std::exit(0); },
              ::testing::ExitedWithCode(0),
              error_pattern("The engine goes on with the network it had.")
              + "info string NNUE evaluation using " EvalFileDefaultName " enabled\n$");
}

// Only with no network loaded ever is there nothing to go on with
TEST(NnueVerifyDeathTest, NoNetworkAtAllEndsTheProgram) {
  EXPECT_EXIT({ set_up_child(true, "missing.nnue", false); Eval::NNUE::verify(Options["Use NNUE"], Options["EvalFile"]); std::exit(0); },
              ::testing::ExitedWithCode(1), error_pattern("The engine will be terminated now.") + "$");
}

TEST(NnueVerifyDeathTest, DefaultNameUsesTheEmbeddedNetwork) {
  EXPECT_EXIT({ set_up_child(true, EvalFileDefaultName); Eval::NNUE::init(true, EvalFileDefaultName); Eval::NNUE::verify(true, EvalFileDefaultName); std::exit(0); },
              ::testing::ExitedWithCode(0), "^info string NNUE evaluation using " EvalFileDefaultName " enabled\n$");
}

TEST(NnueVerifyDeathTest, ClassicalEvaluationNeedsNoNetwork) {
  EXPECT_EXIT({ set_up_child(false, "missing.nnue"); Eval::NNUE::verify(Options["Use NNUE"], Options["EvalFile"]); std::exit(0); },
              ::testing::ExitedWithCode(0), "^info string classical evaluation enabled\n$");
}

TEST(NnueVerifyDeathTest, LoadedNetworkIsReported) {
  // Unique per process: other runs of the suite may share the directory
  const std::string path = ::testing::TempDir() + "nnue_verify_test_" + std::to_string(getpid()) + ".nnue";
  {
      std::ofstream out(path, std::ios::binary);
      out << NnueTest::generated_network(1);
  }
  EXPECT_EXIT({ set_up_child(true, path); Eval::NNUE::verify(Options["Use NNUE"], Options["EvalFile"]); std::exit(0); },
              ::testing::ExitedWithCode(0), "^info string NNUE evaluation using " + escaped(path) + " enabled\n$");

  // A file that fails the checks is reported as not loaded, and the built-in
  // network stays in use
  {
      std::ofstream out(path, std::ios::binary);
      out << NnueTest::generated_network(1) << 'x';
  }
  EXPECT_EXIT({ set_up_child(true, path); Eval::NNUE::verify(Options["Use NNUE"], Options["EvalFile"]); std::exit(0); },
              ::testing::ExitedWithCode(0),
              "was not loaded successfully[^$]*\ninfo string NNUE evaluation using " EvalFileDefaultName " enabled\n$");
  std::remove(path.c_str());
}
