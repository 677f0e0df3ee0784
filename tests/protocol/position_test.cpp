#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine_process.h"

namespace {

// The engine's documented hash-key scheme, rebuilt here on its own: an
// xorshift64* generator seeded 1070372 draws the piece-square keys (white
// pawn to king, then black, squares a1 to h8), the en passant file keys, the
// castling keys, the side key and the no-pawns key.
struct Keys {
  uint64_t psq[12][64], enpassant[8], castling[16], side, noPawns;

  Keys() {
    uint64_t s = 1070372;
    auto next = [&s] {
      s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
      return s * 2685821657736338717ULL;
    };
    for (auto& piece : psq)
        for (uint64_t& k : piece)
            k = next();
    for (uint64_t& k : enpassant) k = next();
    for (uint64_t& k : castling) k = next();
    side = next();
    noPawns = next();
  }

  // Key of a FEN's placement; positions set up from FEN always carry the
  // en passant key of file a.
  uint64_t of(const std::string& placement, bool black, int castlingRights, int clock) const {
    const std::string pieces = "PNBRQKpnbrqk";
    uint64_t k = enpassant[0] ^ castling[castlingRights] ^ (black ? side : 0);
    int sq = 56;
    for (char c : placement)
        if (c == '/')
            sq -= 16;
        else if (c >= '1' && c <= '8')
            sq += c - '0';
        else
            k ^= psq[pieces.find(c)][sq++];
    if (clock >= 14)
        k ^= uint64_t((clock - 14) / 8) * 6364136223846793005ULL + 1442695040888963407ULL;
    return k;
  }
};

std::string hex(uint64_t k) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", (unsigned long long)k);
  return buf;
}

// The value of the first line of a "d" answer that starts with the label
std::string field(const std::vector<std::string>& lines, const std::string& label) {
  for (const auto& l : lines)
      if (l.rfind(label, 0) == 0)
          return l.substr(label.size());
  return "(missing " + label + ")";
}

struct Engine : EngineProcess {
  Engine() { sync(); } // Past the identification line
  // `answer` is what the command itself must print (nothing by default)
  std::string fen_after(const std::string& cmd, const std::vector<std::string>& answer = {}) {
    EXPECT_EQ(ask(cmd), answer) << cmd;
    return field(ask("d"), "Fen: ");
  }
};

const std::string Start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

} // namespace

TEST(Position, KeyGeneratorMatchesTheKnownDraws) {
  Keys k;
  EXPECT_EQ(k.psq[0][0], 0x083610FB1CD7C6A5ULL);
  EXPECT_EQ(k.side, 0xA0F520A4C9FA5BCCULL);
}

TEST(Position, DrawingOfTheStartPosition) {
  Engine e;
  const std::string sep = " +---+---+---+---+---+---+---+---+";
  std::vector<std::string> expected = {
    "", sep,
    " | r | n | b | q | k | b | n | r | 8", sep,
    " | p | p | p | p | p | p | p | p | 7", sep,
    " |   |   |   |   |   |   |   |   | 6", sep,
    " |   |   |   |   |   |   |   |   | 5", sep,
    " |   |   |   |   |   |   |   |   | 4", sep,
    " |   |   |   |   |   |   |   |   | 3", sep,
    " | P | P | P | P | P | P | P | P | 2", sep,
    " | R | N | B | Q | K | B | N | R | 1", sep,
    "   a   b   c   d   e   f   g   h",
    "",
    "Fen: " + Start,
    "Key: " + hex(Keys().of("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", false, 15, 0)),
    "Checkers: ",
  };
  EXPECT_EQ(e.ask("d"), expected);
}

TEST(Position, KeysOfPositionsSetFromFen) {
  struct { const char* fen; const char* placement; bool black; int castling, clock; const char* checkers; } cases[] = {
    {"4k3/8/8/8/8/8/8/4K3 w - - 0 40", "4k3/8/8/8/8/8/8/4K3", false, 0, 0, ""},
    {"4k3/8/8/8/8/8/8/4K3 b - - 13 40", "4k3/8/8/8/8/8/8/4K3", true, 0, 13, ""},
    {"4k3/8/8/8/8/8/8/4K3 w - - 14 40", "4k3/8/8/8/8/8/8/4K3", false, 0, 14, ""},
    {"4k3/8/8/8/8/8/8/4K3 w - - 21 40", "4k3/8/8/8/8/8/8/4K3", false, 0, 21, ""},
    {"4k3/8/8/8/8/8/8/4K3 w - - 22 40", "4k3/8/8/8/8/8/8/4K3", false, 0, 22, ""},
    {"r3k2r/8/8/8/8/8/8/R3K2R b Kq - 3 9", "r3k2r/8/8/8/8/8/8/R3K2R", true, 1 | 8, 3, ""},
    {"4k3/8/8/8/8/8/8/4K2r w - - 0 1", "4k3/8/8/8/8/8/8/4K2r", false, 0, 0, "h1 "},
    {"4k3/8/8/8/8/5n2/8/4K3 w - - 0 1", "4k3/8/8/8/8/5n2/8/4K3", false, 0, 0, "f3 "},
  };

  Engine e;
  for (const auto& c : cases)
  {
      auto lines = (e.ask(std::string("position fen ") + c.fen), e.ask("d"));
      EXPECT_EQ(field(lines, "Fen: "), c.fen);
      EXPECT_EQ(field(lines, "Key: "), hex(Keys().of(c.placement, c.black, c.castling, c.clock))) << c.fen;
      EXPECT_EQ(field(lines, "Checkers: "), c.checkers) << c.fen;
  }
}

