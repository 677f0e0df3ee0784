// The tablebases as a GUI sees them: root moves that keep the result, mates
// played out, tbhits, the options that switch probing off, re-scanning, and
// damaged, changed or unusable table files that must not take the engine
// down or hang it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

const std::string TableDir = std::string(TESTDATA_DIR) + "/syzygy";

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// An engine with the test tables on its path
struct TableEngine {
  EngineProcess engine;

  explicit TableEngine(const std::string& path = TableDir) {
    engine.send("setoption name SyzygyPath value " + path);
    engine.sync();
  }

  // The bestmove of a search, with every line seen before it
  std::string go(const std::string& position, const std::string& command,
                 std::vector<std::string>* seen = nullptr) {
    engine.send(position);
    engine.send(command);
    std::istringstream is(engine.wait_for("bestmove", seen));
    std::string tok, move;
    is >> tok >> move;
    return move;
  }

  // The text after "Tablebases WDL: " in the display, trimmed
  std::string wdl(const std::string& position) {
    engine.send(position);
    for (const std::string& l : engine.ask("d"))
        if (starts_with(l, "Tablebases WDL: "))
        {
            std::string v = l.substr(16, l.find(" (") - 16);
            return v.substr(v.find_first_not_of(' '));
        }
    return "";
  }

  // The legal moves of a position, as "go perft 1" lists them
  std::vector<std::string> legal_moves(const std::string& position) {
    engine.send(position);
    std::vector<std::string> moves;
    for (const std::string& l : engine.perft("go perft 1"))
        if (l.find(": ") != std::string::npos && !starts_with(l, "Nodes"))
            moves.push_back(l.substr(0, l.find(':')));
    return moves;
  }
};

// "tbhits" of every info line with a score
std::vector<long long> tbhits(const std::vector<std::string>& lines) {
  std::vector<long long> hits;
  for (const std::string& l : lines)
  {
      size_t at = l.find(" tbhits ");
      if (starts_with(l, "info ") && at != std::string::npos)
          hits.push_back(std::stoll(l.substr(at + 8)));
  }
  return hits;
}

// A temporary folder holding copies of some of the test tables
struct TableCopies {
  TempDir dir;

  explicit TableCopies(const std::vector<std::string>& files) {
    for (const std::string& f : files)
        std::filesystem::copy_file(TableDir + "/" + f, dir.path + "/" + f);
  }
  std::string operator/(const std::string& file) const { return dir.path + "/" + file; }
};

// How many times the text occurs in the engine's standard error
size_t count_in(const std::string& err, const std::string& text) {
  size_t n = 0;
  for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
      ++n;
  return n;
}

std::string opposite(const std::string& result) {
  return result == "Win" ? "Loss" : result == "Loss" ? "Win" : result;
}

} // namespace

// After the engine's move the opponent must face the mirror of the root's
// result, at the shortest and at a timed search
TEST(TablebasesProtocol, RootMoveKeepsTheResult) {

  struct Case { const char* fen; const char* result; };
  const Case cases[] = {
    { "8/8/8/8/8/2k5/8/1Q2K3 w - - 0 1",    "Win"  }, // KQvK
    { "8/8/8/8/8/2k5/8/1q2K3 w - - 0 1",    "Loss" }, // KvKQ
    { "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1",    "Draw" }, // KPvK
    { "8/8/4k3/8/8/8/3NB3/4K3 w - - 0 1",   "Win"  }, // KBNvK
    { "1r6/8/8/4k3/8/8/8/R3K3 w - - 0 1",   "Draw" }, // KRvKR
    { "8/8/8/8/8/3k4/1p6/R4K2 w - - 0 1",   "Draw" }, // KRvKP
    { "k7/8/8/8/1p6/8/8/3QK3 b - - 0 1",    "Loss" }, // KPvKQ
    { "8/1P6/8/8/8/8/6pk/4K3 w - - 0 1",    "Win"  }, // KPvKP
  };

  TableEngine t;
  for (const Case& c : cases)
  {
      std::string position = std::string("position fen ") + c.fen;
      ASSERT_EQ(t.wdl(position), c.result) << c.fen;

      for (const char* go : { "go depth 1", "go movetime 200" })
      {
          std::string move = t.go(position, go);
          auto legal = t.legal_moves(position);
          ASSERT_NE(std::find(legal.begin(), legal.end(), move), legal.end()) << c.fen << " " << move;
          EXPECT_EQ(t.wdl(position + " moves " + move), opposite(c.result)) << c.fen << " " << go << " " << move;
      }
  }
}

