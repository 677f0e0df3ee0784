// "genfens", the opening generator of distributed testing frameworks: count,
// format, positions the engine itself accepts with a move to play, the seed,
// the book and the limit of the quick search.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

const std::string Prefix = "info string genfens ";

// The FENs of the genfens lines of an output; `others` gets every other line
// after the identification and the network line.
std::vector<std::string> fens_of(const std::string& out, std::vector<std::string>* others = nullptr) {
  std::vector<std::string> fens;
  for (const std::string& l : split_lines(out))
      if (l.rfind(Prefix, 0) == 0)
          fens.push_back(l.substr(Prefix.size()));
      else if (others && l.rfind("Ostrevan ", 0) != 0 && l.rfind("info string NNUE", 0) != 0)
          others->push_back(l);
  return fens;
}

// The command as a framework runs it: the command and "quit" as two
// arguments, which the engine joins into one command line.
std::vector<std::string> genfens(const std::string& command, std::vector<std::string>* others = nullptr) {
  RunResult r = run_engine("", {command, "quit"});
  EXPECT_EQ(r.status, 0) << r.out;
  return fens_of(r.out, others);
}

std::vector<std::string> fields_of(const std::string& fen) {
  std::istringstream is(fen);
  std::vector<std::string> fields;
  for (std::string f; is >> f; )
      fields.push_back(f);
  return fields;
}

// Every FEN is set up by the engine's own reader without complaint, and
// has at least one legal move.
void expect_playable(const std::vector<std::string>& fens) {
  EngineProcess e;
  e.sync();
  for (const std::string& fen : fens)
  {
      EXPECT_TRUE(e.ask("position fen " + fen).empty()) << fen;
      const auto listing = e.perft("go perft 1");
      ASSERT_GE(listing.size(), 3u) << fen;
      EXPECT_NE(listing[listing.size() - 2], "Nodes searched: 0") << fen;
  }
  EXPECT_EQ(e.wait_exit(), 0);
}

struct BookFile {
  explicit BookFile(const std::string& text) : path(dir.path + "/book.epd") { std::ofstream(path) << text; }
  TempDir dir;
  std::string path;
};

} // namespace

TEST(Genfens, CommandLineFormPrintsDistinctPlayablePositions) {
  std::vector<std::string> others;
  const auto fens = genfens("genfens 10 seed 1 book None", &others);
  ASSERT_EQ(fens.size(), 10u);
  EXPECT_TRUE(others.empty()) << others.front();
  EXPECT_EQ(std::set<std::string>(fens.begin(), fens.end()).size(), fens.size());

  std::set<std::string> sides;
  for (const std::string& fen : fens)
  {
      const auto f = fields_of(fen);
      ASSERT_EQ(f.size(), 6u) << fen;
      EXPECT_EQ(f[5], "5") << "eight or nine plies from the start: " << fen;
      sides.insert(f[1]);
  }
  EXPECT_EQ(sides.size(), 2u) << "both sides to move";
  expect_playable(fens);
}

TEST(Genfens, TheSeedDecides) {
  const auto a = genfens("genfens 30 seed 7 book None");
  ASSERT_EQ(a.size(), 30u);
  EXPECT_EQ(genfens("genfens 30 seed 7 book None"), a);
  const auto b = genfens("genfens 30 seed 8 book None");
  ASSERT_EQ(b.size(), 30u);
  EXPECT_NE(b, a);

  // In the loop, after a search, the same seed gives the same positions
  EngineProcess e;
  e.sync();
  e.send("position startpos moves e2e4");
  e.send("go depth 5");
  e.wait_for("bestmove");
  EXPECT_EQ(fens_of([&] {
              std::string out;
              for (const std::string& l : e.ask("genfens 30 seed 7 book None"))
                  out += l + "\n";
              return out;
            }()), a);
  EXPECT_EQ(e.wait_exit(), 0);
}

