#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "board_helpers.h"
#include "movegen.h"
#include "position.h"
#include "tablebases/tbprobe.h"
#include "tablebase_helpers.h"

using namespace Vantrel;
using namespace Vantrel::Tablebases;
using TablebaseTest::TableDir;
using BoardTest::Game;

namespace {

struct Probe {
  WDLScore wdl;
  ProbeState wdlState;
  int dtz;
  ProbeState dtzState;
};

Probe probe(const std::string& fen) {
  Game b(fen);
  Probe p;
  p.wdl = probe_wdl_score(b.pos, &p.wdlState);
  p.dtz = probe_dtz(b.pos, &p.dtzState);
  return p;
}

// The tables of the test data, registered once per test
struct TablebasesTest : ::testing::Test {
  void SetUp() override { init(TableDir); }
  void TearDown() override { init("<empty>"); }
};

} // namespace

// Values computed by another program for 100 positions
TEST_F(TablebasesTest, ProbesAgreeWithTheOracle) {

  auto known = TablebaseTest::known_positions();
  ASSERT_EQ(known.size(), 100u);

  for (const auto& [fen, wdl, dtz] : known)
  {
      Probe p = probe(fen);
      EXPECT_NE(p.wdlState, PROBE_FAILED) << fen;
      EXPECT_NE(p.dtzState, PROBE_FAILED) << fen;
      EXPECT_EQ(p.wdl, wdl) << fen;
      EXPECT_EQ(p.dtz, dtz) << fen;
  }
}

// Random positions of every signature: the WDL value must follow from the
// values of the children, and the DTZ must have the sign and range of the
// WDL value and, for wins and losses, follow from the children's DTZ. An
// index computed wrongly reads some other position's value and breaks this.
TEST_F(TablebasesTest, ProbesAgreeWithTheirChildren) {

  constexpr int Positions = 24, DtzPositions = 6;
  std::mt19937_64 rng(20261223);
  auto codes = TablebaseTest::signatures(TablebaseTest::TableDir);
  ASSERT_EQ(codes.size(), 35u);

  for (const std::string& code : codes)
      for (int n = 0; n < Positions; ++n)
      {
          std::string fen = TablebaseTest::random_fen(code, rng);
          SCOPED_TRACE(code + " " + fen);

          Game b(fen);
          Position& pos = b.pos;
          StateInfo st2;

          ProbeState s;
          WDLScore wdl = probe_wdl_score(pos, &s);
          ASSERT_NE(s, PROBE_FAILED);
          int dtz = probe_dtz(pos, &s);
          ASSERT_NE(s, PROBE_FAILED);

          switch (wdl) {
          case TB_WIN:          EXPECT_TRUE(dtz >= 1 && dtz <= 100) << dtz; break;
          case TB_CURSED_WIN:   EXPECT_GT(dtz, 100); break;
          case TB_DRAW:         EXPECT_EQ(dtz, 0); break;
          case TB_BLESSED_LOSS: EXPECT_LT(dtz, -100); break;
          case TB_LOSS:         EXPECT_TRUE(dtz <= -1 && dtz >= -100) << dtz; break;
          }

          int best = -3, bestZeroing = -3, moves = 0;
          int dtzWin = 1000, dtzLoss = 0;
          for (const auto& m : MoveList<LEGAL>(pos))
          {
              bool zeroing = pos.capture(m) || type_of(pos.moved_piece(m)) == PAWN;
              pos.do_move(m, st2);
              int v = -probe_wdl_score(pos, &s);
              EXPECT_NE(s, PROBE_FAILED);
              if (n < DtzPositions && (wdl == TB_WIN || wdl == TB_LOSS))
              {
                  int d = zeroing ? (v > 0 ? 1 : -1) : -probe_dtz(pos, &s);
                  if (!zeroing)
                      d += d > 0 ? 1 : -1;
                  if (v == TB_WIN)
                      dtzWin = std::min(dtzWin, d);
                  if (v == TB_LOSS)
                      dtzLoss = std::min(dtzLoss, d);
              }
              pos.undo_move(m);
              best = std::max(best, v);
              if (zeroing)
                  bestZeroing = std::max(bestZeroing, v);
              ++moves;
          }

          if (!moves)
          {
              EXPECT_EQ(wdl, pos.checkers() ? TB_LOSS : TB_DRAW);
              continue;
          }

          switch (wdl) {
          case TB_WIN:          EXPECT_EQ(best, TB_WIN); break;
          case TB_CURSED_WIN:   EXPECT_GE(best, TB_CURSED_WIN); EXPECT_LT(bestZeroing, TB_WIN); break;
          case TB_DRAW:         EXPECT_EQ(best, TB_DRAW); break;
          case TB_BLESSED_LOSS: EXPECT_LE(best, TB_BLESSED_LOSS); break;
          case TB_LOSS:         EXPECT_EQ(best, TB_LOSS); break;
          }

          // Stored distances may round up by one ply
          if (n < DtzPositions && wdl == TB_WIN)
          {
              EXPECT_LE(std::abs(dtz - dtzWin), 1) << dtz << " " << dtzWin;
          }
          if (n < DtzPositions && wdl == TB_LOSS)
          {
              EXPECT_LE(std::abs(dtz - dtzLoss), 1) << dtz << " " << dtzLoss;
          }
      }
}

