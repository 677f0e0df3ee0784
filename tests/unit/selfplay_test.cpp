// Self-play data: the records of a game, the adjudication options, the
// player's determinism, the order of the openings and the set that removes
// repeated positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "position.h"
#include "selfplay.h"
#include "train_data.h"

using namespace Vantrel;
using namespace Vantrel::Train;

namespace {

class SelfPlay : public ::testing::Test {
protected:
  static void SetUpTestSuite() { prepare_engine(); }

  // The adjudication cases were chosen on the classical scores
  static SelfPlayOptions small() {
    SelfPlayOptions o;
    o.network = false;
    o.nodes = 300;
    o.hashMb = 1;
    return o;
  }
};


std::string temp_path(const char* name) {
  return testing::TempDir() + name + std::to_string(getpid());
}

} // namespace

TEST_F(SelfPlay, GameRecordsAreQuietPositionsWithOneResult) {

  SelfPlayOptions o = small();
  o.randomPlies = 6;
  GamePlayer player(o, 7);
  for (int game = 0; game < 3; ++game)
  {
      const std::vector<PackedEntry> records = player.play("");
      ASSERT_GT(records.size(), 5u);
      // The result is the game's, seen from each record's side to move
      const int whiteResult = records[0].sideToMove ? -records[0].result : records[0].result;
      int lastPly = -1;
      for (const PackedEntry& e : records)
      {
          StateInfo st;
          Position pos;
          pos.set(to_fen(e), false, &st);
          EXPECT_FALSE(pos.checkers()) << to_fen(e);
          EXPECT_EQ(e.sideToMove, pos.side_to_move() == BLACK);
          EXPECT_EQ(e.sideToMove ? -e.result : e.result, whiteResult);
          EXPECT_LT(std::abs(e.score), 10000);
          EXPECT_GE(e.gamePly, 6);
          EXPECT_GT(int(e.gamePly), lastPly);
          lastPly = e.gamePly;
      }
  }
}

TEST_F(SelfPlay, AdjudicationOptionsEndTheGame) {

  struct Case { const char* name; int resignCp, resignPlies, drawCp, drawPlies, drawFrom, maxPlies;
                std::size_t maxRecords; bool decisive; };
  const Case cases[] = {
      // Any score of a centipawn or more for one ply resigns: decided at once
      { "resign", 1, 1, 10, 0, 80, 400, 3, true },
      // Any score counts as quiet from the first ply: a draw at once
      { "draw", 1000, 0, 100000, 1, 0, 400, 1, false },
      { "ply limit", 1000, 0, 10, 0, 80, 4, 4, false },
  };
  // From a position with many legal moves, far from mates and dead draws
  const std::string fen = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
  for (const Case& c : cases)
  {
      SelfPlayOptions o = small();
      o.randomPlies = 0;
      o.resignCp = c.resignCp, o.resignPlies = c.resignPlies;
      o.drawCp = c.drawCp, o.drawPlies = c.drawPlies, o.drawFromPly = c.drawFrom;
      o.maxPlies = c.maxPlies;
      GamePlayer player(o, 3);
      for (int game = 0; game < 2; ++game)
      {
          const std::vector<PackedEntry> records = player.play(fen);
          ASSERT_FALSE(records.empty()) << c.name;
          EXPECT_LE(records.size(), c.maxRecords) << c.name;
          EXPECT_EQ(records.back().result != 0, c.decisive) << c.name;
          if (c.decisive)
          {
              // The winner is the side the last score favoured
              EXPECT_EQ(records.back().result > 0, records.back().score > 0) << c.name;
          }
      }
  }
}

TEST_F(SelfPlay, PlayersWithOneSeedPlayTheSameGames) {

  GamePlayer a(small(), 11), b(small(), 11), c(small(), 12);
  std::vector<PackedEntry> ga, gb, gc;
  for (int game = 0; game < 2; ++game)
  {
      for (const PackedEntry& e : a.play("")) ga.push_back(e);
      for (const PackedEntry& e : b.play("")) gb.push_back(e);
      for (const PackedEntry& e : c.play("")) gc.push_back(e);
  }
  ASSERT_EQ(ga.size(), gb.size());
  EXPECT_EQ(std::memcmp(ga.data(), gb.data(), ga.size() * sizeof(PackedEntry)), 0);
  EXPECT_TRUE(ga.size() != gc.size() || std::memcmp(ga.data(), gc.data(), ga.size() * sizeof(PackedEntry)));
}

