#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board_helpers.h"

using namespace Vantrel;
using namespace BoardTest;

namespace {

// Largest node count run per suite position: a few seconds for all suites in
// an optimised build, well under a minute with the sanitizers.
constexpr uint64_t PerftBudget = 2000000;
// A position listed only beyond the budget still runs if its count is below this.
constexpr uint64_t SingleDepthBudget = 10000000;

uint64_t leaves(Position& pos, int depth) {
  return depth <= 1 ? MoveList<LEGAL>(pos).size() : perft<false>(pos, depth);
}

std::vector<std::string> texts(const Position& pos, const ExtMove* begin, const ExtMove* end) {
  std::vector<std::string> v;
  for (const ExtMove* m = begin; m != end; ++m)
      v.push_back(UCI::move(*m, pos.is_chess960()));
  return v;
}

template<GenType T>
std::vector<std::string> texts(const Position& pos) {
  MoveList<T> list(pos);
  return texts(pos, list.begin(), list.end());
}

template<GenType T>
std::set<Move> move_set(const Position& pos) {
  std::set<Move> s;
  for (const auto& m : MoveList<T>(pos))
      s.insert(m.move);
  return s;
}

// Runs every position of a suite file at the deepest listed depth within the
// budget.
void check_suite(const std::string& name, bool chess960, size_t expectedPositions) {
  std::ifstream in(std::string(TESTDATA_DIR) + "/perft/" + name);
  ASSERT_TRUE(in) << name;

  std::string line;
  size_t positions = 0, checked = 0;
  while (std::getline(in, line))
  {
      size_t semi = line.find(';');
      if (semi == std::string::npos)
          continue;
      ++positions;

      std::string fen = line.substr(0, semi);
      int depth = 0;
      uint64_t expected = 0, smallest = UINT64_MAX;
      int smallestDepth = 0;
      std::istringstream fields(line.substr(semi));
      std::string tag;
      uint64_t count;
      while (fields >> tag >> count)
      {
          int d = std::atoi(tag.c_str() + 2); // ";D<n>"
          if (count <= PerftBudget && d > depth)
              depth = d, expected = count;
          if (count < smallest)
              smallest = count, smallestDepth = d;
      }
      if (!depth && smallest <= SingleDepthBudget)
          depth = smallestDepth, expected = smallest;

      // The few positions listed only at a huge count are left to bench/perft.sh
      if (!depth)
          continue;

      ASSERT_EQ(Position::fen_error(fen, chess960), "") << fen;
      StateInfo si;
      Position pos;
      pos.set(fen, chess960, &si);
      EXPECT_EQ(leaves(pos, depth), expected) << fen << " depth " << depth;
      ++checked;
  }
  EXPECT_EQ(positions, expectedPositions);
  EXPECT_GE(checked + 3, positions); // Only a handful carry nothing but huge counts
}

} // namespace

TEST(Perft, StandardSuite) { check_suite("standard.epd", false, 174); }
TEST(Perft, Chess960Suite) { check_suite("chess960.epd", true, 960); }
TEST(Perft, Chess960XFenSuite) { check_suite("chess960-xfen.epd", true, 5); }

TEST(Perft, RootListing) {
  StateInfo si;
  Position pos;
  pos.set(StartFen, false, &si);

  struct { int depth; const char* first; uint64_t total; } cases[] = {
    {0, "a2a3: 1\n", 20}, {1, "a2a3: 1\n", 20}, {2, "a2a3: 20\n", 400}, {3, "a2a3: 380\n", 8902},
  };
  for (auto c : cases)
  {
      testing::internal::CaptureStdout();
      uint64_t total = perft<true>(pos, c.depth);
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(total, c.total);
      EXPECT_EQ(out.substr(0, std::string(c.first).size()), c.first) << "depth " << c.depth;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20);
  }

  // Chess960 castling is listed as king takes rook
  Game g("4k3/8/8/8/8/8/8/1RK5 w B - 0 1", true);
  testing::internal::CaptureStdout();
  perft<true>(g.pos, 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("c1b1: 1\n"), std::string::npos);
}