// Book lines as FEN (with counters) or EPD (opcodes after the four fields,
// the counters among them); lines that are no position are passed over.
TEST(Genfens, PositionsGrowFromRandomBookLines) {
  BookFile book("rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 30\n"
                "no position here\n"
                "\n"
                "1nbqkbn1/pppppppp/8/8/8/8/PPPPPPPP/1NBQKBN1 b - - bm Nf6; id \"no rooks\";\n"
                "rnbqkbnr/8/8/8/8/8/8/RNBQKBNR w KQkq - hmvc 0; fmvn 60; c0 \"no pawns\";\n");
  const auto fens = genfens("genfens 60 seed 3 book " + book.path + " plies 1");
  ASSERT_EQ(fens.size(), 60u);
  int noQueens = 0, noRooks = 0, noPawns = 0;
  for (const std::string& fen : fens)
  {
      const auto f = fields_of(fen);
      ASSERT_EQ(f.size(), 6u) << fen;
      const int fullmove = std::stoi(f[5]);
      // One or two plies from one of the two lines, counters included
      if (f[0].find_first_of("qQ") == std::string::npos && fullmove >= 30 && fullmove <= 31)
          ++noQueens;
      else if (f[0].find_first_of("rR") == std::string::npos && fullmove >= 1 && fullmove <= 2)
          ++noRooks;
      else if (f[0].find_first_of("pP") == std::string::npos && fullmove >= 60 && fullmove <= 61)
          ++noPawns;
      else
          ADD_FAILURE() << fen;
  }
  EXPECT_GT(noQueens, 5);
  EXPECT_GT(noRooks, 5);
  EXPECT_GT(noPawns, 5);
  expect_playable(fens);
}

// A position a queen down is beyond the default limit of the quick search
// and within a wide one; a finished game is never a starting position. With
// plies 0 each try takes the book line itself or one ply more.
TEST(Genfens, LimitAndFinishedGames) {
  struct Case { const char* book; const char* extra; size_t low, high; const char* never; };
  const Case cases[] = {
    // Black's 21 moves (Kd8 too) and the line itself are all there is
    {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", "", 0, 0, ""},
    {"rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", "limit 5000", 22, 22, ""},
    // Rh8 mates: the other 19 moves and the line itself remain
    {"k7/8/1K6/8/8/8/8/7R w - - 0 1", "limit 100000", 20, 20, "k6R/8/1K6/8/8/8/8/8 b"},
    {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "limit 100000", 0, 0, ""},  // stalemate
    {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "limit 100000", 0, 0, ""},  // mate
    {"8/8/4k3/8/8/3K4/8/8 w - - 0 1", "limit 100000", 0, 0, ""},   // bare kings
    {"8/8/4k3/8/8/3K4/8/7R w - - 100 80", "limit 100000", 0, 0, ""} // fifty moves
  };
  for (const Case& c : cases)
  {
      BookFile book(std::string(c.book) + "\n");
      std::vector<std::string> others;
      const auto fens = genfens("genfens 30 seed 5 book " + book.path + " plies 0 " + c.extra, &others);
      EXPECT_GE(fens.size(), c.low) << c.book << " " << c.extra;
      EXPECT_LE(fens.size(), c.high) << c.book << " " << c.extra;
      for (const std::string& fen : fens)
          EXPECT_TRUE(!*c.never || fen.rfind(c.never, 0) != 0) << fen;
      // A shortfall is reported
      EXPECT_EQ(others.size(), fens.size() < 30 ? 1u : 0u) << c.book;
  }
}

TEST(Genfens, MalformedCommandsAndBooksAreReported) {
  const char* commands[] = {
    "genfens",
    "genfens ten seed 1 book None",
    "genfens 5 seed x book None",
    "genfens 5 book None",
    "genfens 5 seed 1 book /nonexistent/book.epd",
    "genfens 5 seed 1 book None plies",
    "genfens 5 seed 1 book None depth 3",
  };
  for (const char* c : commands)
  {
      std::vector<std::string> others;
      EXPECT_TRUE(genfens(c, &others).empty()) << c;
      ASSERT_EQ(others.size(), 1u) << c;
      EXPECT_EQ(others[0].rfind("info string ERROR: ", 0), 0u) << others[0];
  }
}