// With the counter too far on for the win the score is no win score
TEST(TablebasesProtocol, LateWinIsNotShownAsWin) {

  TableEngine t;
  std::vector<std::string> seen;
  t.go("position fen 8/8/4k3/8/8/8/3NB3/4K3 w - - 90 60", "go depth 1", &seen);
  bool scored = false;
  for (const std::string& l : seen)
  {
      size_t at = l.find(" score cp ");
      if (at == std::string::npos)
          continue;
      int cp = std::stoi(l.substr(at + 10));
      EXPECT_GT(cp, 0) << l;
      EXPECT_LE(cp, 102 * 100 / 208 + 1) << l; // A rank below the win range, in centipawns
      scored = true;
  }
  EXPECT_TRUE(scored);
}

// The engine plays both sides from these starts; the mate must come before
// the fifty-move rule ends the game
TEST(TablebasesProtocol, MatesArePlayedOut) {

  const char* starts[] = {
    "8/8/8/3k4/8/8/8/Q3K3 w - - 0 1",     // KQvK
    "8/8/8/3k4/8/8/8/R3K3 w - - 0 1",     // KRvK
    "8/8/4k3/8/8/8/3NB3/4K3 w - - 0 1",   // KBNvK
  };

  TableEngine t;
  for (const char* start : starts)
  {
      std::string position = std::string("position fen ") + start + " moves";
      int plies = 0;
      bool mated = false;

      for (; plies <= 100; ++plies)
      {
          std::vector<std::string> seen;
          std::string move = t.go(position, "go depth 2", &seen);
          if (move == "(none)")
          {
              mated = std::find(seen.begin(), seen.end(), "info depth 0 score mate 0") != seen.end();
              break;
          }
          position += " " + move;
      }
      EXPECT_TRUE(mated) << start << " after " << plies << " plies:" << position;
      EXPECT_LE(plies, 100) << start;
  }
}

TEST(TablebasesProtocol, TbhitsRiseAndOptionsTurnProbingOff) {

  // Five pieces: the search reaches the tables after the capture
  const std::string position = "position fen 8/8/4k3/8/3r4/8/3RB3/4K3 w - - 0 1";

  TableEngine t;
  std::vector<std::string> seen;
  t.go(position, "go depth 8", &seen);
  auto hits = tbhits(seen);
  ASSERT_FALSE(hits.empty());
  EXPECT_GT(hits.back(), 0);
  for (size_t i = 1; i < hits.size(); ++i)
      EXPECT_GE(hits[i], hits[i - 1]);

  for (const char* off : { "setoption name SyzygyProbeLimit value 0",
                           "setoption name SyzygyPath value <empty>" })
  {
      TableEngine u;
      u.engine.send(off);
      seen.clear();
      u.go(position, "go depth 8", &seen);
      hits = tbhits(seen);
      ASSERT_FALSE(hits.empty()) << off;
      EXPECT_EQ(hits.back(), 0) << off;
  }

  // Without tables the display has no tablebase lines
  TableEngine none("<empty>");
  EXPECT_EQ(none.wdl("position fen 8/8/8/8/8/2k5/8/1Q2K3 w - - 0 1"), "");
}

