// Reading PGN for training data: SAN and score words, the games of the match
// runner (tests/data/pgn/match.pgn), random games written as PGN and read
// back, and input that is broken in the ways real files are.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_helpers.h"
#include "misc.h"
#include "movegen.h"
#include "pgn.h"
#include "position.h"
#include "train_data.h"
#include "uci.h"

using namespace Vantrel;
using namespace Vantrel::Train;
using BoardTest::Game;

namespace {

// SAN as a GUI writes it, from the board's own legal moves: a second,
// independent way to name a move.
std::string to_san(Position& pos, Move m) {

  if (type_of(m) == CASTLING)
      return to_sq(m) > from_sq(m) ? "O-O" : "O-O-O";

  const PieceType pt = type_of(pos.moved_piece(m));
  const bool capture = pos.capture(m);
  std::string san;
  if (pt == PAWN)
      san = capture ? std::string(1, char('a' + file_of(from_sq(m)))) : "";
  else
  {
      san = std::string(1, " PNBRQK"[pt]);
      bool clash = false, sameFile = false, sameRank = false;
      for (const ExtMove& o : MoveList<LEGAL>(pos))
          if (o.move != m && to_sq(o) == to_sq(m) && type_of(pos.moved_piece(o)) == pt && type_of(o) != CASTLING)
          {
              clash = true;
              sameFile |= file_of(from_sq(o)) == file_of(from_sq(m));
              sameRank |= rank_of(from_sq(o)) == rank_of(from_sq(m));
          }
      if (clash && (!sameFile || sameRank))
          san += char('a' + file_of(from_sq(m)));
      if (clash && sameFile)
          san += char('1' + rank_of(from_sq(m)));
  }
  if (capture)
      san += 'x';
  san += UCI::square(to_sq(m));
  if (type_of(m) == PROMOTION)
      san += std::string("=") + " PNBRQK"[promotion_type(m)];
  if (pos.gives_check(m))
      san += '+';
  return san;
}

// All games of a text, with what the reader reported.
struct ReadResult {
  std::vector<PgnGame> games;
  std::string errors;
  size_t malformed = 0, unfinished = 0;
};

ReadResult read_all(std::istream& in, const std::string& name = "test.pgn") {
  ReadResult r;
  std::ostringstream errors;
  PgnReader reader(in, name, errors);
  PgnGame g;
  while (reader.next(g))
      r.games.push_back(g);
  r.errors = errors.str();
  r.malformed = reader.malformed();
  r.unfinished = reader.unfinished();
  return r;
}

ReadResult read_text(const std::string& text) {
  std::istringstream in(text);
  return read_all(in);
}

std::string header(const std::string& result, const std::string& fen = "", const std::string& more = "") {
  std::string h = "[Event \"test\"]\n[Result \"" + result + "\"]\n";
  if (!fen.empty())
      h += "[FEN \"" + fen + "\"]\n[SetUp \"1\"]\n";
  return h + more + "\n";
}

} // namespace

TEST(Pgn, SanNamesExactlyOneLegalMove) {
  struct Case { const char* fen; const char* san; const char* uci; };
  const Case cases[] = {
    {UCI::StartFEN, "e4", "e2e4"},
    {UCI::StartFEN, "Nf3", "g1f3"},
    {UCI::StartFEN, "Nf3!?", "g1f3"},
    {UCI::StartFEN, "e5", "(none)"},                       // not legal
    {UCI::StartFEN, "Ke2", "(none)"},
    {UCI::StartFEN, "Nd2", "(none)"},                      // own pawn there
    // Two knights reach d2: the file or the rank must say which
    {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "Nd2", "(none)"},
    {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "Nbd2", "b1d2"},
    {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "Nfd2", "f1d2"},
    {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "Nf1d2", "f1d2"},
    // Forms beyond strict SAN still name one move
    {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "Nb1xd2", "b1d2"},
    {UCI::StartFEN, "e2e4", "e2e4"},
    {"4k3/8/8/8/1N6/8/8/1N2K3 w - - 0 1", "N1d2", "b1d2"},
    {"4k3/8/8/8/1N6/8/8/1N2K3 w - - 0 1", "N4d3", "b4d3"},
    // Promotions, with and without "=", and the piece is required
    {"8/1P2k3/8/8/8/8/8/4K3 w - - 0 1", "b8=Q", "b7b8q"},
    {"8/1P2k3/8/8/8/8/8/4K3 w - - 0 1", "b8N+", "b7b8n"},
    {"8/1P2k3/8/8/8/8/8/4K3 w - - 0 1", "b8", "(none)"},
    {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "bxa8=R", "b7a8r"},
    // En passant, castling both ways (also with zeros), castling through check
    {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "exd6", "e5d6"},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "O-O", "e1g1"},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "0-0-0", "e1c1"},
    {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "O-O-O+", "e8c8"},
    {"r3k2r/8/8/8/8/5q2/8/R3K2R w KQkq - 0 1", "O-O", "(none)"},
    // Nonsense
    {UCI::StartFEN, "", "(none)"},
    {UCI::StartFEN, "xx", "(none)"},
    {UCI::StartFEN, "Zf3", "(none)"},
  };
  for (const Case& c : cases)
  {
      Game g(c.fen);
      EXPECT_EQ(UCI::move(san_to_move(g.pos, c.san), false), c.uci) << c.fen << "  " << c.san;
  }
}

