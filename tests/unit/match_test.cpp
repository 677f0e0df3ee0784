// The match runner: its arithmetic against figures worked out by hand from
// the logistic Elo formula, the normal approximation and the GSPRT formula;
// the move notation of its PGN, its dead-draw rule and its opening lines.
#include <gtest/gtest.h>

#include <cmath>

#include "match/game.h"
#include "match/stats.h"
#include "position.h"
#include "uci.h"

using namespace Vantrel;
using namespace Vantrel::Match;

namespace {

// The order is wins, losses, draws, as in the w, l, d columns below. The pair counts keep their
// defaults.
Tally games(int wins, int losses, int draws) {
  Tally t;
  t.wins = wins, t.losses = losses, t.draws = draws;
  return t;
}

Tally pairs(std::array<int, 5> p) {
  Tally t;
  t.pairs = p;
  return t;
}

} // namespace

TEST(MatchStats, EloOfAScore) {
  EXPECT_NEAR(elo(0.5), 0.0, 1e-9);
  EXPECT_NEAR(elo(0.75), 190.8485, 1e-3);  // 400 log10(3)
  EXPECT_NEAR(elo(0.25), -190.8485, 1e-3);
  EXPECT_TRUE(std::isinf(elo(1.0)) && elo(1.0) > 0);
  EXPECT_TRUE(std::isinf(elo(0.0)) && elo(0.0) < 0);
}

// The interval is 1.96 standard errors of the score either way, converted to Elo at its ends, so
// it is lopsided in Elo. For 30-10-10 the score is 35 / 50 = 0.7 and the variance 0.16, so the
// error is 0.4 / sqrt(50) = 0.0566; the lower end 0.7 - 0.1109 = 0.5891 gives 62.601.
TEST(MatchStats, TrinomialInterval) {
  const struct { int w, l, d; double score, elo, low, high; } cases[] = {
    {30, 10, 10, 0.700, 147.191, 62.601, 252.879},
    {12, 12, 12, 0.500, 0.000, -94.963, 94.963},
    {5, 15, 30, 0.400, -70.437, -133.468, -11.710},
  };
  for (const auto& c : cases)
  {
      const Estimate e = trinomial(games(c.w, c.l, c.d));
      ASSERT_TRUE(e.valid);
      EXPECT_NEAR(e.score, c.score, 1e-9) << c.w << "-" << c.l << "-" << c.d;
      EXPECT_NEAR(e.elo(), c.elo, 1e-2) << c.w << "-" << c.l << "-" << c.d;
      EXPECT_NEAR(e.elo_low(), c.low, 1e-2) << c.w << "-" << c.l << "-" << c.d;
      EXPECT_NEAR(e.elo_high(), c.high, 1e-2) << c.w << "-" << c.l << "-" << c.d;
  }
  EXPECT_FALSE(trinomial(games(0, 0, 0)).valid);
}

// Pairs by A's points over both games: 0, 0.5, 1, 1.5, 2
TEST(MatchStats, PentanomialInterval) {
  // The score is a mean over pairs: {0, 1, 3, 4, 2} gives (0.25 + 1.5 + 3 + 2) / 10 = 0.675. The
  // error comes from the spread of those 10 pair results, not of 20 games.
  const struct { std::array<int, 5> p; double score, elo, low, high; } cases[] = {
    {{1, 2, 4, 2, 1}, 0.500, 0.000, -122.818, 122.818},
    {{0, 1, 3, 4, 2}, 0.675, 126.968, 24.742, 256.966},
  };
  for (const auto& c : cases)
  {
      const Estimate e = pentanomial(pairs(c.p));
      ASSERT_TRUE(e.valid);
      EXPECT_NEAR(e.score, c.score, 1e-9);
      EXPECT_NEAR(e.elo(), c.elo, 1e-2);
      EXPECT_NEAR(e.elo_low(), c.low, 1e-2);
      EXPECT_NEAR(e.elo_high(), c.high, 1e-2);
  }
}