TEST(TablebasesProtocol, PathAndNewGameRescan) {

  TempDir dir;
  auto copy = [&](const std::string& file) {
      std::filesystem::copy_file(TableDir + "/" + file, dir.path + "/" + file);
  };
  auto found = [](const std::vector<std::string>& lines) {
      for (const std::string& l : lines)
          if (starts_with(l, "info string Found "))
              return l;
      return std::string();
  };

  copy("KQvK.rtbw");
  copy("KQvK.rtbz");

  EngineProcess e;
  EXPECT_EQ(found(e.ask("setoption name SyzygyPath value /nonexistent-dir:" + dir.path)),
            "info string Found 1 tablebases");

  copy("KRvK.rtbw");
  copy("KRvK.rtbz");
  auto shown = [&]() {
      e.send("position fen 8/8/8/3k4/8/8/8/R3K3 w - - 0 1");
      for (const std::string& l : e.ask("d"))
          if (starts_with(l, "Tablebases WDL: "))
              return l;
      return std::string();
  };
  EXPECT_EQ(shown(), "Tablebases WDL: Draw (Failed)"); // KRvK was not there at the scan

  EXPECT_EQ(found(e.ask("ucinewgame")), "info string Found 2 tablebases");
  EXPECT_EQ(shown(), "Tablebases WDL:  Win (Success)");

  std::filesystem::remove(dir.path + "/KQvK.rtbw");
  EXPECT_EQ(found(e.ask("setoption name SyzygyPath value " + dir.path)),
            "info string Found 1 tablebases");
  EXPECT_EQ(found(e.ask("setoption name SyzygyPath value <empty>")), "");
  EXPECT_EQ(e.wait_exit(), 0);
}

// Damaged copies of real files: the engine names the file on standard error,
// goes on without that table and still plays legal moves
TEST(TablebasesProtocol, DamagedFilesAreReportedAndSkipped) {

  const std::string good = read_file(TableDir + "/KRvK.rtbw");
  ASSERT_FALSE(good.empty());

  struct Damage { const char* name; std::string data; const char* message; };
  std::string garbageHeader = good, garbageOffsets = good, wrongMagic = good;
  for (size_t i = 5; i < 40; ++i)
      garbageHeader[i] = char(0xFF);
  // The block count of the black-to-move sub-table: its blocks would reach
  // far beyond the end of the file
  for (size_t i = 16; i < 20; ++i)
      garbageOffsets[i] = char(0xFF);
  const char dtzMagic[] = { char(0xD7), char(0x66), char(0x0C), char(0xA5) };
  wrongMagic.replace(0, 4, dtzMagic, 4);

  const Damage damages[] = {
    { "wrong size",      good + "x",                      "Corrupt tablebase file "  },
    { "wrong magic",     wrongMagic,                      "Corrupted table in file " },
    { "truncated",       good.substr(0, 80),              "Corrupted table in file " },
    { "garbage header",  garbageHeader,                   "Corrupted table in file " },
    { "garbage offsets", garbageOffsets,                  "Corrupted table in file " },
  };

  const std::string position = "position fen 8/8/8/3k4/8/8/8/R3K3 w - - 0 1";

  for (const Damage& d : damages)
  {
      TempDir dir;
      std::ofstream(dir.path + "/KRvK.rtbw", std::ios::binary) << d.data;
      std::filesystem::copy_file(TableDir + "/KRvK.rtbz", dir.path + "/KRvK.rtbz");
      std::filesystem::copy_file(TableDir + "/KQvK.rtbw", dir.path + "/KQvK.rtbw");

      TableEngine t(dir.path);
      EXPECT_EQ(t.wdl(position), "Draw") << d.name; // The failed probe's default
      std::string move = t.go(position, "go depth 6");
      auto legal = t.legal_moves(position);
      EXPECT_NE(std::find(legal.begin(), legal.end(), move), legal.end()) << d.name << " " << move;

      // The intact table next to it still works
      EXPECT_EQ(t.wdl("position fen 8/8/8/3k4/8/8/8/Q3K3 w - - 0 1"), "Win") << d.name;

      EXPECT_EQ(t.engine.wait_exit(), 0) << d.name;
      const std::string& err = t.engine.stderr_text();
      EXPECT_NE(err.find(d.message + dir.path + "/KRvK.rtbw"), std::string::npos) << d.name << ": " << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << d.name << ": " << err;
  }
}