// Each opening once per pass, the same order on the next pass, another order
// from another seed, and no opening dealt twice to workers drawing at once
TEST(OpeningDeck, DealsEachOpeningOnceBeforeAnyComesAgain) {

  OpeningDeck deck(50, 7);
  std::vector<std::size_t> first, second;
  for (int i = 0; i < 50; ++i)
      first.push_back(deck.next());
  for (int i = 0; i < 50; ++i)
      second.push_back(deck.next());
  std::vector<std::size_t> sorted = first;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i)
      ASSERT_EQ(sorted[i], i);
  EXPECT_EQ(first, second);

  OpeningDeck other(50, 8);
  std::vector<std::size_t> otherOrder;
  for (int i = 0; i < 50; ++i)
      otherOrder.push_back(other.next());
  EXPECT_NE(first, otherOrder);

  EXPECT_EQ(OpeningDeck(0, 1).next(), 0u);

  OpeningDeck shared(4000, 9);
  std::vector<std::vector<std::size_t>> drawn(4);
  std::vector<std::thread> workers;
  for (auto& d : drawn)
      workers.emplace_back([&shared, &d] { for (int i = 0; i < 1000; ++i) d.push_back(shared.next()); });
  for (std::thread& w : workers)
      w.join();
  std::vector<bool> used(4000, false);
  for (const auto& d : drawn)
      for (std::size_t i : d)
      {
          EXPECT_FALSE(used[i]) << i;
          used[i] = true;
      }
}

TEST(PositionSet, KeepsEachBoardAndSideOnce) {

  // Distinct boards: a white king and a black king on every pair of squares
  std::vector<PackedEntry> boards;
  for (int w = 0; w < 64; ++w)
      for (int b = 0; b < 64; ++b)
          if (w != b)
          {
              PackedEntry e{};
              e.occupied = (1ULL << w) | (1ULL << b);
              e.pieces[0] = w < b ? uint8_t(W_KING | (B_KING << 4)) : uint8_t(B_KING | (W_KING << 4));
              boards.push_back(e);
          }
  PositionSet set;
  for (const PackedEntry& e : boards)
      ASSERT_TRUE(set.insert(e));
  EXPECT_EQ(set.size(), boards.size()); // the table grew several times on the way
  for (PackedEntry e : boards)
  {
      // Labels do not make a position new; the side to move does
      e.score = 77, e.result = 1, e.gamePly = 30, e.rule50 = 4;
      EXPECT_FALSE(set.insert(e));
      e.sideToMove = 1;
      EXPECT_TRUE(set.insert(e));
  }
  EXPECT_EQ(set.size(), 2 * boards.size());
}

TEST(PositionSet, ReadsFilesWholeOrNotAtAll) {

  const std::string path = temp_path("selfplay_set");
  std::remove(path.c_str());
  PositionSet set;
  std::size_t records = 99;
  EXPECT_TRUE(insert_file(path, set, records)); // a new file starts empty
  EXPECT_EQ(records, 0u);

  std::vector<PackedEntry> entries(3, PackedEntry{});
  entries[1].occupied = 1, entries[1].pieces[0] = W_KING;
  entries[2] = entries[1];
  entries[2].score = 50;
  ASSERT_TRUE(append_file(path, entries));
  EXPECT_TRUE(insert_file(path, set, records));
  EXPECT_EQ(records, 3u);
  EXPECT_EQ(set.size(), 2u); // two records hold the same board
  EXPECT_FALSE(set.insert(entries[1]));

  // A record cut short by a crash must not be appended to
  std::ofstream(path, std::ios::binary | std::ios::app).write("abc", 3);
  PositionSet other;
  EXPECT_FALSE(insert_file(path, other, records));
  std::remove(path.c_str());
}
