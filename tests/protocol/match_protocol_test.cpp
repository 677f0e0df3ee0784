// The match runner as a user runs it: a short match of the engine against
// itself whose games replay legally, and engines that misbehave losing
// their games and being counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "engine_process.h"

namespace {

std::string tool_path(const std::string& name) {
  return std::filesystem::path(ENGINE_PATH).parent_path() / name;
}

RunResult run_match(const std::string& args, const std::string& dir) {
  const std::string cmd = "cd '" + dir + "' && '" + tool_path("match") + "' " + args + " >out.txt 2>err.txt";
  const int st = std::system(cmd.c_str());
  return { WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file(dir + "/out.txt"), read_file(dir + "/err.txt") };
}

// A UCI engine in a few lines of shell: it answers the handshake and then,
// on "go", does what its first argument says; "dead" exits at once.
void write_fake_engine(const std::string& path) {
  std::ofstream(path) <<
    "#!/bin/sh\n"
    "[ \"$1\" = dead ] && exit 1\n"
    "while read -r line; do\n"
    "  case \"$line\" in\n"
    "    uci) echo 'id name fake'; echo uciok ;;\n"
    "    isready) echo readyok ;;\n"
    "    go*) case \"$1\" in\n"
    "           illegal) echo 'info depth 1 score cp 20'; echo 'bestmove e2e5' ;;\n"
    "           none) echo 'bestmove (none)' ;;\n"
    "           crash) exit 3 ;;\n"
    "           slow) sleep 1; echo 'bestmove e7e5' ;;\n"
    "         esac ;;\n"
    "    quit) exit 0 ;;\n"
    "  esac\n"
    "done\n";
  chmod(path.c_str(), 0755);
}

// Every text that follows an occurrence of `open`, up to the next `close`
std::vector<std::string> between(const std::string& text, const std::string& open, const std::string& close) {
  std::vector<std::string> found;
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1))
  {
      const size_t start = at + open.size(), end = text.find(close, start);
      if (end != std::string::npos)
          found.push_back(text.substr(start, end - start));
  }
  return found;
}

} // namespace