// A mapped table whose file shrinks (here truncated, as a copy over it does
// first) must fail its probes as a damaged table, once reported, and the
// engine must go on with the other tables; reading the lost pages used to
// end the process with SIGBUS.
TEST(TablebasesProtocol, TableThatShrinksWhileMappedFailsItsProbes) {

  struct Case { const char* file; uintmax_t size; const char* position; const char* shown; };
  const Case cases[] = {
    // Both sides' WDL, then DTZ: the first probe maps both files
    { "KRvK.rtbw",  0,    "position fen 8/8/8/4k3/8/8/8/R3K3 b - - 0 1", "Tablebases WDL: Draw (Failed)" },
    { "KRvK.rtbz",  0,    "position fen 8/8/8/4k3/8/8/8/R3K3 b - - 0 1", "Tablebases DTZ:    0 (Failed)" },
    // Only the pages after the first are lost: the header still reads
    { "KBNvK.rtbz", 4096, "position fen 8/8/4k3/8/8/8/3NB3/4K3 w - - 0 1", "" },
  };

  for (const Case& c : cases)
  {
      TableCopies tables({ "KRvK.rtbw", "KRvK.rtbz", "KBNvK.rtbw", "KBNvK.rtbz", "KQvK.rtbw", "KQvK.rtbz" });
      TableEngine t(tables.dir.path);
      for (const char* first : { "position fen 8/8/8/3k4/8/8/8/R3K3 b - - 0 1",
                                 "position fen 8/8/4k3/8/8/8/3NB3/4K3 b - - 0 1" })
          ASSERT_EQ(t.wdl(first), "Loss") << c.file;

      std::filesystem::resize_file(tables / c.file, c.size);

      if (*c.shown)
      {
          t.engine.send(c.position);
          auto shown = t.engine.ask("d");
          EXPECT_NE(std::find(shown.begin(), shown.end(), c.shown), shown.end()) << c.file;
      }

      // The root ranking probes every root move; the search goes on without
      // the table and plays a legal move
      for (const char* go : { "go depth 1", "go depth 8" })
      {
          std::string move = t.go(c.position, go);
          auto legal = t.legal_moves(c.position);
          EXPECT_NE(std::find(legal.begin(), legal.end(), move), legal.end()) << c.file << " " << move;
      }
      EXPECT_EQ(t.wdl("position fen 8/8/8/3k4/8/8/8/Q3K3 w - - 0 1"), "Win") << c.file;

      ASSERT_EQ(t.engine.wait_exit(), 0) << c.file << ": " << t.engine.stderr_text();
      const std::string& err = t.engine.stderr_text();
      EXPECT_EQ(count_in(err, "Corrupted table in file " + (tables / c.file) + "\n"), 1u) << c.file << ": " << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.file << ": " << err;
  }
}

// What users do: the same tables copied again over the installed ones while
// several threads search and probe them. Every probe that meets a file in
// the middle of its rewrite fails; the engine keeps searching, stops when
// told and finds the tables again at the next scan.
TEST(TablebasesProtocol, TablesCopiedOverDuringASearch) {

  std::vector<std::string> files;
  for (const auto& f : std::filesystem::directory_iterator(TableDir))
      if (f.path().extension() == ".rtbw" || f.path().extension() == ".rtbz")
          files.push_back(f.path().filename().string());
  TableCopies tables(files);

  TableEngine t(tables.dir.path);
  t.engine.send("setoption name Threads value 4");
  t.engine.send("position fen 8/8/4k3/8/3r4/8/3RB3/4K3 w - - 0 1");
  t.engine.send("go infinite");

  std::vector<std::string> contents;
  for (const std::string& f : files)
      contents.push_back(read_file(TableDir + "/" + f));

  // Rewritten in place, as cp does: the file is truncated, then written
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int passes = 0;
  for (; std::chrono::steady_clock::now() < until; ++passes)
      for (size_t i = 0; i < files.size(); ++i)
          std::ofstream(tables / files[i], std::ios::binary | std::ios::trunc) << contents[i];

  t.engine.send("stop");
  std::vector<std::string> seen;
  t.engine.wait_for("bestmove", &seen, std::chrono::seconds(20));
  auto hits = tbhits(seen);
  ASSERT_FALSE(hits.empty());
  EXPECT_GT(hits.back(), 0);
  EXPECT_GT(passes, 1);

  // The rewritten files are whole again: a new scan uses them
  t.engine.ask("ucinewgame");
  EXPECT_EQ(t.wdl("position fen 8/8/4k3/8/8/8/3NB3/4K3 b - - 0 1"), "Loss");

  ASSERT_EQ(t.engine.wait_exit(), 0) << t.engine.stderr_text();
  // A table first mapped in the middle of a rewrite has the wrong size
  for (const std::string& l : split_lines(t.engine.stderr_text()))
  {
      ASSERT_TRUE(   l.rfind("Corrupted table in file " + tables.dir.path + "/", 0) == 0
                  || l.rfind("Corrupt tablebase file " + tables.dir.path + "/", 0) == 0) << l;
      EXPECT_EQ(count_in(t.engine.stderr_text(), l + "\n"), 1u) << l;
  }
}