TEST_F(TablebasesTest, RegistryFollowsThePathList) {

  EXPECT_EQ(MaxCardinality, 4);

  // A directory without tables, then the real one: found on the second
  init("/nonexistent-dir:" + TableDir);
  EXPECT_EQ(MaxCardinality, 4);
  EXPECT_EQ(probe("8/8/8/8/8/2k5/8/1q2K3 w - - 0 1").wdl, TB_LOSS);

  for (const char* off : { "<empty>", "", "/nonexistent-dir" })
  {
      init(off);
      EXPECT_EQ(MaxCardinality, 0) << off;
      Probe p = probe("8/8/8/8/8/2k5/8/1q2K3 w - - 0 1");
      EXPECT_EQ(p.wdlState, PROBE_FAILED) << off;
      EXPECT_EQ(p.dtzState, PROBE_FAILED) << off;

      // Two bare kings need no table
      p = probe("8/8/8/8/8/2k5/8/4K3 w - - 0 1");
      EXPECT_EQ(p.wdl, TB_DRAW);
      EXPECT_EQ(p.wdlState, PROBE_SUCCESS);
  }
}

TEST_F(TablebasesTest, DtzOfAMatedSideAndOfZeroingMoves) {

  // Mated: no legal move
  Probe p = probe("k7/1Q6/1K6/8/8/8/8/8 b - - 0 1");
  EXPECT_EQ(p.wdl, TB_LOSS);
  EXPECT_EQ(p.dtz, -1);

  // Every legal move captures: resolved without the table's value
  p = probe("8/8/8/8/8/4k3/1q6/K7 w - - 0 1");
  EXPECT_EQ(p.wdlState, PROBE_BEST_MOVE_ZEROES);
  EXPECT_EQ(p.wdl, TB_DRAW);

  // A winning capture decides at once
  p = probe("8/8/8/8/8/1k6/8/KRr5 w - - 0 1");
  EXPECT_EQ(p.wdl, TB_WIN);
  EXPECT_EQ(p.wdlState, PROBE_BEST_MOVE_ZEROES);
  EXPECT_EQ(p.dtz, 1);
}

namespace {

struct RankedRoot {
  std::vector<Search::RootMove> moves;
  int cardinality;
  bool rootInTB;
};

RankedRoot rank(const std::string& fen) {
  Game b(fen);
  Search::RootMoves rootMoves;
  for (const auto& m : MoveList<LEGAL>(b.pos))
      rootMoves.emplace_back(m.move);
  const RootProbe probe = rank_root_moves(b.pos, rootMoves, 1, 7); // The options' defaults
  return { rootMoves, probe.cardinality, probe.rootInTB };
}

// The value of the position after the root move for the side that played it
WDLScore after(const std::string& fen, Move m) {
  Game b(fen);
  StateInfo st;
  b.pos.do_move(m, st);
  ProbeState s;
  return WDLScore(-probe_wdl_score(b.pos, &s));
}

} // namespace

TEST_F(TablebasesTest, RootRankingKeepsTheBestOutcomeFirst) {

  struct Case { const char* fen; WDLScore best; };
  const Case cases[] = {
    { "8/8/8/8/8/2k5/8/1Q2K3 w - - 0 1",   TB_WIN  }, // KQvK
    { "8/8/4k3/8/8/8/3NB3/4K3 w - - 0 1",  TB_WIN  }, // KBNvK
    { "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1",   TB_DRAW }, // KPvK, opposition lost
    { "8/8/8/8/8/2k5/8/1q2K3 w - - 0 1",   TB_LOSS }, // KvKQ
    { "1r6/8/8/4k3/8/8/8/R3K3 w - - 0 1",  TB_DRAW }, // KRvKR
  };

  for (const Case& c : cases)
  {
      RankedRoot r = rank(c.fen);
      ASSERT_TRUE(r.rootInTB) << c.fen;
      EXPECT_EQ(r.cardinality, 0) << c.fen; // DTZ ranks are final
      EXPECT_EQ(after(c.fen, r.moves[0].pv[0]), c.best) << c.fen;

      // Ranks fall along the list, and every move of the top rank keeps it
      for (size_t i = 0; i < r.moves.size(); ++i)
      {
          if (i)
          {
              EXPECT_LE(r.moves[i].tablebaseRank, r.moves[i - 1].tablebaseRank);
          }
          if (r.moves[i].tablebaseRank == r.moves[0].tablebaseRank)
          {
              EXPECT_EQ(after(c.fen, r.moves[i].pv[0]), c.best) << c.fen;
          }
      }
  }
}