TEST(Position, TranspositionsShareTheirKey) {
  Engine e;
  auto a = (e.ask("position startpos moves g1f3 g8f6 b1c3 b8c6"), e.ask("d"));
  auto b = (e.ask("position startpos moves b1c3 b8c6 g1f3 g8f6"), e.ask("d"));
  auto start = (e.ask("position startpos"), e.ask("d"));
  EXPECT_EQ(field(a, "Fen: "), field(b, "Fen: "));
  EXPECT_EQ(field(a, "Key: "), field(b, "Key: "));
  EXPECT_NE(field(a, "Key: "), field(start, "Key: "));
  const std::string key = field(a, "Key: ");
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key;

  // Knights out and back: the same placement, but the clock differs, and the
  // key folds the clock in only from 14 plies on.
  auto back = (e.ask("position startpos moves g1f3 g8f6 f3g1 f6g8"), e.ask("d"));
  EXPECT_EQ(field(back, "Fen: "), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 4 3");
  EXPECT_EQ(field(back, "Key: "), field(start, "Key: "));
}

// A move list ends at its first illegal move, which one line names
TEST(Position, MoveListsAndTheirCuts) {
  struct { const char* cmd; const char* fen; const char* cut; } cases[] = {
    {"position startpos", Start.c_str(), nullptr},
    {"position startpos e2e4", Start.c_str(), nullptr}, // The token after startpos is consumed
    {"position startpos moves e2e4",
     "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", nullptr},
    {"position startpos moves e2e4 e7e5 xx g1f3",
     "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", "xx"},
    {"position startpos moves e2e4 e2e4 e7e5",
     "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "e2e4"},
    {"position startpos moves e7e5", Start.c_str(), "e7e5"},
    {"position startpos moves e2e4\r", // Line ends of some interfaces
     "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", nullptr},
    {"position startpos moves E2E4", Start.c_str(), "E2E4"},
    {"position fen 8/P6k/8/8/8/8/8/K7 w - - 0 1 moves a7a8Q", "Q7/7k/8/8/8/8/8/K7 b - - 0 1", nullptr},
    {"position fen 8/P6k/8/8/8/8/8/K7 w - - 0 1 moves a7a8n h7g7", "N7/6k1/8/8/8/8/8/K7 w - - 1 2", nullptr},
    {"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1h1", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1h1"},
    {"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1 e8c8", "2kr3r/8/8/8/8/8/8/R4RK1 w - - 2 2", nullptr},
    {"position   fen   4k3/8/8/8/8/8/8/4K3   w  -  -  5  9   moves   e1d1", "4k3/8/8/8/8/8/8/3K4 b - - 6 9", nullptr},
  };

  Engine e;
  for (const auto& c : cases)
  {
      std::vector<std::string> answer;
      if (c.cut)
          answer.push_back(std::string("info string ERROR: illegal move ") + c.cut + ", the moves from it on are ignored");
      EXPECT_EQ(e.fen_after(c.cmd, answer), c.fen) << c.cmd;
  }

  // Malformed commands leave the position as it was
  e.fen_after("position startpos moves d2d4");
  for (const char* cmd : {"position", "position foo", "position moves e7e5"})
      EXPECT_EQ(e.fen_after(cmd), "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - 0 1") << cmd;
}

TEST(Position, CastlingNotationFollowsTheChess960Option) {
  Engine e;
  EXPECT_EQ(e.ask("setoption name UCI_Chess960 value true"), std::vector<std::string>{});
  const std::string fen = "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  EXPECT_EQ(e.fen_after(fen), "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1");
  EXPECT_EQ(e.fen_after(fen + " moves e1g1", {"info string ERROR: illegal move e1g1, the moves from it on are ignored"}),
            "r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1");
  EXPECT_EQ(e.fen_after(fen + " moves e1h1 e8a8"), "2kr3r/8/8/8/8/8/8/R4RK1 w - - 2 2");
}

TEST(Position, FlipMirrorsColoursAndSides) {
  Engine e;
  EXPECT_EQ(e.fen_after("position fen rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3"),
            "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3");
  EXPECT_EQ(e.fen_after("flip"), "rnbqkbnr/pppp1ppp/8/3Pp3/8/8/PPP1PPPP/RNBQKBNR w KQkq e6 0 3");
  EXPECT_EQ(e.fen_after("flip"), "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3");
  EXPECT_EQ(e.fen_after("position fen 4k3/8/8/8/8/8/8/R3K3 w Q - 7 20 moves e1e2"), "4k3/8/8/8/8/8/4K3/R7 b - - 8 20");
  EXPECT_EQ(e.fen_after("flip"), "r7/4k3/8/8/8/8/8/4K3 w - - 8 20");
}

// A FEN that cannot describe a playable position is answered with one error
// line, and there is no position until a valid one: "d", "go" and "perft"
// say so instead of answering for the position before it.
TEST(Position, UnplayableFenIsRefused) {
  const char* bad[] = {
    "position fen",
    "position fen moves e2e4",
    "position fen hello world",
    "position fen 8/8/8/8/8/8/8/8 w - - 0 1",
    "position fen K6K/8/8/8/8/8/8/k7 w - - 0 1",
    "position fen k6R/8/8/8/8/8/8/K7 w - - 0 1",
    "position fen P3k3/8/8/8/8/8/8/4K3 w - - 0 1",
    "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w KQkq - 0 1",
    "position fen qk6/8/8/8/R7/1n6/8/R3K3 w - - 99999999 1", // Would overflow the evaluation
    "position fen 7k/RR6/8/8/8/8/rr6/7K b - - 1000 1",
  };
  const std::string after = "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";

  Engine e;
  for (const char* cmd : bad)
  {
      e.fen_after("position startpos moves e2e4 e7e5");
      auto lines = e.ask(cmd);
      ASSERT_EQ(lines.size(), 1u) << cmd;
      EXPECT_EQ(lines[0].rfind("info string ERROR: ", 0), 0u) << lines[0];
      EXPECT_GT(lines[0].size(), std::string("info string ERROR: ").size()) << cmd;
      const std::string none = "info string ERROR: no position (" + lines[0].substr(19) + ")";
      EXPECT_EQ(e.ask("d"), std::vector<std::string>{none}) << cmd;
      EXPECT_EQ(e.ask("go perft 1"), std::vector<std::string>{none}) << cmd;
      EXPECT_EQ(e.ask("go depth 1"), (std::vector<std::string>{none, "bestmove (none)"})) << cmd;
  }

  // A valid position is played on again
  EXPECT_EQ(e.fen_after("position startpos moves e2e4 e7e5"), after);
  EXPECT_EQ(e.perft("go perft 1").size(), 29u + 3);
  EXPECT_EQ(e.wait_exit(), 0);
}

TEST(Position, PerftListingOfTheStartPosition) {
  // Published divide figures; the order is the generation order
  const std::vector<std::string> expected = {
    "a2a3: 380", "b2b3: 420", "c2c3: 420", "d2d3: 539", "e2e3: 599", "f2f3: 380", "g2g3: 420",
    "h2h3: 380", "a2a4: 420", "b2b4: 421", "c2c4: 441", "d2d4: 560", "e2e4: 600", "f2f4: 401",
    "g2g4: 421", "h2h4: 420", "b1a3: 400", "b1c3: 440", "g1f3: 440", "g1h3: 400",
  };

  Engine e;
  auto lines = e.perft("go perft 3");
  ASSERT_EQ(lines.size(), expected.size() + 3);
  for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(lines[i], expected[i]);
  EXPECT_EQ(lines[20], "");
  EXPECT_EQ(lines[21], "Nodes searched: 8902");
  EXPECT_EQ(lines[22], "");

  // Depth 0 counts like depth 1
  lines = e.perft("go perft 0");
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], "a2a3: 1");
  EXPECT_EQ(lines[21], "Nodes searched: 20");

  // Other limits around it, even one that does not read, leave it alone
  lines = e.perft("go wtime 1000 btime 1000 winc 10 binc 10 perft 2 depth x");
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[21], "Nodes searched: 400");
}

