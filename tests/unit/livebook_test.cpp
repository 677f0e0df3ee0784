#include <gtest/gtest.h>

#include <string>

#include "board_helpers.h"
#include "livebook.h"

using namespace Vantrel;
using BoardTest::Game;
using BoardTest::find_move;

namespace {

const char* PromotionFen = "8/4P3/8/8/8/8/k7/7K w - - 0 1";

TEST(LiveBookAnswer, OnlyALegalMoveAfterTheLeadingMoveTagIsABookMove) {
  Game start(UCI::StartFEN), promo(PromotionFen);

  struct { const Position& pos; std::string text; bool answered; const char* move; } cases[] = {
      {start.pos, "move:e2e4",                       true,  "e2e4"},
      {start.pos, "move:g1f3\n",                     true,  "g1f3"},  // the move ends at a line break
      {start.pos, "move:d2d4,score:12|move:e2e4",    true,  "d2d4"},  // ... or at other marks
      {start.pos, std::string("move:c2c4\0move:e2e4", 19), true, "c2c4"},
      {start.pos, std::string("mo\0ve:e2e4", 10),    false, nullptr}, // the text ends at a NUL
      {start.pos, "move:e9e4",                       true,  nullptr}, // no such square
      {start.pos, "move:e2e5",                       true,  nullptr}, // no such move
      {start.pos, "move:",                           true,  nullptr},
      {start.pos, " move:e2e4",                      true,  nullptr}, // the tag must lead
      {start.pos, "unknown",                         false, nullptr},
      {start.pos, "",                                false, nullptr},
      {start.pos, "nomove",                          false, nullptr},
      {promo.pos, "move:e7e8Q",                      true,  "e7e8q"}, // promotion in upper case
      {promo.pos, "move:e7e8n",                      true,  "e7e8n"},
  };

  for (const auto& c : cases)
  {
      Search::BookAnswer a = Search::read_book_answer(c.pos, c.text);
      EXPECT_EQ(a.answered, c.answered) << c.text;
      EXPECT_EQ(a.move, c.move ? find_move(c.pos, c.move) : MOVE_NONE) << c.text;
  }
}

TEST(LiveBookAnswer, TheReceiveBufferIsBounded) {
  std::string recv;
  std::string chunk(Search::LiveBookMaxAnswer / 4, 'x');

  for (int i = 0; i < 4; ++i)
      ASSERT_EQ(Search::cURL_WriteFunc(chunk.data(), 1, chunk.size(), &recv), chunk.size());
  EXPECT_EQ(recv.size(), Search::LiveBookMaxAnswer);

  // One more byte ends the transfer and leaves the text as it was
  EXPECT_EQ(Search::cURL_WriteFunc(chunk.data(), 1, 1, &recv), 0u);
  EXPECT_EQ(recv.size(), Search::LiveBookMaxAnswer);

  // A single block larger than the bound is refused whole
  recv.clear();
  EXPECT_EQ(Search::cURL_WriteFunc(chunk.data(), 2, Search::LiveBookMaxAnswer, &recv), 0u);
  EXPECT_TRUE(recv.empty());
}

} // namespace