TEST(Pgn, ScoreWordsInEngineUnits) {
  struct Case { const char* comment; bool ok, mate; int score; };
  const Case cases[] = {
    {"+0.31/14 0.210s", true, false, 31 * 208 / 100},
    {"-0.43/6 0.010s", true, false, -43 * 208 / 100},
    {"0.00/3", true, false, 0},
    {"+1.5", true, false, 150 * 208 / 100},
    {"-12/7", true, false, -1200 * 208 / 100},
    {"+M5/20 0.1s", true, true, 32000 - 9},
    {"-M1/245 0.005s", true, true, -(32000 - 1)},
    {"+M1/52 0.003s, White mates", true, true, 32000 - 1},
    {" +0.10/3", true, false, 10 * 208 / 100},
    {"book", false, false, 0},
    {"White mates", false, false, 0},
    {"", false, false, 0},
    {"+0.123/3", false, false, 0},
    {"+1./3", false, false, 0},
    {"+M/3", false, false, 0},
    {"+99999.00/3", false, false, 0},
  };
  for (const Case& c : cases)
  {
      bool mate = !c.mate;
      int score = 12345;
      ASSERT_EQ(parse_score(c.comment, mate, score), c.ok) << c.comment;
      if (c.ok)
      {
          EXPECT_EQ(mate, c.mate) << c.comment;
          EXPECT_EQ(score, c.score) << c.comment;
      }
  }
}

// The match runner's own output: every move read, every comment's score kept,
// and the first records of a game worked out by hand from its text.
TEST(Pgn, GamesOfTheMatchRunner) {
  std::ifstream in(std::string(TESTDATA_DIR) + "/pgn/match.pgn");
  ASSERT_TRUE(in);
  const ReadResult r = read_all(in);
  EXPECT_EQ(r.errors, "");
  ASSERT_EQ(r.games.size(), 4u);

  const size_t plies[] = {37, 37, 60, 52};        // the PlyCount tags
  const int results[] = {1, 1, 0, -1};
  for (size_t i = 0; i < 4; ++i)
  {
      EXPECT_EQ(r.games[i].moves.size(), plies[i]);
      EXPECT_EQ(r.games[i].whiteResult, results[i]);
      for (const PgnMove& m : r.games[i].moves)
          EXPECT_TRUE(m.scored);
  }

  // The rook endgames are scored beyond the evaluation range (+55 pawns and
  // more), then mates: nothing to learn
  EXPECT_TRUE(game_records(r.games[0]).empty());
  EXPECT_TRUE(game_records(r.games[1]).empty());

  // 3. Nc3 {-0.43} c6 {-0.07} 4. d4 {+0.39} exd4 (capture) 5. Qxd4 (capture)
  // d6 {-0.62}; a draw
  const std::vector<PackedEntry> drawn = game_records(r.games[2]);
  ASSERT_GE(drawn.size(), 4u);
  struct Expected { const char* fen; int score; };
  const Expected expected[] = {
    {"rnbqkb1r/pppp1ppp/5n2/4p3/2B1P3/8/PPPP1PPP/RNBQK1NR w - - 2 3", -43 * 208 / 100},
    {"rnbqkb1r/pppp1ppp/5n2/4p3/2B1P3/2N5/PPPP1PPP/R1BQK1NR b - - 3 3", -7 * 208 / 100},
    {"rnbqkb1r/pp1p1ppp/2p2n2/4p3/2B1P3/2N5/PPPP1PPP/R1BQK1NR w - - 0 4", 39 * 208 / 100},
    {"rnbqkb1r/pp1p1ppp/2p2n2/8/2BQP3/2N5/PPP2PPP/R1B1K1NR b - - 0 5", -62 * 208 / 100},
  };
  for (size_t i = 0; i < 4; ++i)
  {
      EXPECT_EQ(to_fen(drawn[i]), expected[i].fen) << i;
      EXPECT_EQ(drawn[i].score, expected[i].score) << i;
      EXPECT_EQ(drawn[i].result, 0) << i;
  }

  // Black won the last game: the records before 26. Ke2 {-M3} carry the
  // result for their side to move; none comes from the mating phase
  const std::vector<PackedEntry> lost = game_records(r.games[3]);
  ASSERT_FALSE(lost.empty());
  for (const PackedEntry& e : lost)
  {
      EXPECT_EQ(e.result, e.sideToMove == 0 ? -1 : 1);
      EXPECT_LT(e.gamePly, 2 * 26 - 2 + 1);
  }
}

