#include <gtest/gtest.h>

#include <vector>

#include "bitboard.h"
#include "endgame.h"

using namespace Vantrel;

namespace {

// The game rules of KPK written out independently of the bitbase builder,
// with White owning the pawn (files A-D, ranks 2-7).
bool valid(Square wk, Square wp, Square bk, Color stm) {
  return   distance(wk, bk) > 1
        && wk != wp && bk != wp
        && !(stm == WHITE && (pawn_attacks_bb(WHITE, wp) & bk));
}

bool win(Square wk, Square wp, Square bk, Color stm) {
  return Bitbases::probe(wk, wp, bk, stm);
}

// Whether the black king, to move, may step to s.
bool black_may_go(Square wk, Square wp, Square s) {
  return   distance(wk, s) > 1
        && !(pawn_attacks_bb(WHITE, wp) & s);
}

// The bitbase must be a fixed point of the rules: with Black to move a win
// means Black has moves, cannot take the pawn and every move loses; with White
// to move a win means some move (or a safe promotion) keeps the win.
TEST(KPKBitbase, AgreesWithTheRulesEverywhere) {

  int wins = 0, checked = 0;

  for (Square wp = SQ_A2; wp <= SQ_H7; ++wp)
  {
      if (file_of(wp) > FILE_D)
          continue;

      for (Square wk = SQ_A1; wk <= SQ_H8; ++wk)
          for (Square bk = SQ_A1; bk <= SQ_H8; ++bk)
          {
              for (Color stm : { WHITE, BLACK })
              {
                  if (!valid(wk, wp, bk, stm))
                  {
                      EXPECT_FALSE(win(wk, wp, bk, stm));
                      continue;
                  }
                  ++checked;
                  wins += win(wk, wp, bk, stm);

                  if (stm == BLACK)
                  {
                      bool hasMove = false, allLose = true;
                      for (Bitboard b = attacks_bb<KING>(bk); b; )
                      {
                          Square to = pop_lsb(b);
                          if (!black_may_go(wk, wp, to))
                              continue;
                          hasMove = true;
                          // Taking the pawn leaves a bare king: a draw
                          allLose &= to != wp && win(wk, wp, to, WHITE);
                      }
                      EXPECT_EQ(win(wk, wp, bk, BLACK), hasMove && allLose)
                          << "wk " << wk << " wp " << wp << " bk " << bk;
                  }
                  else
                  {
                      Square q = wp + NORTH;
                      bool someWin =   rank_of(wp) == RANK_7
                                    && q != wk && q != bk
                                    && (distance(bk, q) > 1 || distance(wk, q) == 1);

                      for (Bitboard b = attacks_bb<KING>(wk); b; )
                      {
                          Square to = pop_lsb(b);
                          if (distance(to, bk) > 1 && to != wp)
                              someWin |= win(to, wp, bk, BLACK);
                      }
                      if (rank_of(wp) < RANK_7 && q != wk && q != bk)
                      {
                          someWin |= win(wk, q, bk, BLACK);
                          if (rank_of(wp) == RANK_2 && q + NORTH != wk && q + NORTH != bk)
                              someWin |= win(wk, q + NORTH, bk, BLACK);
                      }
                      EXPECT_EQ(win(wk, wp, bk, WHITE), someWin)
                          << "wk " << wk << " wp " << wp << " bk " << bk;
                  }
              }
          }
  }

  // Fixed figures of this table; a change means the builder changed.
  EXPECT_EQ(checked, 165676);
  EXPECT_EQ(wins, 111282);
}

struct KPKCase { Square wk, wp, bk; Color stm; bool win; };

TEST(KPKBitbase, KnownPositions) {
  const KPKCase cases[] = {
    // King in front of its pawn on the sixth rank (E-file mirrored to D):
    // a win whoever moves, 1...Kd8 2.Kf7 (mirrored) and the pawn runs
    { SQ_D6, SQ_D5, SQ_D8, WHITE, true  },
    { SQ_D6, SQ_D5, SQ_D8, BLACK, true  },
    // Kings three ranks apart: whoever moves takes the opposition
    { SQ_D4, SQ_D3, SQ_D7, WHITE, true  },
    { SQ_D4, SQ_D3, SQ_D7, BLACK, false },
    // The defending king in front of the pawn with the opposition
    { SQ_D4, SQ_D3, SQ_D6, WHITE, false },
    { SQ_D4, SQ_D3, SQ_D6, BLACK, true  },
    // A rook pawn with the defending king in the corner
    { SQ_B6, SQ_A6, SQ_A8, WHITE, false },
    // The defending king far away: the pawn runs
    { SQ_A1, SQ_C5, SQ_H1, WHITE, true  },
    { SQ_A1, SQ_C5, SQ_H1, BLACK, true  },
    // Black takes the unprotected pawn
    { SQ_A1, SQ_C5, SQ_C6, BLACK, false },
  };

  for (const KPKCase& c : cases)
      EXPECT_EQ(win(c.wk, c.wp, c.bk, c.stm), c.win)
          << "wk " << c.wk << " wp " << c.wp << " bk " << c.bk << " stm " << c.stm;
}

// The shipped table is the retrograde solution, word for word, so the
// engine decides KPK exactly as when it solved it at every start.
TEST(KPKBitbase, ShippedTableIsTheSolution) {
  const std::vector<uint64_t> solved = Bitbases::solve();
  ASSERT_EQ(solved.size(), size_t(Bitbases::KPKWords));
  for (unsigned i = 0; i < Bitbases::KPKWords; ++i)
      ASSERT_EQ(Bitbases::KPKTable[i], solved[i]) << "word " << i;
}

} // namespace
