/*
 * Sends the engine commands and compares the text it writes, mostly as whole lines. Some tests
 * keep one EngineProcess alive: they first take the identification line off the output, with
 * read_line or sync, and then compare what ask returns for each command. The others pass
 * run_engine its whole input or argument list at once, so there the identification line is
 * lines[0] and the answers start at lines[1]. A fatal size check precedes the indexing, because a
 * short answer would otherwise be read past its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_process.h"

namespace {

// Compared by position and character for character, so a new, moved or changed option needs the
// same edit here. The blank ending the first entry is part of the expected text.
const std::vector<std::string> OptionLines = {
  "option name Debug Log File type string default ",
  "option name Threads type spin default 1 min 1 max 512",
  "option name Hash type spin default 16 min 1 max 33554432",
  "option name Clear Hash type button",
  "option name Ponder type check default false",
  "option name MultiPV type spin default 1 min 1 max 500",
  "option name Move Overhead type spin default 10 min 0 max 5000",
  "option name Slow Mover type spin default 100 min 10 max 1000",
  "option name UCI_Chess960 type check default false",
  "option name UCI_AnalyseMode type check default false",
  "option name UCI_LimitStrength type check default false",
  "option name UCI_Elo type spin default 2850 min 1350 max 2850",
  "option name UCI_ShowWDL type check default false",
  "option name SyzygyPath type string default <empty>",
  "option name SyzygyProbeDepth type spin default 1 min 1 max 100",
  "option name SyzygyProbeLimit type spin default 7 min 0 max 7",
  "option name Use NNUE type check default true",
  "option name EvalFile type string default nn-8a08400ed089.nnue",
  "option name Live Book type check default false",
  "option name Live Book URL type string default http://www.chessdb.cn/cdb.php",
  "option name Live Book Timeout type spin default 5000 min 0 max 10000",
  "option name Live Book Retry type spin default 3 min 1 max 100",
  "option name Live Book Diversity type check default false",
  "option name Live Book Contribute type check default false",
  "option name Live Book Depth type spin default 100 min 1 max 100",
  "option name Full depth threads type spin default 0 min 0 max 512",
  "option name Opening variety type spin default 0 min 0 max 40",
  "option name Persisted learning type combo default Off var Off var Standard var Self",
  "option name Read only learning type check default false",
  "option name MCTS type combo default Off var Off var Single var Multi",
  "option name Multi Strategy type spin default 20 min 0 max 100",
  "option name Multi MinVisits type spin default 5 min 0 max 1000",
  "option name Concurrent Experience type check default false",
  "option name Ardex type check default false",
  "option name Bellamor type check default false",
  "option name Castrel type check default false",
};

} // namespace

TEST(Uci, IdentificationThenOptionListThenUciok) {
  EngineProcess e;
  std::string first;
  // Taken off first so that the answer to uci starts at "id name".
  ASSERT_TRUE(e.read_line(first));
  EXPECT_EQ(first, "Ostrevan 17 by the Ostrevan developers");

  auto lines = e.ask("uci");
  // The empty string is the blank line between the author and the options. With the 36 options and
  // uciok the answer is 3 + 36 + 1 = 40 lines.
  std::vector<std::string> expected = { "id name Ostrevan 17", "id author the Ostrevan developers", "" };
  expected.insert(expected.end(), OptionLines.begin(), OptionLines.end());
  expected.push_back("uciok");

  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(lines[i], expected[i]) << "line " << i;

  EXPECT_EQ(e.wait_exit(), 0);
}

TEST(Uci, QuietAndUnknownLines) {
  // One process gets these in order. Unknown lines are echoed with their blanks unchanged, and
  // commands are case-sensitive: "UCI" is unknown. With no search running, stop and ponderhit are
  // silent.
  struct { const char* input; std::vector<std::string> answer; } cases[] = {
    {"", {}},
    {"   ", {}},
    {"\t", {}},
    {"# comment with words", {}},
    {"#", {}},
    {"foo bar", {"Unknown command: foo bar"}},
    {"  foo   bar ", {"Unknown command:   foo   bar "}},
    {"UCI", {"Unknown command: UCI"}},
    {"stop", {}},
    {"ponderhit", {}},
    {"ucinewgame", {}},
    {"flip", {}},
  };

  EngineProcess e;
  e.sync(); // Identification line
  for (const auto& c : cases)
      EXPECT_EQ(e.ask(c.input), c.answer) << "'" << c.input << "'";
  EXPECT_EQ(e.wait_exit(), 0);
}

// "quit" ends the loop (later lines are not read), and so does the end of
// the input.
TEST(Uci, QuitAndEndOfInputEndTheLoop) {
  // If the isready after quit were read, a second readyok would make three lines instead of two.
  // The second input has no quit and ends the loop by running out.
  const char* inputs[] = { "isready\nquit\nisready\n", "isready\n" };
  for (const char* input : inputs)
  {
      RunResult r = run_engine(input);
      auto lines = split_lines(r.out);
      ASSERT_EQ(lines.size(), 2u) << input << ": " << r.out;
      EXPECT_EQ(lines[1], "readyok");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
  }
}

TEST(Uci, CompilerTextStartsWithAnEmptyLine) {
  EngineProcess e;
  e.sync();
  auto lines = e.ask("compiler");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  // rfind with position 0 can only match at the start, so a result of 0 means the line has this
  // prefix.
  EXPECT_EQ(lines[1].rfind("Compiled by ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("Compilation settings include: ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find(" 64bit"), std::string::npos);
  EXPECT_EQ(lines[3].rfind("__VERSION__ macro expands to: ", 0), 0u) << lines[3];
}

// With arguments the engine runs them as one command and exits, without
// reading its input.
TEST(Uci, SingleCommandFromArguments) {
  RunResult r = run_engine("isready\n", {"go", "perft", "3"});
  auto lines = split_lines(r.out);
  // The identification line, one line for each of the 20 first moves, then a blank, the total and
  // another blank: 24 lines, indexes 0 to 23. A readyok from the unread input would make 25.
  ASSERT_EQ(lines.size(), 1u + 20 + 3) << r.out;
  EXPECT_EQ(lines[0].rfind("Ostrevan 17 by ", 0), 0u);
  EXPECT_EQ(lines[1], "a2a3: 380");
  EXPECT_EQ(lines[20], "g1h3: 400");
  EXPECT_EQ(lines[21], "");
  EXPECT_EQ(lines[22], "Nodes searched: 8902");
  EXPECT_EQ(lines[23], "");
  EXPECT_EQ(r.status, 0);

  RunResult u = run_engine("", {"foo", "bar"});
  lines = split_lines(u.out);
  ASSERT_EQ(lines.size(), 2u) << u.out;
  EXPECT_EQ(lines[1], "Unknown command: foo bar "); // Every argument is followed by a blank
  EXPECT_EQ(u.status, 0);
}

// The network commands are dispatched (their texts belong to the network
// module); without a loaded network nothing is written.
TEST(Uci, ExportNetIsACommand) {
  // Declared before the engine, so the folder is destroyed after it.
  TempDir dir;
  EngineProcess e({}, dir.path);
  e.sync();
  for (const char* cmd : {"export_net", "export_net out.nnue"})
  {
      auto lines = e.ask(cmd);
      // Exactly one line must come back, whatever its wording, as long as it does not start as an
      // unknown command.
      ASSERT_EQ(lines.size(), 1u) << cmd;
      EXPECT_EQ(lines[0].rfind("Unknown command", 0), std::string::npos) << lines[0];
  }
  EXPECT_EQ(e.wait_exit(), 0);
}
