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
void set_up_child(bool useNNUE, const std::string& evalFile) {
  dup2(2, 1);
  UCI::init(Options);
  Options["Use NNUE"] = std::string(useNNUE ? "true" : "false");
  Options["EvalFile"] = evalFile;
}

} // namespace

TEST(NnueVerifyDeathTest, MissingNetworkEndsTheProgram) {
  const std::string lines[] = {
    "If the UCI option \"Use NNUE\" is set to true, network evaluation parameters compatible with the engine must be available.",
    "The option is set to true, but the network file missing.nnue was not loaded successfully.",
    "The UCI option EvalFile might need to specify the full path, including the directory name, to the network file.",
    "The default net can be downloaded from: ",
    "The engine will be terminated now.",
  };
  std::string pattern = "^";
  for (const std::string& line : lines)
      pattern += "info string ERROR: " + escaped(line) + (line.back() == ' ' ? "[^\n]*" EvalFileDefaultName "\n" : "\n");

  EXPECT_EXIT({ set_up_child(true, "missing.nnue"); Eval::NNUE::verify(); std::exit(0); },
              ::testing::ExitedWithCode(1), pattern + "$");

}

TEST(NnueVerifyDeathTest, DefaultNameUsesTheEmbeddedNetwork) {
  EXPECT_EXIT({ set_up_child(true, EvalFileDefaultName); Eval::NNUE::init(); Eval::NNUE::verify(); std::exit(0); },
              ::testing::ExitedWithCode(0), "^info string NNUE evaluation using " EvalFileDefaultName " enabled\n$");
}

TEST(NnueVerifyDeathTest, ClassicalEvaluationNeedsNoNetwork) {
  EXPECT_EXIT({ set_up_child(false, "missing.nnue"); Eval::NNUE::verify(); std::exit(0); },
              ::testing::ExitedWithCode(0), "^info string classical evaluation enabled\n$");
}

TEST(NnueVerifyDeathTest, LoadedNetworkIsReported) {
  // Unique per process: other runs of the suite may share the directory
  const std::string path = ::testing::TempDir() + "nnue_verify_test_" + std::to_string(getpid()) + ".nnue";
  {
      std::ofstream out(path, std::ios::binary);
      out << NnueTest::generated_network(1);
  }
  EXPECT_EXIT({ set_up_child(true, path); Eval::NNUE::verify(); std::exit(0); },
              ::testing::ExitedWithCode(0), "^info string NNUE evaluation using " + escaped(path) + " enabled\n$");

  // A file that fails the checks is reported as not loaded
  {
      std::ofstream out(path, std::ios::binary);
      out << NnueTest::generated_network(1) << 'x';
  }
  EXPECT_EXIT({ set_up_child(true, path); Eval::NNUE::verify(); std::exit(0); },
              ::testing::ExitedWithCode(1), "was not loaded successfully");
  std::remove(path.c_str());
}