// Six games from two openings, two at a time: every game is reported and
// written, each opening is played with both colours, the tally matches the
// PGN results, and the engine's own board code replays every game.
TEST(MatchRunner, SelfPlayAtFixedNodesWritesLegalGames) {
  TempDir dir;
  std::ofstream(dir.path + "/book.epd")
      << "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - hmvc 0; fmvn 2; c0 \"open\";\n"
         "rnbqkb1r/pppppppp/5n2/8/3P4/8/PPP1PPPP/RNBQKBNR w KQkq - 1 2\n";
  const RunResult r = run_match(
      "--each cmd='" ENGINE_PATH "' option.Hash=8 \"option.Use NNUE=false\" --engine name=A nodes=600 "
      "--engine name=B nodes=601 --games 6 --concurrency 2 --openings book.epd --pgn games.pgn --maxmoves 80",
      dir.path);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  EXPECT_EQ(between("\n" + r.out, "\nGame ", " (").size(), 6u) << r.out;
  const std::vector<std::string> tally = between(r.out, "\nA: ", ", score");
  ASSERT_EQ(tally.size(), 1u) << r.out;
  EXPECT_NE(r.out.find("Failures of A: time 0, illegal 0, crash 0, stall 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Failures of B: time 0, illegal 0, crash 0, stall 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("from 3 pairs"), std::string::npos) << r.out;

  // Games in the order they finished; by round: its players, start and result
  const std::string pgn = read_file(dir.path + "/games.pgn");
  const std::vector<std::string> rounds = between(pgn, "[Round \"", "\"]");
  const std::vector<std::string> whites = between(pgn, "[White \"", "\"]");
  const std::vector<std::string> fens = between(pgn, "[FEN \"", "\"]");
  const std::vector<std::string> results = between(pgn, "[Result \"", "\"]");
  ASSERT_EQ(rounds.size(), 6u) << pgn;
  ASSERT_EQ(whites.size(), 6u);
  ASSERT_EQ(fens.size(), 6u);
  ASSERT_EQ(results.size(), 6u);
  std::map<int, std::pair<std::string, std::string>> byRound;
  int wins = 0, losses = 0, draws = 0;
  for (size_t i = 0; i < 6; ++i)
  {
      byRound[std::stoi(rounds[i])] = { whites[i], fens[i] };
      const bool aWhite = whites[i] == "A";
      draws += results[i] == "1/2-1/2";
      wins += results[i] == (aWhite ? "1-0" : "0-1");
      losses += results[i] == (aWhite ? "0-1" : "1-0");
  }
  EXPECT_EQ(tally[0], std::to_string(wins) + " wins, " + std::to_string(losses) + " losses, "
                      + std::to_string(draws) + " draws");
  const std::string first = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
  const std::string second = "rnbqkb1r/pppppppp/5n2/8/3P4/8/PPP1PPPP/RNBQKBNR w KQkq - 1 2";
  const std::pair<std::string, std::string> expected[] = {
    {"A", first}, {"B", first}, {"A", second}, {"B", second}, {"A", first}, {"B", first},
  };
  ASSERT_EQ(byRound.size(), 6u);
  for (int round = 1; round <= 6; ++round)
      EXPECT_EQ(byRound[round], expected[round - 1]) << "round " << round;

  const std::string cmd = "cd '" + dir.path + "' && '" + tool_path("pgn2data")
                        + "' --out data.bin games.pgn >replay.txt 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  const std::string replay = read_file(dir.path + "/replay.txt");
  EXPECT_EQ(replay.rfind("6 games (0 skipped as unreadable, 0 without a result)", 0), 0u) << replay;
}

// An engine that plays an illegal move, names none, crashes, never answers
// "go" or runs out of time loses each game, and the failure is counted for
// it alone; a crashed engine is started again for the next game.
TEST(MatchRunner, MisbehavingEnginesLoseAndAreCounted) {
  TempDir dir;
  write_fake_engine(dir.path + "/fake.sh");
  const struct { const char* mode; const char* limits; const char* reason; const char* counts; } cases[] = {
    {"illegal", "--nodes 500", "makes an illegal move: e2e5", "time 0, illegal 2, crash 0, stall 0"},
    {"none", "--nodes 500", "makes an illegal move: (none)", "time 0, illegal 2, crash 0, stall 0"},
    {"crash", "--nodes 500", "crashed", "time 0, illegal 0, crash 2, stall 0"},
    {"stall", "--nodes 500 --movetimeout 0.5", "stalls", "time 0, illegal 0, crash 0, stall 2"},
    {"slow", "--tc 0.5+0 --timemargin 200", "loses on time", "time 2, illegal 0, crash 0, stall 0"},
    {"dead", "--nodes 500", "did not start or answer", "time 0, illegal 0, crash 2, stall 0"},
  };
  for (const auto& c : cases)
  {
      const RunResult r = run_match(std::string("--engine cmd='" ENGINE_PATH "' name=Engine option.Hash=8 ")
                                    + "--engine \"cmd=./fake.sh " + c.mode + "\" name=Fake --games 2 "
                                    + c.limits, dir.path);
      EXPECT_EQ(r.status, 0) << c.mode << ": " << r.err;
      EXPECT_NE(r.out.find("Game 1 (Engine vs Fake, opening 1): 1-0 {Black"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Game 2 (Fake vs Engine, opening 1): 0-1 {White"), std::string::npos) << r.out;
      std::vector<std::string> reasons = between(r.out, "{White ", "}");
      for (const std::string& reason : between(r.out, "{Black ", "}"))
          reasons.push_back(reason);
      EXPECT_EQ(reasons.size(), 2u) << r.out;
      for (const std::string& reason : reasons)
          EXPECT_EQ(reason, c.reason) << c.mode;
      EXPECT_NE(r.out.find("Engine: 2 wins, 0 losses, 0 draws"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Failures of Engine: time 0, illegal 0, crash 0, stall 0"), std::string::npos)
          << c.mode << ": " << r.out;
      EXPECT_NE(r.out.find(std::string("Failures of Fake: ") + c.counts), std::string::npos)
          << c.mode << ": " << r.out;
  }
}

// An engine that never comes up stops the match after three tries in a row
TEST(MatchRunner, UnstartableEngineStopsTheMatch) {
  TempDir dir;
  write_fake_engine(dir.path + "/fake.sh");
  const RunResult r = run_match("--engine cmd='" ENGINE_PATH "' name=Engine --engine \"cmd=./fake.sh dead\" "
                                "name=Fake --nodes 500 --games 10", dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Games: 3,"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("failed to start three times in a row"), std::string::npos) << r.err;
}

// The sequential test stops the match once it decides: every pair won
// accepts H1 after a few, every pair lost accepts H0.
TEST(MatchRunner, SequentialTestStopsTheMatch) {
  TempDir dir;
  write_fake_engine(dir.path + "/fake.sh");
  const std::string engine = "--engine cmd='" ENGINE_PATH "' name=Engine option.Hash=8";
  const std::string fake = "--engine \"cmd=./fake.sh illegal\" name=Fake";
  const struct { std::string engines, decision; } cases[] = {
    {engine + " " + fake, "H1 accepted after 4 games"},
    {fake + " " + engine, "H0 accepted after 4 games"},
  };
  for (const auto& c : cases)
  {
      const RunResult r = run_match(c.engines + " --nodes 500 --games 100 --sprt elo0=0 elo1=5", dir.path);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(c.decision), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Games: 4,"), std::string::npos) << r.out;
  }
}
