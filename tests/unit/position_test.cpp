#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "board_helpers.h"
#include "evaluate.h"
#include "thread.h"

using namespace Vantrel;
using namespace BoardTest;

namespace {

// The key a fresh set() gives the position written by fen(). set() always
// folds in the en passant key of file A (the square is read after the key is
// built), while moves add the key of the real en passant file.
Key fresh_key(const Position& pos) {
  StateInfo si;
  Position fresh;
  fresh.set(pos.fen(), pos.is_chess960(), &si);
  Key k = fresh.state()->key;
  if (pos.ep_square() != SQ_NONE)
      k ^= Zobrist::enpassant[file_of(pos.ep_square())];
  return k;
}

} // namespace

TEST(Position, KeyTablesAreBitExact) {
  EXPECT_EQ(Zobrist::psq[W_PAWN][SQ_A1], 0x083610FB1CD7C6A5ULL);
  EXPECT_EQ(Zobrist::side, 0xA0F520A4C9FA5BCCULL);
  EXPECT_EQ(Zobrist::psq[NO_PIECE][SQ_E4], 0u);
  EXPECT_EQ(Zobrist::psq[B_PAWN - 1][SQ_E4], 0u); // Code 8 names no piece

  int entries = 0;
  for (int i = 0; i < CuckooSize; ++i)
      if (cuckooMove[i] != MOVE_NONE)
      {
          ++entries;
          // Every entry sits in one of its two slots
          EXPECT_TRUE(H1(cuckoo[i]) == i || H2(cuckoo[i]) == i) << i;
      }
  EXPECT_EQ(entries, 3668);
}

TEST(Position, KeyFoldsTheFiftyMoveClock) {
  struct { int clock; int fold; } cases[] = {
    {0, -1}, {13, -1}, {14, 0}, {21, 0}, {22, 1}, {29, 1}, {30, 2},
  };
  for (auto c : cases)
  {
      StateInfo si;
      Position pos;
      pos.set("4k3/8/8/8/8/8/8/4K2R w K - " + std::to_string(c.clock) + " 60", false, &si);
      Key expected = si.key ^ (c.fold < 0 ? 0 : make_key(c.fold));
      EXPECT_EQ(pos.key(), expected) << "clock " << c.clock;
  }
}