// A win the fifty-move counter no longer leaves time for is not shown as a
// win
TEST_F(TablebasesTest, RootRankingCountsTheFiftyMoveRule) {

  const std::string fen = "8/8/4k3/8/8/8/3NB3/4K3 w - - 0 1";
  RankedRoot fresh = rank(fen);
  ASSERT_TRUE(fresh.rootInTB);
  EXPECT_EQ(fresh.moves[0].tablebaseRank, 1000);
  EXPECT_GE(fresh.moves[0].tablebaseScore, VALUE_TB_WIN_IN_MAX_PLY);

  RankedRoot late = rank("8/8/4k3/8/8/8/3NB3/4K3 w - - 90 60");
  ASSERT_TRUE(late.rootInTB);
  EXPECT_LT(late.moves[0].tablebaseRank, 900);
  EXPECT_GT(late.moves[0].tablebaseScore, VALUE_DRAW);
  EXPECT_LE(late.moves[0].tablebaseScore, Value(102));
  EXPECT_EQ(late.cardinality, 0);
}

TEST_F(TablebasesTest, RootsOutsideTheTablesStayUnranked) {

  for (const char* fen : { "r3k3/8/8/8/8/8/8/4K3 w q - 0 1",          // castling right
                           "8/8/4k3/8/8/2n5/3NB3/4K3 w - - 0 1" })   // five pieces
  {
      RankedRoot r = rank(fen);
      EXPECT_FALSE(r.rootInTB) << fen;
      for (const auto& m : r.moves)
          EXPECT_EQ(m.tablebaseRank, 0) << fen;
  }
}

namespace {

// A directory under /tmp holding copies of some table files
struct TableCopy {
  std::string dir;

  TableCopy() {
    char name[] = "/tmp/ostrevan-tb-XXXXXX";
    dir = mkdtemp(name);
  }
  ~TableCopy() { std::system(("rm -rf '" + dir + "'").c_str()); }

  std::string copy(const std::string& file) {
    std::ifstream in(TableDir + "/" + file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write(file, data);
    return data;
  }
  void write(const std::string& file, const std::string& data) {
    std::ofstream(dir + "/" + file, std::ios::binary) << data;
  }
};

} // namespace

// Without DTZ files the root is ranked by WDL, and a winning root keeps the
// search probing
TEST_F(TablebasesTest, RootRankingFallsBackToWdl) {

  TableCopy tables;
  for (const char* code : { "KQvK", "KRvK", "KPvK" })
      tables.copy(std::string(code) + ".rtbw");
  init(tables.dir);

  RankedRoot win = rank("8/8/8/8/8/2k5/8/1Q2K3 w - - 0 1");
  ASSERT_TRUE(win.rootInTB);
  EXPECT_EQ(win.moves[0].tablebaseRank, 1000);
  EXPECT_EQ(win.cardinality, 3);
  EXPECT_EQ(after("8/8/8/8/8/2k5/8/1Q2K3 w - - 0 1", win.moves[0].pv[0]), TB_WIN);

  RankedRoot draw = rank("8/8/8/4k3/8/8/4P3/4K3 w - - 0 1");
  ASSERT_TRUE(draw.rootInTB);
  EXPECT_EQ(draw.cardinality, 0);
}

// Damaged copies of real files: every probe must end without reading
// outside the mapping (the sanitizer build checks this) and a damaged table
// must not pass for a good one where the damage is in its header.
TEST_F(TablebasesTest, DamagedFilesAreSafe) {

  TableCopy tables;
  std::mt19937_64 rng(77);
  const std::vector<std::string> codes = { "KRvKP", "KPvKP", "KBNvK" };

  for (const std::string& code : codes)
  {
      for (const char* ext : { ".rtbw", ".rtbz" })
      {
          std::string file = code + ext;
          std::string good = tables.copy(file);

          for (int round = 0; round < 40; ++round)
          {
              std::string bad = good;
              size_t from = 4 + rng() % (round < 20 ? 64 : bad.size() - 4);
              size_t len = 1 + rng() % 16;
              for (size_t i = from; i < std::min(bad.size(), from + len); ++i)
                  bad[i] = char(rng());
              if (round % 10 == 9)
                  bad.resize(16 + 64 * (rng() % (bad.size() / 64)));

              tables.write(file, bad);
              testing::internal::CaptureStderr();
              init(tables.dir);

              std::mt19937_64 posRng(round);
              for (int n = 0; n < 12; ++n)
              {
                  Probe p = probe(TablebaseTest::random_fen(code, posRng));
                  (void)p;
              }
              testing::internal::GetCapturedStderr();
          }
          tables.write(file, good);
      }
  }

  // Header damage is caught when the file is mapped
  std::string wdl = tables.copy("KRvKP.rtbw");
  for (size_t i = 5; i < 12; ++i)
      wdl[i] = char(0xFF);
  tables.write("KRvKP.rtbw", wdl);
  init(tables.dir);
  testing::internal::CaptureStderr();
  Probe p = probe("8/8/4k3/8/2p5/8/8/R3K3 w - - 0 1");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.wdlState, PROBE_FAILED);
  EXPECT_NE(err.find("Corrupted table in file " + tables.dir + "/KRvKP.rtbw"), std::string::npos) << err;
}