// Games and pairs are tallied apart: a pair counts once both its games are in
TEST(MatchStats, TallyOfGamesAndPairs) {
  // add_game() takes half points: 2 for a win, 1 for a draw, 0 for a loss. add_pair() takes the
  // sum over both games, which is also the index into pairs.
  Tally t;
  for (int points : { 2, 1, 1, 0, 2, 2 })
      t.add_game(points);
  t.add_pair(3);
  t.add_pair(1);
  EXPECT_EQ(t.wins, 3);
  EXPECT_EQ(t.losses, 1);
  EXPECT_EQ(t.draws, 2);
  EXPECT_EQ(t.games(), 6);
  EXPECT_EQ(t.pair_count(), 2);
  EXPECT_EQ(t.pairs[3], 1);
  EXPECT_EQ(t.pairs[1], 1);
}

// Draws drop out: the figure is the normal distribution at (wins - losses) / sqrt(wins + losses).
// 30-10 and 10-0 both give 3.1623, hence the same 0.999217. Without a decisive game that quotient
// would be 0 / 0, and 0.5 is expected.
TEST(MatchStats, LikelihoodOfSuperiority) {
  const struct { int w, l, d; double los; } cases[] = {
    {30, 10, 10, 0.999217}, {10, 0, 0, 0.999217}, {5, 15, 30, 0.012674}, {7, 7, 3, 0.5}, {0, 0, 9, 0.5},
  };
  for (const auto& c : cases)
      EXPECT_NEAR(los(games(c.w, c.l, c.d)), c.los, 1e-5) << c.w << "-" << c.l << "-" << c.d;
}

TEST(MatchStats, SequentialTest) {
  Sprt sprt;
  // The default bounds are ln(0.05 / 0.95) and ln(0.95 / 0.05). With both error rates at 0.1 they
  // become -ln(9) and ln(9), so they follow alpha and beta as currently set.
  EXPECT_NEAR(sprt.lower(), -2.944439, 1e-5);
  EXPECT_NEAR(sprt.upper(), 2.944439, 1e-5);
  sprt.alpha = 0.1, sprt.beta = 0.1;
  EXPECT_NEAR(sprt.upper(), 2.197225, 1e-5);
  EXPECT_NEAR(sprt.lower(), -2.197225, 1e-5);

  // A decision needs the ratio to cross 2.944439 either way, so one 2-0 pair at 1.916885 is still
  // open and two at 7.643530 settle on H1. Twelve level pairs have hardly any variance, and
  // dividing by it turns a mean just below the midpoint of the two hypotheses into -5.967788.
  const struct { double elo0, elo1; std::array<int, 5> p; double llr; const char* decision; } cases[] = {
    {0, 10, {0, 1, 3, 4, 2}, 0.476366, ""},
    {0, 5, {3, 10, 20, 5, 2}, -0.258213, ""},
    {0, 5, {0, 0, 10, 30, 10}, 3.543392, "H1"},
    {0, 5, {10, 30, 10, 0, 0}, -3.646872, "H0"},
    // Outcomes not seen count as a thousandth of a pair each
    {0, 5, {0, 0, 12, 0, 0}, -5.967788, "H0"},
    {0, 5, {0, 0, 0, 0, 1}, 1.916885, ""},
    {0, 5, {0, 0, 0, 0, 2}, 7.643530, "H1"},
    {0, 5, {0, 0, 0, 0, 0}, 0.0, ""},
  };
  for (const auto& c : cases)
  {
      Sprt s;
      s.elo0 = c.elo0, s.elo1 = c.elo1;
      EXPECT_NEAR(s.llr(pairs(c.p)), c.llr, 1e-5) << c.p[0] << c.p[1] << c.p[2] << c.p[3] << c.p[4];
      EXPECT_EQ(s.decision(pairs(c.p)), c.decision);
  }
}

namespace {

// A position and the move named by its coordinates
struct Board {
  // pos.set() receives the address of st, so both live in one object; st is declared first and
  // therefore destroyed after pos.
  StateInfo st;
  Position pos;
  explicit Board(const std::string& fen) { pos.set(fen, false, &st); }
};

} // namespace