// Only regular files are tables. A FIFO named like one blocked the scan (no
// answer to isready) or, as the DTZ file of a real WDL file, the first
// search; a directory or a device is no table either. Each is reported once
// per scan and passed over, and a table of the same name further down the
// path is used.
TEST(TablebasesProtocol, FilesThatAreNotRegularAreSkippedWithoutBlocking) {

  struct Case { const char* kind; std::function<bool(const std::string&)> make; };
  const Case cases[] = {
    { "fifo",      [](const std::string& p) { return !mkfifo(p.c_str(), 0600); } },
    { "directory", [](const std::string& p) { return std::filesystem::create_directory(p); } },
    { "device",    [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); return true; } },
  };
  // As the DTZ file beside a real WDL file, or as a WDL file
  struct Layout { const char* special; std::vector<std::string> real; const char* position; const char* found; };
  const Layout layouts[] = {
    { "KRvK.rtbz", { "KRvK.rtbw" }, "position fen 8/8/8/3k4/8/8/8/R3K3 w - - 0 1", "info string Found 1 tablebases" },
    { "KQvK.rtbw", {},              "position fen 8/8/8/3k4/8/8/8/Q3K3 w - - 0 1", "info string Found 0 tablebases" },
  };
  const auto timeout = std::chrono::seconds(20);

  for (const Case& c : cases)
      for (const Layout& l : layouts)
      {
          const std::string what = std::string(c.kind) + " " + l.special;
          TableCopies tables(l.real);
          ASSERT_TRUE(c.make(tables / l.special)) << what;

          EngineProcess e;
          e.send("setoption name SyzygyPath value " + tables.dir.path);
          e.send("isready");
          std::vector<std::string> seen;
          e.wait_for("readyok", &seen, timeout);
          EXPECT_NE(std::find(seen.begin(), seen.end(), l.found), seen.end()) << what;

          e.send(l.position);
          e.send("go depth 4");
          std::istringstream is(e.wait_for("bestmove", nullptr, timeout));
          std::string tok, move;
          is >> tok >> move;
          EXPECT_TRUE(e.legal_moves(l.position).count(move)) << what << " " << move;

          // Further down the path the real file is found
          e.send("setoption name SyzygyPath value " + tables.dir.path + ":" + TableDir);
          e.send(l.position);
          e.send("d");
          std::string shown = e.wait_for("Tablebases DTZ: ", nullptr, timeout);
          EXPECT_EQ(shown.substr(shown.find('(')), "(Success)") << what;

          ASSERT_EQ(e.wait_exit(), 0) << what;
          const std::string& err = e.stderr_text();
          // Once per scan, and nothing else
          EXPECT_EQ(count_in(err, "Unusable tablebase file " + (tables / l.special) + ": not a regular file\n"), 2u)
              << what << ": " << err;
          EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << what << ": " << err;
      }
}

// On a root the tables have ranked, the scores shown are the tables' and
// exact: no line may carry the aspiration window's bound
TEST(TablebasesProtocol, TablebaseRootLinesCarryNoBound) {

  const char* fens[] = {
    "8/8/4k3/8/8/8/3NB3/4K3 w - - 0 1",  // KBNvK, a win far from mate
    "8/8/8/8/8/2k5/8/1q2K3 w - - 0 1",   // KvKQ, a loss
    "8/8/8/8/8/2k5/8/1Q2K3 w - - 0 1",   // KQvK
  };

  TableEngine t;
  for (const char* fen : fens)
  {
      std::vector<std::string> seen;
      t.go(std::string("position fen ") + fen, "go depth 14", &seen);
      int scored = 0;
      for (const std::string& l : seen)
          if (starts_with(l, "info ") && l.find(" score ") != std::string::npos)
          {
              ++scored;
              EXPECT_EQ(l.find("bound"), std::string::npos) << fen << ": " << l;
          }
      EXPECT_GE(scored, 14) << fen;
  }
}