TEST(Position, FenRoundTrips) {
  struct { const char* in; bool chess960; const char* out; int gamePly; } cases[] = {
    {StartFen, false, StartFen, 0},
    {"8/8/8/8/8/6k1/6p1/6K1 w - -", false, "8/8/8/8/8/6k1/6p1/6K1 w - - 0 1", 0},
    {"8/8/8/8/8/6k1/6p1/6K1 b - -", false, "8/8/8/8/8/6k1/6p1/6K1 b - - 0 1", 1},
    {"4k3/8/8/8/8/8/8/4K3 w", false, "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0},
    {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 17 40", false, "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 17 40", 79},
    // No black pawn can take on e3: the square is dropped
    {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", false,
     "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", 1},
    {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false,
     "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 4},
    // A square on the wrong rank for the side to move is ignored
    {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f3 0 3", false,
     "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3", 4},
    // Rights without their rook (or king) in place are ignored
    {"4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", false, "4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0},
    {"4k3/8/8/8/8/8/4K3/R6R w KQ - 0 1", false, "4k3/8/8/8/8/8/4K3/R6R w - - 0 1", 0},
    {StartFen, true, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", 0},
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", true,
     "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", 0},
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1", false, StartFen, 0},
    // X-FEN letters take the outermost rook
    {"r1k1r2q/p1ppp1pp/8/8/8/8/P1PPP1PP/R1K1R2Q w KQkq - 0 1", true,
     "r1k1r2q/p1ppp1pp/8/8/8/8/P1PPP1PP/R1K1R2Q w EAea - 0 1", 0},
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 0 1", true,
     "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 0 1", 0},
  };
  for (auto c : cases)
  {
      StateInfo si;
      Position pos;
      pos.set(c.in, c.chess960, &si);
      EXPECT_EQ(pos.fen(), c.out) << c.in;
      EXPECT_EQ(pos.game_ply(), c.gamePly) << c.in;
      EXPECT_TRUE(pos.pos_is_ok()) << c.in;
      EXPECT_EQ(Position::fen_error(c.in, c.chess960), "") << c.in;
  }
}

TEST(Position, KeysOfDifferentRightsAndEnPassant) {
  StateInfo s1, s2;
  Position a, b;
  a.set("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, &s1);
  b.set("r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1", false, &s2);
  EXPECT_NE(a.key(), b.key());
  EXPECT_EQ(a.pawn_key(), b.pawn_key());
  EXPECT_EQ(a.material_key(), b.material_key());

  // The key of a FEN position always holds the file A en passant key
  Key base = Zobrist::castling[ANY_CASTLING] ^ Zobrist::enpassant[FILE_A]
           ^ Zobrist::psq[W_KING][SQ_E1] ^ Zobrist::psq[B_KING][SQ_E8]
           ^ Zobrist::psq[W_ROOK][SQ_A1] ^ Zobrist::psq[W_ROOK][SQ_H1]
           ^ Zobrist::psq[B_ROOK][SQ_A8] ^ Zobrist::psq[B_ROOK][SQ_H8];
  EXPECT_EQ(a.key(), base);

  // After 1.e4 there is no en passant square; after 1.e4 d5 2.e5 f5 it is f6
  Game g(StartFen);
  ASSERT_TRUE(g.play("e2e4"));
  EXPECT_EQ(g.pos.ep_square(), SQ_NONE);
  ASSERT_TRUE(g.play("d7d5 e4e5 f7f5"));
  EXPECT_EQ(g.pos.ep_square(), SQ_F6);
  EXPECT_EQ(g.pos.state()->key, fresh_key(g.pos));
  StateInfo s3;
  Position noEp;
  noEp.set("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3", false, &s3);
  EXPECT_EQ(g.pos.state()->key, noEp.state()->key ^ Zobrist::enpassant[FILE_F]);
}

TEST(Position, EndgameCodes) {
  struct { const char* code; Color strong; const char* fen; } cases[] = {
    {"KBPKN", WHITE, "8/kn6/8/8/8/8/KBP5/8 w - - 0 10"},
    {"KBPKN", BLACK, "8/KN6/8/8/8/8/kbp5/8 w - - 0 10"},
    {"KRvK", WHITE, "8/k7/8/8/8/8/KR6/8 w - - 0 10"},
  };
  for (auto c : cases)
  {
      StateInfo s1, s2;
      Position a, b;
      a.set(c.code, c.strong, &s1);
      b.set(c.fen, false, &s2);
      EXPECT_EQ(a.fen(), c.fen) << c.code;
      EXPECT_EQ(a.material_key(), b.material_key()) << c.code;
  }
}

TEST(Position, Flip) {
  struct { const char* in; const char* out; } cases[] = {
    {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
     "rnbqkbnr/pppp1ppp/8/4p3/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
    {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
     "rnbqkbnr/pppp1ppp/8/8/3PpP2/8/PPP1P1PP/RNBQKBNR b KQkq f3 0 3"},
    {"r3k2r/8/8/8/8/8/8/4K2R w Kq - 5 9", "4k2r/8/8/8/8/8/8/R3K2R b Qk - 5 9"},
  };
  for (auto c : cases)
  {
      StateInfo si;
      Position pos;
      pos.set(c.in, false, &si);
      pos.flip();
      EXPECT_EQ(pos.fen(), c.out) << c.in;
      EXPECT_TRUE(pos.pos_is_ok());
  }

  // Flipping twice is the identity, and the mirrored position has the same tree
  PRNG rng(7);
  for (const auto& start : RandomGameStarts)
  {
      Game g(start.fen, start.chess960);
      for (int ply = 0; ply < 40; ++ply)
      {
          MoveList<LEGAL> moves(g.pos);
          if (!moves.size())
              break;
          g.play(moves.begin()[rng.rand<uint32_t>() % moves.size()]);

          std::string fen = g.pos.fen();
          uint64_t leaves = perft<false>(g.pos, 2);

          StateInfo si;
          Position mirror;
          mirror.set(fen, start.chess960, &si);
          mirror.flip();
          ASSERT_EQ(perft<false>(mirror, 2), leaves) << fen;
          ASSERT_EQ(mirror.non_pawn_material(WHITE), g.pos.non_pawn_material(BLACK));
          mirror.flip();
          ASSERT_EQ(mirror.fen(), fen);
      }
  }
}

TEST(Position, Drawing) {
  StateInfo si;
  Position pos;
  pos.set("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", false, &si);
  std::ostringstream os;
  os << pos;
  std::ostringstream key;
  key << std::hex << std::uppercase;
  key.width(16);
  key.fill('0');
  key << pos.key();

  std::string expected = "\n +---+---+---+---+---+---+---+---+\n"
                         " |   |   |   |   | k |   |   |   | 8\n"
                         " +---+---+---+---+---+---+---+---+\n";
  EXPECT_EQ(os.str().substr(0, expected.size()), expected);
  EXPECT_NE(os.str().find(" |   |   |   |   | K |   |   |   | 1\n +---+---+---+---+---+---+---+---+\n"
                          "   a   b   c   d   e   f   g   h\n\nFen: 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1\nKey: "
                          + key.str() + "\nCheckers: e2 "), std::string::npos);
  EXPECT_EQ(os.str().back(), ' '); // The caller ends the line
}

// Keys, material and check data kept by do_move must equal a fresh set-up at
// every ply, and undoing every move must restore the start exactly.
TEST(Position, IncrementalStateMatchesFreshSetup) {
  PRNG rng(1234);
  for (const auto& start : RandomGameStarts)
      for (int game = 0; game < 6; ++game)
      {
          Game g(start.fen, start.chess960);
          const std::string startFen = g.pos.fen();
          const Key startKey = g.pos.key();
          std::deque<Move> played;

          for (int ply = 0; ply < 120; ++ply)
          {
              MoveList<LEGAL> moves(g.pos);
              if (!moves.size())
                  break;
              Move m = moves.begin()[rng.rand<uint32_t>() % moves.size()];
              bool check = g.pos.gives_check(m);
              g.play(m);
              played.push_back(m);

              StateInfo si;
              Position fresh;
              fresh.set(g.pos.fen(), start.chess960, &si);
              ASSERT_TRUE(g.pos.pos_is_ok()) << g.pos.fen();
              ASSERT_EQ(g.pos.state()->key, fresh_key(g.pos)) << g.pos.fen();
              ASSERT_EQ(g.pos.pawn_key(), fresh.pawn_key()) << g.pos.fen();
              ASSERT_EQ(g.pos.material_key(), fresh.material_key()) << g.pos.fen();
              ASSERT_EQ(g.pos.non_pawn_material(WHITE), fresh.non_pawn_material(WHITE));
              ASSERT_EQ(g.pos.non_pawn_material(BLACK), fresh.non_pawn_material(BLACK));
              ASSERT_EQ(g.pos.psq_score(), fresh.psq_score());
              ASSERT_EQ(bool(g.pos.checkers()), check) << g.pos.fen();
          }

          while (!played.empty())
          {
              g.pos.undo_move(played.back());
              played.pop_back();
          }
          EXPECT_EQ(g.pos.fen(), startFen);
          EXPECT_EQ(g.pos.key(), startKey);
      }
}

// legal() against the plain definition: after the move our king is not attacked.
TEST(Position, LegalAgreesWithMakingTheMove) {
  PRNG rng(99);
  for (const auto& start : RandomGameStarts)
  {
      Game g(start.fen, start.chess960);
      for (int ply = 0; ply < 80; ++ply)
      {
          ExtMove list[MAX_MOVES];
          ExtMove* end = g.pos.checkers() ? generate<EVASIONS>(g.pos, list)
                                          : generate<NON_EVASIONS>(g.pos, list);
          Color us = g.pos.side_to_move();
          for (ExtMove* m = list; m != end; ++m)
          {
              bool isLegal = g.pos.legal(*m);
              // King-takes-rook castling is judged by its path, not by making it
              if (type_of(m->move) == CASTLING)
                  continue;
              StateInfo si;
              g.pos.do_move(*m, si);
              bool kingSafe = !(g.pos.attackers_to(g.pos.square<KING>(us)) & g.pos.pieces(~us));
              g.pos.undo_move(*m);
              ASSERT_EQ(isLegal, kingSafe) << g.pos.fen() << " " << UCI::move(*m, start.chess960);
          }

          MoveList<LEGAL> moves(g.pos);
          if (!moves.size())
              break;
          g.play(moves.begin()[rng.rand<uint32_t>() % moves.size()]);
      }
  }
}

TEST(Position, EnPassantTraps) {
  // Both pawns leave the king's rank: b5xc6 would expose the king to the rook
  for (const char* fen : { "7k/2p5/8/KP5r/8/8/8/8 b - - 0 1" })
  {
      Game g(fen);
      ASSERT_TRUE(g.play("c7c5"));
      EXPECT_EQ(g.pos.ep_square(), SQ_C6);
      Move ep = make<EN_PASSANT>(SQ_B5, SQ_C6);
      EXPECT_TRUE(MoveList<NON_EVASIONS>(g.pos).contains(ep));
      EXPECT_FALSE(MoveList<LEGAL>(g.pos).contains(ep));
  }
  {
      // The same position from FEN: the record built for the en passant square
      // gives the same answer
      StateInfo si;
      Position pos;
      pos.set("7k/8/8/KPp4r/8/8/8/8 w - c6 0 2", false, &si);
      ASSERT_EQ(pos.ep_square(), SQ_C6);
      EXPECT_FALSE(MoveList<LEGAL>(pos).contains(make<EN_PASSANT>(SQ_B5, SQ_C6)));
      EXPECT_EQ(MoveList<LEGAL>(pos).size(), 4u); // Ka4, Ka6, Kb6 and b6
  }

  // e5xd6 opens the rook's rank to the black king: check by the rank rule
  {
      Game g("8/3p4/8/R3P2k/8/8/8/K7 b - - 0 1");
      ASSERT_TRUE(g.play("d7d5"));
      Move ep = make<EN_PASSANT>(SQ_E5, SQ_D6);
      ASSERT_TRUE(MoveList<LEGAL>(g.pos).contains(ep));
      EXPECT_TRUE(g.pos.gives_check(ep));
      StateInfo si;
      g.pos.do_move(ep, si);
      EXPECT_EQ(g.pos.checkers(), square_bb(SQ_A5));
      EXPECT_TRUE(g.pos.pos_is_ok());
  }
  {
      StateInfo si;
      Position pos;
      pos.set("8/8/8/R2pP2k/8/8/8/K7 w - d6 0 2", false, &si);
      ASSERT_EQ(pos.ep_square(), SQ_D6);
      EXPECT_TRUE(pos.gives_check(make<EN_PASSANT>(SQ_E5, SQ_D6)));
  }

  // The capture lands between the checking queen and the king
  {
      StateInfo si;
      Position pos;
      pos.set("8/8/8/1k6/3Pp3/8/8/4KQ2 b - d3 0 1", false, &si);
      ASSERT_TRUE(pos.checkers());
      EXPECT_TRUE(MoveList<LEGAL>(pos).contains(make<EN_PASSANT>(SQ_E4, SQ_D3)));
  }

  // A knight check is not answered by an unrelated en passant capture
  {
      StateInfo si;
      Position pos;
      pos.set("8/8/8/3pP3/8/5n2/8/4K2k w - d6 0 1", false, &si);
      ASSERT_EQ(pos.ep_square(), SQ_D6);
      EXPECT_FALSE(MoveList<EVASIONS>(pos).contains(make<EN_PASSANT>(SQ_E5, SQ_D6)));
      EXPECT_EQ(MoveList<LEGAL>(pos).size(), 4u);
  }

  // A discovered check by the double step cannot be met by taking the pawn
  {
      Game g("2b4k/3p4/8/4P3/8/7K/8/8 b - - 0 1");
      ASSERT_TRUE(g.play("d7d5"));
      ASSERT_TRUE(g.pos.checkers());
      EXPECT_FALSE(MoveList<LEGAL>(g.pos).contains(make<EN_PASSANT>(SQ_E5, SQ_D6)));
  }
}

TEST(Position, CastlingLegality) {
  struct { const char* fen; bool chess960; const char* move; bool pseudo, legal; } cases[] = {
    // f1 is attacked: no king-side castling, queen side is fine
    {"4kr2/8/8/8/8/8/8/R3K2R w KQ - 0 1", false, "e1g1", true, false},
    {"4kr2/8/8/8/8/8/8/R3K2R w KQ - 0 1", false, "e1c1", true, true},
    // b1 may be attacked on the queen side: the king does not cross it
    {"1r2k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", false, "e1c1", true, true},
    {"2r1k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", false, "e1c1", true, false},
    // The path must be empty
    {"4k3/8/8/8/8/8/8/RN2K2R w KQ - 0 1", false, "e1c1", false, false},
    // Chess960: the castling rook shields the king from the queen on a1
    {"4k3/8/8/8/8/8/8/qRK5 w B - 0 1", true, "c1b1", true, false},
    {"4k3/8/8/8/8/8/8/1RK5 w B - 0 1", true, "c1b1", true, true},
    {"4k3/8/8/8/8/8/8/1RK4q w B - 0 1", true, "c1b1", false, false}, // in check: no castling
    // In standard chess a rook off its corner gives no right at all
    {"4k3/8/8/8/8/8/8/rR2K3 w Q - 0 1", false, "e1c1", false, false},
  };
  for (auto c : cases)
  {
      StateInfo si;
      Position pos;
      pos.set(c.fen, c.chess960, &si);
      bool pseudo = false;
      Move castling = MOVE_NONE;
      if (!pos.checkers())
          for (const auto& m : MoveList<NON_EVASIONS>(pos))
              if (type_of(m.move) == CASTLING && UCI::move(m, c.chess960) == c.move)
                  pseudo = true, castling = m;
      EXPECT_EQ(pseudo, c.pseudo) << c.fen << " " << c.move;
      EXPECT_EQ(find_move(pos, c.move) != MOVE_NONE && type_of(find_move(pos, c.move)) == CASTLING,
                c.legal) << c.fen << " " << c.move;
      if (castling != MOVE_NONE)
      {
          EXPECT_TRUE(pos.pseudo_legal(castling));
      }
  }

  // Chess960 castling with king and rook swapping neighbouring squares
  Game g("1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1RK2R2 w FBgb - 0 1", true);
  ASSERT_TRUE(g.play("c1b1"));
  EXPECT_EQ(g.pos.fen(), "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/2KR1R2 b gb - 1 1");
  ASSERT_TRUE(g.play("e8g8"));
  EXPECT_EQ(g.pos.fen(), "1r3rk1/pppppppp/8/8/8/8/PPPPPPPP/2KR1R2 w - - 2 2");
  EXPECT_TRUE(g.pos.pos_is_ok());
}

TEST(Position, StaticExchange) {
  struct { const char* fen; const char* move; int threshold; bool expected; } cases[] = {
    // Pawn takes a knight defended by a pawn
    {"4k3/8/4p3/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 0, true},
    {"4k3/8/4p3/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 655, true},
    {"4k3/8/4p3/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 656, false},
    // Queen takes a pawn defended by a pawn
    {"4k3/8/4p3/3p4/8/8/8/3QK3 w - - 0 1", "d1d5", 0, false},
    // Undefended rook
    {"4k3/8/8/3r4/8/8/8/3QK3 w - - 0 1", "d1d5", 1276, true},
    {"4k3/8/8/3r4/8/8/8/3QK3 w - - 0 1", "d1d5", 1277, false},
    // The rook behind the first one joins in by x-ray
    {"3rk3/8/8/3p4/8/8/3R4/3RK3 w - - 0 1", "d2d5", 126, true},
    {"3rk3/8/8/3p4/8/8/3R4/3RK3 w - - 0 1", "d2d5", 127, false},
    {"3rk3/8/8/3p4/8/8/3R4/4K3 w - - 0 1", "d2d5", 0, false},
    // The defending pawn is pinned to its king by the rook on e1
    {"4k3/8/4p3/3n4/8/1B6/8/4R1K1 w - - 0 1", "b3d5", 781, true},
    {"4k3/8/4p3/3n4/8/1B6/8/5RK1 w - - 0 1", "b3d5", 1, false},
    // Quiet move onto a square the enemy pawn attacks
    {"4k3/8/4p3/8/8/8/8/3QK3 w - - 0 1", "d1d5", 0, false},
    {"4k3/8/4p3/8/8/8/8/3QK3 w - - 0 1", "d1d4", 0, true},
    // The king may recapture only when nothing defends the square
    {"8/8/4k3/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", 0, false},
    {"8/8/4k3/3p4/8/1B6/8/3RK3 w - - 0 1", "d1d5", 0, true},
    // Special moves count as an even exchange
    {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", 0, true},
    {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", 1, false},
  };
  for (auto c : cases)
  {
      StateInfo si;
      Position pos;
      pos.set(c.fen, false, &si);
      Move m = find_move(pos, c.move);
      ASSERT_NE(m, MOVE_NONE) << c.fen << " " << c.move;
      EXPECT_EQ(pos.see_ge(m, Value(c.threshold)), c.expected) << c.fen << " " << c.move;
  }
}

TEST(Position, DrawsAndRepetitions) {
  struct { const char* fen; bool draw; } fifty[] = {
    {"7k/6Q1/6K1/8/8/8/8/8 b - - 100 80", false}, // Checkmate wins over the fifty-move rule
    {"7k/8/8/8/8/8/8/K6Q b - - 100 80", true},    // In check with a legal move
    {"7k/8/8/8/8/8/8/K5Q1 w - - 100 80", true},
    {"7k/8/8/8/8/8/8/K5Q1 w - - 99 80", false},
  };
  for (auto c : fifty)
  {
      StateInfo si;
      Position pos;
      pos.set(c.fen, false, &si);
      EXPECT_EQ(pos.is_draw(0), c.draw) << c.fen;
  }

  Game g(StartFen);
  ASSERT_TRUE(g.play("g1f3 g8f6 f3g1"));
  EXPECT_FALSE(g.pos.has_repeated());
  // ...Ng8 would repeat the start position
  EXPECT_TRUE(g.pos.has_game_cycle(4));
  EXPECT_FALSE(g.pos.has_game_cycle(3));
  ASSERT_TRUE(g.play("f6g8"));
  EXPECT_EQ(g.pos.state()->repetition, 4);
  EXPECT_TRUE(g.pos.has_repeated());
  EXPECT_TRUE(g.pos.is_draw(5));
  EXPECT_FALSE(g.pos.is_draw(4)); // The earlier occurrence is before the root
  ASSERT_TRUE(g.play("g1f3 g8f6 f3g1 f6g8"));
  EXPECT_EQ(g.pos.state()->repetition, -4); // A repeated repetition
  EXPECT_TRUE(g.pos.is_draw(0));
  // Ra1-a4 would restore the first position, unless a piece stands between
  for (auto [fen, cycle] : { std::pair{"4k3/8/8/8/R7/8/7P/4K3 w - - 0 1", true},
                             std::pair{"4k3/8/8/8/R7/8/P7/4K3 w - - 0 1", false} })
  {
      Game r(fen);
      ASSERT_TRUE(r.play("a4b4 e8d8 b4b1 d8e8 b1a1"));
      EXPECT_EQ(r.pos.has_game_cycle(10), cycle) << fen;
  }
  // A null move cuts the history
  StateInfo ns;
  g.pos.do_null_move(ns);
  EXPECT_FALSE(g.pos.has_repeated());
  EXPECT_FALSE(g.pos.has_game_cycle(10));
  g.pos.undo_null_move();
  EXPECT_TRUE(g.pos.has_repeated());
}

TEST(Position, NullMove) {
  Game g("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3");
  Key before = g.pos.key();
  StateInfo ns;
  g.pos.do_null_move(ns);
  EXPECT_EQ(g.pos.side_to_move(), BLACK);
  EXPECT_EQ(g.pos.ep_square(), SQ_NONE);
  // The FEN key never held the f-file key, yet passing takes it out
  EXPECT_EQ(g.pos.state()->key, fresh_key(g.pos) ^ Zobrist::enpassant[FILE_F]);
  EXPECT_EQ(g.pos.state()->dirtyPiece.dirty_num, 0);
  EXPECT_EQ(g.pos.rule50_count(), 1);
  EXPECT_TRUE(g.pos.pos_is_ok());
  g.pos.undo_null_move();
  EXPECT_EQ(g.pos.key(), before);
  EXPECT_EQ(g.pos.side_to_move(), WHITE);
}

TEST(Position, KeyAfter) {
  struct { const char* fen; const char* move; } cases[] = {
    {StartFen, "g1f3"},
    {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5"},
    {"4k3/8/8/3p4/4P3/8/8/4K3 b - - 0 1", "e8f8"},
  };
  for (auto c : cases)
  {
      Game g(c.fen);
      Move m = find_move(g.pos, c.move);
      ASSERT_NE(m, MOVE_NONE);
      Key predicted = g.pos.key_after(m);
      g.play(m);
      EXPECT_EQ(g.pos.key(), predicted) << c.fen << " " << c.move;
  }
}

TEST(Position, DirtyPieces) {
  struct { const char* fen; const char* move; int num; Piece pc[3]; Square from[3], to[3]; } cases[] = {
    {StartFen, "e2e4", 1, {W_PAWN}, {SQ_E2}, {SQ_E4}},
    {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5", 2, {W_PAWN, B_PAWN}, {SQ_E4, SQ_D5}, {SQ_D5, SQ_NONE}},
    {"4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", 2, {W_KING, W_ROOK}, {SQ_E1, SQ_A1}, {SQ_C1, SQ_D1}},
    {"1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7b8q", 3, {W_PAWN, B_ROOK, W_QUEEN},
     {SQ_A7, SQ_B8, SQ_NONE}, {SQ_NONE, SQ_NONE, SQ_B8}},
  };
  for (auto c : cases)
  {
      Game g(c.fen);
      ASSERT_TRUE(g.play(c.move)) << c.move;
      const DirtyPiece& dp = g.pos.state()->dirtyPiece;
      ASSERT_EQ(dp.dirty_num, c.num) << c.move;
      for (int i = 0; i < c.num; ++i)
      {
          EXPECT_EQ(dp.piece[i], c.pc[i]) << c.move << " entry " << i;
          EXPECT_EQ(dp.from[i], c.from[i]) << c.move << " entry " << i;
          EXPECT_EQ(dp.to[i], c.to[i]) << c.move << " entry " << i;
      }
      EXPECT_EQ(g.pos.state()->accumulator.status[WHITE], Eval::NNUE::EMPTY);
  }
}

TEST(Position, KingDanger) {
  struct { const char* fen; bool danger; } cases[] = {
    {StartFen, false},
    {"6k1/5ppp/6N1/8/8/8/8/5RK1 b - - 0 1", true},  // Rook on f7, knight covers f8 and h8
    {"6k1/5ppp/8/8/8/8/8/5RK1 b - - 0 1", false},   // f8 and h8 are free
  };
  for (auto c : cases)
  {
      StateInfo si;
      Position pos;
      pos.set(c.fen, false, &si);
      EXPECT_EQ(pos.king_danger(), c.danger) << c.fen;
  }
}

TEST(Position, FenErrors) {
  const char* valid[] = {
    StartFen,
    "8/8/8/8/8/6k1/6p1/6K1 w - -",
    "8/8/8/8/8/6k1/6p1/6K1 b",
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e4 0 0",
    "4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha - 0 1",
    "4k3/8/8/8/8/8/8/4K3 w - - 0 1 ",
    "4k3/8/8/8/8/8/8/4K3 w - - 12",
  };
  for (const char* fen : valid)
      EXPECT_EQ(Position::fen_error(fen, false), "") << fen;

  struct { const char* fen; const char* reason; } invalid[] = {
    {"", "the piece placement is empty"},
    {" 4k3/8/8/8/8/8/8/4K3 w - - 0 1", "the piece placement is empty"},
    {"4k3/8/8/8/8/8/8/8 w - - 0 1", "white must have exactly one king"},
    {"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", "white must have exactly one king"},
    {"8/8/8/8/8/8/8/4K3 w - - 0 1", "black must have exactly one king"},
    {"4k3/8/9/8/8/8/8/4K3 w - - 0 1", "unexpected character in the piece placement"},
    {"4k3/8/7/8/8/8/8/4K3 w - - 0 1", "rank 6 does not add up to 8 files"},
    {"4k3/8/8/8/8/8/8/4K3p w - - 0 1", "rank 1 does not add up to 8 files"},
    {"4k3/8/8/8/8/8/8/4K2 w - - 0 1", "rank 1 does not add up to 8 files"},
    {"4k3/8/8/8/8/8/4K3 w - - 0 1", "the piece placement does not have 8 ranks"},
    {"4k3/8/8/8/8/8/8/4K3/8 w - - 0 1", "more than 8 ranks in the piece placement"},
    {"4k3/8/8/8/8/8/8/P3K3 w - - 0 1", "pawn on the first or last rank"},
    {"p3k3/8/8/8/8/8/8/4K3 w - - 0 1", "pawn on the first or last rank"},
    {"4k3/8/8/8/8/N7/PPPPPPPP/QQQQKQQQ w - - 0 1", "more than 16 white pieces"},
    {"4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1", "more than 8 black pawns"},
    {"4k2R/8/8/8/8/8/8/4K3 w - - 0 1", "the side not to move is in check"},
    {"8/8/8/8/8/8/8/3Kk3 w - - 0 1", "the side not to move is in check"},
    {"4k3/8/8/8/8/8/8/4K3", "missing side to move field"},
    {"4k3/8/8/8/8/8/8/4K3 x - - 0 1", "unreadable side to move field"},
    {"4k3/8/8/8/8/8/8/4K3 white - - 0 1", "unreadable side to move field"},
    {"4k3/8/8/8/8/8/8/4K3  w - - 0 1", "unreadable side to move field"},
    {"4k3/8/8/8/8/8/8/4K3 w  - - 0 1", "fields must be separated by single blanks"},
    {"4k3/8/8/8/8/8/8/4K3 w KX - 0 1", "unreadable castling field"},
    {"4k3/8/8/8/8/8/8/4K3 w - e9 0 1", "unreadable en passant field"},
    {"4k3/8/8/8/8/8/8/4K3 w - e33 0 1", "unreadable en passant field"},
    {"4k3/8/8/8/8/8/8/4K3 w - - x 1", "unreadable halfmove clock"},
    {"4k3/8/8/8/8/8/8/4K3 w - - -3 1", "unreadable halfmove clock"},
    {"4k3/8/8/8/8/8/8/4K3 w - - 0 1x", "unreadable fullmove number"},
    {"4k3/8/8/8/8/8/8/4K3 w - - 0 12345678901", "fullmove number out of range"},
    {"4k3/8/8/8/8/8/8/4K3 w - - 0 1 moves", "unexpected text after the move counters"},
  };
  for (auto c : invalid)
      EXPECT_EQ(Position::fen_error(c.fen, false), c.reason) << c.fen;
}

// Random and mutated FEN text must never crash fen_error(), and whatever it
// accepts must set up a consistent position whose moves can all be made.
TEST(Position, FenErrorFuzz) {
  const char alphabet[] = "pnbrqkPNBRQK12345678/ wb-KQkqAHah3609x\t";
  const std::string seeds[] = {
    StartFen, Kiwipete, "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "8/8/8/1k6/3Pp3/8/8/4KQ2 b - d3 0 1", "1r2k1r1/pppppppp/8/8/8/8/PPPPPPPP/1R2K1R1 w GBgb - 0 1",
  };
  PRNG rng(424242);
  int accepted = 0;

  for (int iter = 0; iter < 20000; ++iter)
  {
      std::string fen;
      switch (iter % 4)
      {
      case 0: // Random bytes, any value
          for (int n = rng.rand<uint32_t>() % 90; n > 0; --n)
              fen += char(rng.rand<uint32_t>() & 0xFF);
          break;
      case 1: // Random text over the FEN alphabet
          for (int n = rng.rand<uint32_t>() % 90; n > 0; --n)
              fen += alphabet[rng.rand<uint32_t>() % (sizeof(alphabet) - 1)];
          break;
      default: // A valid FEN with a few characters replaced, inserted or deleted
          fen = seeds[rng.rand<uint32_t>() % std::size(seeds)];
          for (int n = 1 + rng.rand<uint32_t>() % 3; n > 0 && !fen.empty(); --n)
          {
              size_t at = rng.rand<uint32_t>() % fen.size();
              char c = alphabet[rng.rand<uint32_t>() % (sizeof(alphabet) - 1)];
              switch (rng.rand<uint32_t>() % 3)
              {
              case 0: fen[at] = c; break;
              case 1: fen.insert(fen.begin() + at, c); break;
              default: fen.erase(at, 1);
              }
          }
      }

      for (bool chess960 : { false, true })
      {
          if (!Position::fen_error(fen, chess960).empty())
              continue;

          ++accepted;
          StateInfo si;
          Position pos;
          pos.set(fen, chess960, &si);
          ASSERT_TRUE(pos.pos_is_ok()) << fen;
          for (const auto& m : MoveList<LEGAL>(pos))
          {
              StateInfo st;
              pos.do_move(m, st);
              ASSERT_TRUE(pos.pos_is_ok()) << fen << " " << UCI::move(m, chess960);
              pos.undo_move(m);
          }
      }
  }
  EXPECT_GT(accepted, 500); // The mutations must reach set() often enough to matter

  // Huge input
  EXPECT_NE(Position::fen_error(std::string(1 << 20, '8'), false), "");
  EXPECT_NE(Position::fen_error(std::string(StartFen) + std::string(1 << 20, ' ') + "x", false), "");
}