// A perft deeper than the search can ever go would recurse until the thread's
// stack overflows; it is held at the deepest ply instead. It then runs for
// ever, so the engine is killed once it has shown it is alive and counting.
TEST(Position, DeepPerftDoesNotOverflowTheStack) {
  Engine e;
  e.send("go perft 5000");
  e.send("d");
  std::vector<std::string> seen;
  EXPECT_NO_THROW(e.wait_for("Checkers: ", &seen));
  // Without the limit the stack overflows within about 0.2 s
  for (int i = 0; i < 50; ++i)
  {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(e.ask("d").size(), 23u) << "round " << i;
  }
  e.kill_now();
  EXPECT_EQ(e.stderr_text().find("ERROR"), std::string::npos);
}

// The largest clock a FEN may give still leaves the evaluation in range
TEST(Position, LargestClockEvaluates) {
  Engine e;
  e.ask("setoption name Use NNUE value false");
  for (const std::string fen : {"qk6/8/8/8/R7/1n6/8/R3K3 w - - 999 1", "7k/RR6/8/8/8/8/rr6/7K b - - 999 1",
                                "QQQQ4/QQQQ4/7k/8/8/8/8/K7 w - - 999 1"})
  {
      EXPECT_EQ(e.fen_after("position fen " + fen), fen);
      EXPECT_GT(e.ask("eval").size(), 5u) << fen;
  }
  EXPECT_EQ(e.wait_exit(), 0);
  EXPECT_EQ(e.stderr_text(), "");
}
