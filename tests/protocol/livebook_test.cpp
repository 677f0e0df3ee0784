// The live book as a GUI sees it, against the local book server: book moves
// played without a search, the retry and depth counters, the one
// contribution after a run of misses, and a service that is slow, silent or
// sends garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "book_server.h"
#include "engine_process.h"

namespace {

const std::string StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const std::string StartBoard =
    "rnbqkbnr%2Fpppppppp%2F8%2F8%2F8%2F8%2FPPPPPPPP%2FRNBQKBNR%20w%20KQkq%20-%200%201";

// The first moves of a game, each with its book move
const std::string OpeningBook =
    StartFen + ";e2e4\n"
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1;e7e5\n"
    "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2;g1f3\n";

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// True when the lines show a search: an info line other than a string
bool searched(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return starts_with(l, "info ") && !starts_with(l, "info string");
  });
}

std::string move_of(const std::string& bestmoveLine) {
  std::istringstream is(bestmoveLine);
  std::string tok, move;
  is >> tok >> move;
  return move;
}

// The "time" of the first search info line, -1 if there is none
long first_info_time(const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
  {
      size_t p = l.find(" time ");
      if (starts_with(l, "info depth") && p != std::string::npos)
          return std::stol(l.substr(p + 6));
  }
  return -1;
}

long ms_since(std::chrono::steady_clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start).count());
}

size_t count_containing(const std::vector<std::string>& lines, const std::string& part) {
  return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
  }));
}

// An engine pointed at a server, with the live book on unless asked otherwise
struct BookEngine {

  explicit BookEngine(const BookServer& server, const std::vector<std::string>& options = {},
                      bool liveBook = true) {
      engine.send("setoption name Live Book value " + std::string(liveBook ? "true" : "false"));
      engine.send("setoption name Live Book URL value " + server.url());
      for (const std::string& o : options)
          engine.send("setoption name " + o);
      engine.sync();
  }

  // Sets the position, runs the search to its "bestmove" line (the last of
  // the returned lines)
  std::vector<std::string> go(const std::string& position = "startpos",
                              const std::string& command = "go depth 1") {
      std::vector<std::string> lines;
      engine.send("position " + position);
      engine.send(command);
      engine.wait_for("bestmove", &lines);
      return lines;
  }

  // Waits until the last search has finished everything after "bestmove"
  void finish() {
      engine.send("quit");
      EXPECT_EQ(engine.wait_exit(), 0);
  }

  EngineProcess engine;
};

TEST(LiveBook, BookHitIsPlayedWithoutSearch) {
  struct { bool diversity; std::string action; } cases[] = {
      {false, "querybest"},
      {true,  "query"},
  };
  for (const auto& c : cases)
  {
      BookServer server(OpeningBook);
      BookEngine book(server, {"Live Book Diversity value " + std::string(c.diversity ? "true" : "false")});

      std::vector<std::string> lines = book.go("startpos", "go depth 8");
      EXPECT_FALSE(searched(lines)) << c.action;
      EXPECT_EQ(lines.back(), "bestmove e2e4") << c.action;

      // The FEN travels percent-encoded: slashes as %2F, blanks as %20
      std::vector<std::string> requests = server.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0], "GET /book?action=" + c.action + "&board=" + StartBoard);
  }
}

TEST(LiveBook, PonderedBookMoveWaitsForPonderhit) {
  BookServer server(OpeningBook, {}, 1);
  BookEngine book(server);

  std::vector<std::string> lines;
  book.engine.send("position startpos");
  book.engine.send("go ponder");

  // The server stops once it has answered; the engine then has its move
  ASSERT_EQ(server.wait_exit(), 0);
  lines = book.engine.sync();
  EXPECT_EQ(count_containing(lines, "bestmove"), 0u);

  book.engine.send("ponderhit");
  book.engine.wait_for("bestmove", &lines);
  EXPECT_FALSE(searched(lines));
  EXPECT_EQ(lines.back(), "bestmove e2e4");
}

TEST(LiveBook, RedirectToAnotherServiceIsFollowed) {
  BookServer target(OpeningBook);
  BookServer server("", {"--redirect", target.url() + "?action=querybest&board=" + StartBoard});
  BookEngine book(server);

  std::vector<std::string> lines = book.go();
  EXPECT_FALSE(searched(lines));
  EXPECT_EQ(lines.back(), "bestmove e2e4");
}