// Random games of the board code written as PGN, with their scores in the
// comments, read back: the same moves, the same scores, and the records are
// exactly the positions the filters keep.
TEST(Pgn, RandomGamesRoundTrip) {
  PRNG rng(2718);
  std::string text;
  struct Played { std::vector<Move> moves; std::vector<std::pair<bool, int>> scores; std::string fen; bool chess960; int result; };
  std::vector<Played> played;

  for (const BoardTest::GameStart& start : BoardTest::RandomGameStarts)
      for (int copy = 0; copy < 3; ++copy)
      {
          Played p{ {}, {}, start.fen, start.chess960, int(rng.rand<uint64_t>() % 3) - 1 };
          Game g(start.fen, start.chess960);
          std::string movetext;
          for (int ply = 0; ply < 120; ++ply)
          {
              MoveList<LEGAL> legal(g.pos);
              if (!legal.size())
                  break;
              const Move m = legal.begin()[rng.rand<uint64_t>() % legal.size()];
              if (g.pos.side_to_move() == WHITE || ply == 0)
                  movetext += std::to_string(g.pos.game_ply() / 2 + 1) + (g.pos.side_to_move() == WHITE ? ". " : "... ");
              movetext += to_san(g.pos, m) + " ";
              // Most moves scored (some beyond the range), a few with other comments or none
              const int kind = int(rng.rand<uint64_t>() % 10);
              const int cp = int(rng.rand<uint64_t>() % 12001) - 6000;
              if (kind < 7)
              {
                  char c[64];
                  std::snprintf(c, sizeof c, "{%s%d.%02d/%d 0.01s} ", cp < 0 ? "-" : "+", std::abs(cp) / 100, std::abs(cp) % 100, ply % 20);
                  movetext += c;
                  p.scores.emplace_back(true, cp * 208 / 100);
              }
              else
              {
                  movetext += kind == 7 ? "{book} " : kind == 8 ? "$1 " : "";
                  p.scores.emplace_back(false, 0);
              }
              p.moves.push_back(m);
              g.play(m);
          }
          const char* result = p.result > 0 ? "1-0" : p.result < 0 ? "0-1" : "1/2-1/2";
          text += header(result, p.fen, start.chess960 ? "[Variant \"Chess960\"]\n" : "")
                + movetext + result + "\n\n";
          played.push_back(p);
      }

  const ReadResult r = read_text(text);
  EXPECT_EQ(r.errors, "");
  ASSERT_EQ(r.games.size(), played.size());
  for (size_t i = 0; i < played.size(); ++i)
  {
      const Played& p = played[i];
      const PgnGame& game = r.games[i];
      ASSERT_EQ(game.moves.size(), p.moves.size()) << i;
      EXPECT_EQ(game.chess960, p.chess960);
      EXPECT_EQ(game.whiteResult, p.result);

      Game g(p.fen, p.chess960);
      std::vector<PackedEntry> expected;
      for (size_t j = 0; j < p.moves.size(); ++j)
      {
          EXPECT_EQ(game.moves[j].move, p.moves[j]) << i << " " << j;
          EXPECT_EQ(game.moves[j].scored, p.scores[j].first) << i << " " << j;
          if (p.scores[j].first)
          {
              EXPECT_EQ(game.moves[j].score, p.scores[j].second) << i << " " << j;
              if (   !g.pos.checkers() && !g.pos.capture_or_promotion(p.moves[j])
                  && std::abs(p.scores[j].second) < 10000)
                  expected.push_back(pack(g.pos, p.scores[j].second,
                                          g.pos.side_to_move() == WHITE ? p.result : -p.result));
          }
          g.play(p.moves[j]);
      }
      const std::vector<PackedEntry> records = game_records(game);
      ASSERT_EQ(records.size(), expected.size()) << i;
      EXPECT_EQ(std::memcmp(records.data(), expected.data(), records.size() * sizeof(PackedEntry)), 0) << i;
  }
}