TEST(MatchGame, StandardAlgebraicNotation) {
  // With three queens, the one on e4 has its file to itself, and the one on h1 shares its file
  // with h4 but has its own rank. The h4 queen shares its file with h1 and its rank with e4, so it
  // needs both.
  const struct { const char* fen; const char* move; const char* san; } cases[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4", "e4"},
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "g1f3", "Nf3"},
    // Two knights reach d2: the file tells them apart
    {"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", "b1d2", "Nbd2"},
    {"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", "f3d2", "Nfd2"},
    // Two rooks on one file: the rank
    {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", "a1a3", "R1a3"},
    {"4k3/8/8/R7/8/8/8/R3K3 w - - 0 1", "a5a3", "R5a3"},
    // Three queens reach e1: file, rank, or both
    {"k7/8/8/8/4Q2Q/8/8/K6Q w - - 0 1", "e4e1", "Qee1"},
    {"k7/8/8/8/4Q2Q/8/8/K6Q w - - 0 1", "h1e1", "Q1e1"},
    {"k7/8/8/8/4Q2Q/8/8/K6Q w - - 0 1", "h4e1", "Qh4e1"},
    // A pinned knight is no rival
    {"4r1k1/8/8/8/8/8/4N3/1N2K3 w - - 0 1", "b1c3", "Nc3"},
    {"3r3k/4P3/8/8/8/8/8/4K3 w - - 0 1", "e7d8q", "exd8=Q+"},
    {"3r3k/4P3/8/8/8/8/8/4K3 w - - 0 1", "e7e8n", "e8=N"},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "O-O"},
    {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", "O-O-O"},
    {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "e5d6", "exd6"},
    {"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq g3 0 2", "d8h4", "Qh4#"},
  };
  for (const auto& c : cases)
  {
      Board b(c.fen);
      std::string text = c.move;
      const Move m = UCI::to_move(b.pos, text);
      // A failed assertion ends the whole test, so san() is not handed MOVE_NONE.
      ASSERT_NE(m, MOVE_NONE) << c.fen << " " << c.move;
      EXPECT_EQ(san(b.pos, m), c.san) << c.fen << " " << c.move;
      EXPECT_EQ(b.pos.fen(), Board(c.fen).pos.fen()) << "the board is left as it was";
  }
}

TEST(MatchGame, InsufficientMaterial) {
  // Two knights are not dead: mate can arise even though it cannot be forced. A lone pawn may
  // still promote.
  const struct { const char* fen; bool dead; } cases[] = {
    {"8/8/4k3/8/8/3K4/8/8 w - - 0 1", true},
    {"8/8/4k3/8/8/3K4/8/6N1 w - - 0 1", true},
    {"8/8/4k3/8/8/3K4/8/5B2 b - - 0 1", true},
    {"8/1b6/4k3/8/8/3K4/8/5B2 w - - 0 1", true},   // bishops on light squares both
    {"8/2b5/4k3/8/8/3K4/8/5B2 w - - 0 1", false},  // on opposite colours
    {"8/8/4k3/8/8/3K4/8/5NN1 w - - 0 1", false},
    {"8/8/4k3/8/8/3K4/8/5BN1 w - - 0 1", false},
    {"8/8/4k3/8/8/3K4/7P/8 w - - 0 1", false},
    {"8/8/4k3/8/8/3K4/8/7R w - - 0 1", false},
  };
  for (const auto& c : cases)
      EXPECT_EQ(insufficient_material(Board(c.fen).pos), c.dead) << c.fen;
}

TEST(MatchGame, OpeningLines) {
  // Missing counters become 0 1, the hmvc and fmvn operations supply them when present, and the
  // quoted "3 4" must not be taken for them. A rejected line gives an empty string and an error
  // text.
  const struct { const char* line; const char* fen; } cases[] = {
    {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
     "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
    {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -",
     "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
    {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - hmvc 2; fmvn 3; c0 \"Two knights\";",
     "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"},
    {"r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - c0 \"3 4\";",
     "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 1"},
    {"8/8/8/8/8/8/8/8 w - - 0 1", ""},             // no kings
    {"rnbqkbnr/pppppppp/8 w KQkq - 0 1", ""},
  };
  for (const auto& c : cases)
  {
      std::string error;
      EXPECT_EQ(opening_fen(c.line, error), c.fen) << c.line;
      EXPECT_EQ(error.empty(), *c.fen != '\0') << c.line << ": " << error;
  }
}