TEST(MoveGen, EmissionOrder) {
  StateInfo si;
  Position pos;
  pos.set(StartFen, false, &si);
  std::vector<std::string> expected = {
    "a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3", "h2h3",
    "a2a4", "b2b4", "c2c4", "d2d4", "e2e4", "f2f4", "g2g4", "h2h4",
    "b1a3", "b1c3", "g1f3", "g1h3",
  };
  EXPECT_EQ(texts<LEGAL>(pos), expected);

  // An illegal move is replaced by the last one of the list, which is then
  // examined in its place: d1 and d2 are covered by the rook.
  pos.set("3rk3/8/8/8/8/8/7P/4K3 w - - 0 1", false, &si);
  EXPECT_EQ(texts<NON_EVASIONS>(pos),
            (std::vector<std::string>{"h2h3", "h2h4", "e1d1", "e1f1", "e1d2", "e1e2", "e1f2"}));
  EXPECT_EQ(texts<LEGAL>(pos), (std::vector<std::string>{"h2h3", "h2h4", "e1f2", "e1f1", "e1e2"}));

  Game kiwi("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10");
  EXPECT_EQ(MoveList<LEGAL>(kiwi.pos).size(), 48u);
  EXPECT_EQ(perft<false>(kiwi.pos, 2), 2039u);
  // Castling comes last, king side first
  std::vector<std::string> all = texts<NON_EVASIONS>(kiwi.pos);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2], "e1g1");
  EXPECT_EQ(all.back(), "e1c1");
}

TEST(MoveGen, Promotions) {
  // Captures toward the right, then toward the left, then the push; the
  // checking knight promotion moves up behind the queen.
  struct { const char* fen; std::vector<std::string> nonEvasions, captures, quiets; } cases[] = {
    {"1n1n4/2P5/8/8/8/8/8/K6k w - - 0 1",
     {"c7d8q", "c7d8r", "c7d8b", "c7d8n", "c7b8q", "c7b8r", "c7b8b", "c7b8n",
      "c7c8q", "c7c8r", "c7c8b", "c7c8n"},
     {"c7d8q", "c7b8q", "c7c8q"},
     {"c7d8r", "c7d8b", "c7d8n", "c7b8r", "c7b8b", "c7b8n", "c7c8r", "c7c8b", "c7c8n"}},
    {"1n1n4/2P1k3/8/8/8/8/8/K7 w - - 0 1",
     {"c7d8q", "c7d8r", "c7d8b", "c7d8n", "c7b8q", "c7b8r", "c7b8b", "c7b8n",
      "c7c8q", "c7c8n", "c7c8r", "c7c8b"},
     {"c7d8q", "c7b8q", "c7c8q", "c7c8n"},
     {"c7d8r", "c7d8b", "c7d8n", "c7b8r", "c7b8b", "c7b8n", "c7c8r", "c7c8b"}},
  };
  for (const auto& c : cases)
  {
      StateInfo si;
      Position pos;
      pos.set(c.fen, false, &si);
      auto all = texts<NON_EVASIONS>(pos);
      all.resize(std::min(all.size(), c.nonEvasions.size()));
      EXPECT_EQ(all, c.nonEvasions) << c.fen;

      auto caps = texts<CAPTURES>(pos);
      caps.resize(std::min(caps.size(), c.captures.size()));
      EXPECT_EQ(caps, c.captures) << c.fen;

      auto quiets = texts<QUIETS>(pos);
      quiets.resize(std::min(quiets.size(), c.quiets.size()));
      EXPECT_EQ(quiets, c.quiets) << c.fen;
      // Quiet checks never promote
      for (const std::string& t : texts<QUIET_CHECKS>(pos))
          EXPECT_EQ(t.size(), 4u) << c.fen << " " << t;
  }
}