TEST(LiveBook, OffSendsNothingButCountsDown) {
  BookServer server(OpeningBook);
  BookEngine book(server, {}, false);

  for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(searched(book.go()));
  EXPECT_TRUE(server.requests().empty());

  // Three searches brought the retry counter from 3 to 0: the next search
  // makes no probe, the one after it probes again
  book.engine.send("setoption name Live Book value true");
  EXPECT_TRUE(searched(book.go()));
  EXPECT_TRUE(server.requests().empty());

  std::vector<std::string> lines = book.go();
  EXPECT_FALSE(searched(lines));
  EXPECT_EQ(lines.back(), "bestmove e2e4");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(LiveBook, RunOutCounterReturnsWithTheRetryOptionANewGameOrANewPool) {
  // With one retry the first miss brings the counter to 0: left alone, the
  // next search makes no probe and the one after it probes again. The
  // requests logged after the second and the third search:
  struct { std::string command; size_t afterSecond, afterThird; } cases[] = {
      {"", 1, 2},
      {"setoption name Live Book Retry value 2", 2, 3}, // now, in mid-game
      {"ucinewgame", 2, 2},
      {"setoption name Threads value 2", 2, 2},
  };
  for (const auto& c : cases)
  {
      BookServer server("", {"--answer", "unknown"});
      BookEngine book(server, {"Live Book Retry value 1"});

      EXPECT_TRUE(searched(book.go()));
      if (!c.command.empty())
          book.engine.send(c.command);
      EXPECT_TRUE(searched(book.go("startpos moves e2e4")));
      EXPECT_EQ(server.requests().size(), c.afterSecond) << c.command;
      EXPECT_TRUE(searched(book.go("startpos moves e2e4 e7e5")));
      EXPECT_EQ(server.requests().size(), c.afterThird) << c.command;
  }
}

TEST(LiveBook, InfiniteAndMateSearchesNeverProbe) {
  // Mate in one (Ra8); the book would play a quiet rook move instead
  const std::string fen = "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1";
  BookServer server(fen + ";a1a2\n");
  BookEngine book(server);

  std::vector<std::string> lines = book.go("fen " + fen, "go mate 1");
  EXPECT_TRUE(searched(lines));
  EXPECT_EQ(lines.back().substr(0, 13), "bestmove a1a8");

  book.engine.send("go infinite");
  book.engine.wait_for("info depth");
  book.engine.send("stop");
  EXPECT_EQ(book.engine.wait_for("bestmove").substr(0, 13), "bestmove a1a8");

  EXPECT_TRUE(server.requests().empty());

  // A depth-limited search of the same position asks the book
  EXPECT_EQ(book.go("fen " + fen).back(), "bestmove a1a2");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(LiveBook, BookDepthCountsBookMovesUntilANewGame) {
  BookServer server(OpeningBook);
  BookEngine book(server, {"Live Book Depth value 2"});

  EXPECT_EQ(book.go("startpos").back(), "bestmove e2e4");
  EXPECT_EQ(book.go("startpos moves e2e4").back(), "bestmove e7e5");

  // Two book moves: the third position is searched without asking
  EXPECT_TRUE(searched(book.go("startpos moves e2e4 e7e5")));
  EXPECT_EQ(server.requests().size(), 2u);

  // A position at game ply 0 starts counting again
  EXPECT_EQ(book.go("startpos").back(), "bestmove e2e4");
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(LiveBook, AnswersWithMoveCountTowardsTheDepthEvenWhenIllegal) {
  struct { std::string answer; size_t probes; } cases[] = {
      {"move:e9e4", 2},  // an answer, though no move: counted
      {"move:e2e5", 2},
      {"unknown", 3},    // no answer: not counted
      {"", 3},
  };
  for (const auto& c : cases)
  {
      BookServer server("", {"--answer", c.answer});
      BookEngine book(server, {"Live Book Depth value 2", "Live Book Retry value 100"});

      for (const char* pos : {"startpos moves e2e4", "startpos moves e2e4 e7e5",
                              "startpos moves e2e4 e7e5 g1f3"})
          EXPECT_TRUE(searched(book.go(pos))) << c.answer;
      EXPECT_EQ(server.requests().size(), c.probes) << c.answer;
  }
}

TEST(LiveBook, BookMoveOutsideSearchmovesIsAMiss) {
  BookServer server(OpeningBook);
  BookEngine book(server);

  std::vector<std::string> lines = book.go("startpos", "go depth 2 searchmoves d2d4");
  EXPECT_TRUE(searched(lines));
  EXPECT_EQ(move_of(lines.back()), "d2d4");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(LiveBook, OneContributionAfterTheThirdMiss) {
  BookServer server("", {"--answer", "unknown"});
  BookEngine book(server, {"Live Book Contribute value true", "Live Book Retry value 3"});

  std::string thirdMove;
  for (int i = 0; i < 5; ++i)
  {
      std::vector<std::string> lines = book.go();
      EXPECT_TRUE(searched(lines));
      if (i == 2)
      {
          thirdMove = move_of(lines.back());
          // The contribution goes out in the background: the log has one
          // order when it arrives before the next search
          EXPECT_EQ(server.requests(4).size(), 4u);
      }
  }
  book.finish();

  // Misses bring the counter 3 -> 2 -> 1 -> 0: the store follows the third;
  // the fourth search makes no probe, the fifth probes again
  const std::string query = "GET /book?action=querybest&board=" + StartBoard;
  std::vector<std::string> expected = {
      query, query, query,
      "GET /book?action=store&board=" + StartBoard + "&move=move:" + thirdMove,
      query};
  EXPECT_EQ(server.requests(), expected);
  EXPECT_EQ(server.stored(), std::vector<std::string>{StartFen + ";" + thirdMove});
}

TEST(LiveBook, BookHitNeverContributes) {
  BookServer server(OpeningBook);
  BookEngine book(server, {"Live Book Contribute value true", "Live Book Retry value 1"});

  EXPECT_EQ(book.go("startpos").back(), "bestmove e2e4");
  std::vector<std::string> lines = book.go("startpos moves e2e4 e7e5 g1f3");
  EXPECT_TRUE(searched(lines));
  book.finish();

  // The hit left the counter at 1; only the miss brought it to 0
  std::vector<std::string> stored = server.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2;"
                       + move_of(lines.back()));
}

TEST(LiveBook, SilentServerCostsTheTimeoutThenTheEngineSearches) {
  // Within 1 ms a loaded machine may not even get the request sent
  struct { std::vector<std::string> options; long minTime, maxTime; size_t minRequests; } cases[] = {
      {{}, 1000, 5000, 1},                          // 1000 ms until the option is set
      {{"Live Book Timeout value 0"}, 0, 500, 0},   // the smallest time-out, not none
      // A new pool keeps the time-out that was set
      {{"Live Book Timeout value 200", "Threads value 2"}, 150, 900, 1},
  };
  for (const auto& c : cases)
  {
      BookServer server("", {"--delay", "60000"}, 20, 20000);
      BookEngine book(server, c.options);

      std::vector<std::string> lines = book.go();
      EXPECT_TRUE(searched(lines));
      long t = first_info_time(lines);
      EXPECT_GE(t, c.minTime);
      EXPECT_LT(t, c.maxTime);
      const size_t requests = server.requests(c.minRequests, std::chrono::seconds(c.minRequests ? 10 : 1)).size();
      EXPECT_GE(requests, c.minRequests);
      EXPECT_LE(requests, 1u);
  }
}

TEST(LiveBook, SlowServerAtAShortClockLosesNoTime) {
  // The probe may use only part of the move's time; with the full time-out
  // of 5 s these moves would overstep their 2 s
  for (const char* go : {"go wtime 2000 btime 2000", "go movetime 300"})
  {
      BookServer server("", {"--delay", "60000"}, 20, 20000);
      BookEngine book(server, {"Live Book Timeout value 5000"});

      auto start = std::chrono::steady_clock::now();
      std::vector<std::string> lines = book.go("startpos", go);
      auto used = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start).count();

      EXPECT_LT(used, 2000) << go;
      EXPECT_NE(move_of(lines.back()), "(none)");
      EXPECT_EQ(server.requests(1).size(), 1u) << go;
  }
}

TEST(LiveBook, MisbehavingServerIsAMissAndNeverHarmsTheEngine) {
  TempDir dir;
  std::ofstream(dir.path + "/answer") << "move:e2e4";
  const std::string header = "HTTP/1.1 200 OK\\r\\nConnection: close\\r\\n\\r\\n";

  struct { std::vector<std::string> args; size_t requests; } cases[] = {
      {{"--answer", "\\xff\\xfe\\0\\x80garbage\\r\\n\\r\\n", "--raw"}, 1},     // no HTTP at all
      {{"--answer", header + "move:\\xff\\0\\x01", "--raw"}, 1},              // garbage after "move:"
      {{"--answer", "move:e2e4", "--pad", "100000"}, 1},                       // announced huge body
      {{"--answer", header + "move:e2e4", "--raw", "--pad", "100000"}, 1},     // unannounced huge body
      {{"--drop"}, 1},                                                         // connection dropped
      {{"--redirect", "file://" + dir.path + "/answer"}, 1},                   // not a web address
      {{"--redirect", "self"}, 4},                                             // endless redirects
  };

  BookServer first("");
  BookEngine book(first, {"Live Book Retry value 100"});

  for (const auto& c : cases)
  {
      BookServer server("", c.args);
      book.engine.send("setoption name Live Book URL value " + server.url());

      std::vector<std::string> lines = book.go("startpos", "go depth 2");
      EXPECT_TRUE(searched(lines)) << c.args[0] << " " << c.args[1];
      EXPECT_NE(move_of(lines.back()), "(none)");
      EXPECT_EQ(server.requests().size(), c.requests) << c.args[0] << " " << c.args[1];
  }

  // Nor is a local file read when the book address names one
  book.engine.send("setoption name Live Book URL value file://" + dir.path + "/answer");
  EXPECT_TRUE(searched(book.go("startpos", "go depth 2")));
  book.finish();
}

TEST(LiveBook, BookDepthStartsAgainAtANewGameFromAFen) {
  // Tournaments start their games from FENs, which never pass game ply 0
  const std::string afterE4 = "fen rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1";
  const std::string afterE5 = "fen rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2";
  BookServer server(OpeningBook);
  BookEngine book(server, {"Live Book Depth value 2"});

  EXPECT_EQ(book.go(afterE4).back(), "bestmove e7e5");
  EXPECT_EQ(book.go(afterE5).back(), "bestmove g1f3");
  EXPECT_TRUE(searched(book.go(afterE4)));
  EXPECT_EQ(server.requests().size(), 2u);

  book.engine.send("ucinewgame");
  EXPECT_EQ(book.go(afterE4).back(), "bestmove e7e5");
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(LiveBook, StopQuitAndPonderhitEndARequestAtOnce) {
  // Without a clock only the time-out (10 s here) would end the request
  struct { std::string go, command; } cases[] = {
      {"go depth 20", "stop"},
      {"go ponder depth 3", "ponderhit"},
      {"go depth 20", "quit"},
  };
  for (const auto& c : cases)
  {
      BookServer server("", {"--delay", "60000"}, 20, 30000);
      BookEngine book(server, {"Live Book Timeout value 10000"});

      book.engine.send("position startpos");
      book.engine.send(c.go);
      ASSERT_EQ(server.requests(1).size(), 1u) << c.command;

      auto start = std::chrono::steady_clock::now();
      book.engine.send(c.command);
      if (c.command == "quit")
          EXPECT_EQ(book.engine.wait_exit(), 0);
      else
          EXPECT_NE(move_of(book.engine.wait_for("bestmove")), "(none)") << c.command;
      EXPECT_LT(ms_since(start), 2000) << c.command;
  }
}

TEST(LiveBook, ContributionToASilentServiceHoldsUpNoCommand) {
  // The server answers nothing for 4 s, one connection after the other: the
  // probe ends at its 3 s time-out, and the contribution that follows waits
  BookServer server("", {"--delay", "4000"}, 20, 30000);
  BookEngine book(server, {"Live Book Contribute value true", "Live Book Retry value 1",
                           "Live Book Timeout value 3000"});

  const std::string move = move_of(book.go().back());

  // The retry counter is 0: the next search asks nothing and needs no service
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(searched(book.go("startpos moves " + move)));
  book.engine.sync();
  EXPECT_LT(ms_since(start), 1500);

  // The contribution still went out, and is still waiting for its answer
  // when "quit" comes
  std::vector<std::string> requests = server.requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], "GET /book?action=store&board=" + StartBoard + "&move=move:" + move);

  start = std::chrono::steady_clock::now();
  book.finish();
  EXPECT_LT(ms_since(start), 1500);
}

TEST(LiveBook, LongRequestDoesNotHurryTheProgressReports) {
  // A request of 3.5 s would pass the 3 s after which the root's current
  // move is shown, though the search itself takes a moment
  BookServer server("", {"--delay", "60000"}, 20, 30000);
  BookEngine book(server, {"Live Book Timeout value 3500"});

  std::vector<std::string> lines = book.go("startpos", "go depth 6");
  EXPECT_GE(first_info_time(lines), 3500);
  EXPECT_EQ(count_containing(lines, " currmove "), 0u);
}

} // namespace