// Broken input: each case is one bad game between two good ones; the bad one
// is reported with the line it starts on or the line of the fault, and
// skipped, and the good ones are read.
TEST(Pgn, BrokenInputIsReportedAndSkipped) {
  const std::string good = header("1-0") + "1. e4 {+0.20/5} e5 {-0.10/5} 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n\n";
  const int goodLines = 5;
  struct Case { const char* name; std::string bad; int line; const char* error; };
  const Case cases[] = {
    {"illegal move", header("1-0") + "1. e4 e5 2. Ke3 1-0\n\n", 4, "no legal move 'Ke3'"},
    {"unreadable move", header("1-0") + "1. e4 e5\n2. @@ 1-0\n\n", 5, "no legal move '@@'"},
    {"ambiguous move", header("*", "4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1") + "1. Nd2 *\n\n", 6, "no legal move 'Nd2'"},
    {"no result", header("1-0") + "1. e4 e5 2. Nf3\n\n", 1, "no result before line 11"},
    {"open comment", header("1-0") + "1. e4 {+0.2/5 e5 2. Nf3 1-0\n\n", 1, "no result before line 11"},
    {"bad tag", "[Event \"test\n[Result \"1-0\"]\n\n1. e4 1-0\n\n", 1, "malformed tag"},
    {"tag without a value", "[Event]\n[Result \"1-0\"]\n\n1. e4 1-0\n\n", 1, "malformed tag"},
    {"bad FEN", header("1-0", "8/8/8/8/8/8/8/8 w - - 0 1") + "1. e4 1-0\n\n", 1, "unplayable start position"},
    {"variation left open", header("1-0") + "1. e4 (1. d4 d5 1-0\n\n", 4, "result inside a variation"},
    {"stray brace", header("1-0") + "1. e4 } e5 1-0\n\n", 4, "unexpected '}'"},
  };
  for (const Case& c : cases)
  {
      const ReadResult r = read_text(good + c.bad + good);
      EXPECT_EQ(r.games.size(), 2u) << c.name;
      EXPECT_EQ(r.malformed, 1u) << c.name;
      EXPECT_EQ(r.errors.rfind("test.pgn:" + std::to_string(goodLines + c.line) + ": ", 0), 0u)
          << c.name << ": " << r.errors;
      EXPECT_NE(r.errors.find(c.error), std::string::npos) << c.name << ": " << r.errors;
      for (const PgnGame& g : r.games)
          EXPECT_EQ(g.moves.size(), 7u) << c.name;
  }
}

// A file cut anywhere: the games before the cut are read, the cut one is
// reported, and nothing else happens. Random bytes are no crash either.
TEST(Pgn, TruncatedAndRandomInput) {
  const std::string good = header("1-0") + "1. e4 {+0.20/5} e5 {-0.10/5} 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n\n";
  const std::string text = good + good;
  for (size_t cut = 0; cut <= text.size(); ++cut)
  {
      const ReadResult r = read_text(text.substr(0, cut));
      const size_t whole = (cut >= good.size() - 2) + (cut >= text.size() - 2);
      EXPECT_EQ(r.games.size(), whole) << cut;
      const bool inAGame = cut % good.size() > 0 && cut % good.size() < good.size() - 2;
      EXPECT_EQ(r.malformed, inAGame ? 1u : 0u) << cut << ": " << r.errors;
  }

  PRNG rng(99);
  const char alphabet[] = "[]{}()\"; \n\t1-0/.*$\\e4NfxO=QK+#ab8\x01\xff";
  for (int i = 0; i < 300; ++i)
  {
      std::string noise = i % 2 ? good : "";
      for (int j = 0; j < 200; ++j)
          noise += alphabet[rng.rand<uint64_t>() % (sizeof(alphabet) - 1)];
      const ReadResult r = read_text(noise + good);
      EXPECT_LE(r.games.size(), 2u + 200u);
  }
}