TEST(MoveGen, Evasions) {
  // Double check: only the king moves
  StateInfo si;
  Position pos;
  pos.set("4k3/8/8/8/8/5n2/8/r3K2R w K - 0 1", false, &si);
  ASSERT_TRUE(more_than_one(pos.checkers()));
  MoveList<EVASIONS> evasions(pos);
  ASSERT_GT(evasions.size(), 0u);
  for (const auto& m : evasions)
      EXPECT_EQ(from_sq(m), SQ_E1) << UCI::move(m, false);

  // Castling is emitted while its path is empty, even through an attacked
  // square; the legal list drops it
  pos.set("4kr2/8/8/8/8/8/8/R3K2R w KQ - 0 1", false, &si);
  EXPECT_TRUE(MoveList<NON_EVASIONS>(pos).contains(make<CASTLING>(SQ_E1, SQ_H1)));
  EXPECT_FALSE(MoveList<LEGAL>(pos).contains(make<CASTLING>(SQ_E1, SQ_H1)));
  EXPECT_TRUE(MoveList<LEGAL>(pos).contains(make<CASTLING>(SQ_E1, SQ_A1)));
}

// The kinds fit together: captures and quiets make up the non-evasions, every
// quiet check is a quiet move, and every quiet move that checks (other than
// castling and promotions) is among the quiet checks. Along random games.
TEST(MoveGen, KindsAreConsistent) {
  PRNG rng(555);
  for (const auto& start : RandomGameStarts)
      for (int game = 0; game < 4; ++game)
      {
          Game g(start.fen, start.chess960);
          for (int ply = 0; ply < 100; ++ply)
          {
              const Position& pos = g.pos;
              if (!pos.checkers())
              {
                  auto caps = move_set<CAPTURES>(pos), quiets = move_set<QUIETS>(pos);
                  auto all = move_set<NON_EVASIONS>(pos), checks = move_set<QUIET_CHECKS>(pos);
                  ASSERT_EQ(caps.size() + quiets.size(), MoveList<NON_EVASIONS>(pos).size());
                  std::set<Move> both = caps;
                  both.insert(quiets.begin(), quiets.end());
                  ASSERT_EQ(both, all) << pos.fen();
                  for (Move m : checks)
                      ASSERT_TRUE(quiets.count(m)) << pos.fen() << " " << UCI::move(m, start.chess960);
                  for (Move m : quiets)
                  {
                      if (type_of(m) == NORMAL && pos.gives_check(m))
                      {
                          ASSERT_TRUE(checks.count(m)) << pos.fen() << " " << UCI::move(m, start.chess960);
                      }
                  }
              }

              MoveList<LEGAL> moves(pos);
              if (!moves.size())
                  break;
              g.play(moves.begin()[rng.rand<uint32_t>() % moves.size()]);
          }
      }
}

// pseudo_legal() must accept exactly what generation could produce: never a
// value outside the generated list, and every generated move that is legal.
TEST(MoveGen, PseudoLegalAgreesWithGeneration) {
  PRNG rng(31337);
  for (const auto& start : RandomGameStarts)
  {
      Game g(start.fen, start.chess960);
      for (int ply = 0; ply < 60; ++ply)
      {
          const Position& pos = g.pos;
          std::set<Move> generated = pos.checkers() ? move_set<EVASIONS>(pos) : move_set<NON_EVASIONS>(pos);

          for (Move m : generated)
          {
              if (pos.legal(m))
              {
                  ASSERT_TRUE(pos.pseudo_legal(m)) << pos.fen() << " " << UCI::move(m, start.chess960);
              }
          }

          Bitboard ours = pos.pieces(pos.side_to_move());
          for (int i = 0; i < 400; ++i)
          {
              uint32_t r = rng.rand<uint32_t>();
              Move m = Move(r & 0xFFFF);
              // Half of the probes start on one of our pieces, to reach the deep checks
              if (i & 1)
              {
                  Bitboard b = ours;
                  for (int skip = (r >> 16) % popcount(b); skip > 0; --skip)
                      pop_lsb(b);
                  m = Move((m & ~(63 << 6)) | (lsb(b) << 6));
              }
              if (pos.pseudo_legal(m))
              {
                  ASSERT_TRUE(generated.count(m)) << pos.fen() << " " << UCI::move(m, start.chess960)
                                                   << " type " << (m >> 14);
              }
          }

          MoveList<LEGAL> moves(pos);
          if (!moves.size())
              break;
          g.play(moves.begin()[rng.rand<uint32_t>() % moves.size()]);
      }
  }
}
