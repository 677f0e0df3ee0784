// The local book server on its own: its answers to the live book's GET
// requests, the store file, the request log, its command line and its
// stopping by itself.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "book_server.h"

namespace {

// The start position percent-encoded for a URL: %2F is a slash and %20 a blank.
const char* StartBoard =
    "rnbqkbnr%2Fpppppppp%2F8%2F8%2F8%2F8%2FPPPPPPPP%2FRNBQKBNR%20w%20KQkq%20-%200%201";

// Two moves for the start position, the second line without move counters
const char* TwoMoveBook =
    "# comment line\n"
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1;e2e4\n"
    "\n"
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -;d2d4\r\n";

std::string get(int port, const std::string& target) {
  return http_request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// An answer without the blank line after its head gives an empty text, just like an empty body.
std::string body_of(const std::string& answer) {
  size_t p = answer.find("\r\n\r\n");
  return p == std::string::npos ? "" : answer.substr(p + 4);
}

TEST(BookServer, AnswersQueriesFromTheBookAndLogsEachRequest) {
  BookServer server(TwoMoveBook);
  const std::string q = std::string("/book?action=query&board=") + StartBoard;
  const std::string best = std::string("/book?action=querybest&board=") + StartBoard;

  // The order of the cases matters because "query" keeps its turn between requests. The two
  // "querybest" requests before it do not advance that turn, so the first "query" still gets e2e4,
  // then d2d4, then e2e4 again.
  struct { std::string target, status, body; } cases[] = {
      {best, "200", "move:e2e4"},
      {best, "200", "move:e2e4"},             // the best move is always the first
      {q,    "200", "move:e2e4"},             // "query" takes the moves in turn
      {q,    "200", "move:d2d4"},
      {q,    "200", "move:e2e4"},
      {"/book?action=querybest&board=8%2F8%2F8%2F8%2F8%2F8%2F8%2FK6k%20w%20-%20-", "200", "unknown"},
      {"/book?action=delete&board=x", "400", "invalid action"},
      {"/book", "400", "invalid action"},
  };

  for (const auto& c : cases)
  {
      std::string answer = get(server.port(), c.target);
      // Twelve characters cover "HTTP/1.1 " and the three-digit status.
      EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << c.target;
      EXPECT_EQ(body_of(answer), c.body) << c.target;
  }

  std::vector<std::string> log = server.requests();
  // Refused requests are logged as well, with the target still percent-encoded. The size is
  // asserted first because the loop indexes cases by log line.
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t i = 0; i < log.size(); ++i)
      EXPECT_EQ(log[i], "GET " + cases[i].target);
}

TEST(BookServer, StoreRequestsGoToTheStoreFile) {
  BookServer server;
  std::string a = get(server.port(), std::string("/book?action=store&board=") + StartBoard + "&move=move:g1f3");
  EXPECT_EQ(body_of(a), "ok");
  // Without a move the request is refused and must add no line, so one stored line is expected
  // below.
  a = get(server.port(), std::string("/book?action=store&board=") + StartBoard);
  EXPECT_EQ(a.substr(0, 12), "HTTP/1.1 400");

  std::vector<std::string> stored = server.stored();
  ASSERT_EQ(stored.size(), 1u);
  // The stored position is decoded, and the "move:" prefix is gone.
  EXPECT_EQ(stored[0], "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1;g1f3");
}

TEST(BookServer, RefusesWhatIsNoGetRequest) {
  BookServer server;
  EXPECT_EQ(http_request(server.port(), "POST /book HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
  // A request head that never ends is dropped once it grows too large
  EXPECT_EQ(http_request(server.port(), "GET /" + std::string(20000, 'a')), "");
  // The server must still answer after both bad requests; its book is empty, so the position is
  // unknown.
  EXPECT_EQ(body_of(get(server.port(), std::string("/book?action=querybest&board=") + StartBoard)),
            "unknown");
}

TEST(BookServer, TestSwitchesShapeTheAnswer) {
  // The answer with a zero byte is built with an explicit length of 5, since a plain literal would
  // end at "a". The padded case expects three blanks after "x".
  struct { std::vector<std::string> args; std::string answer; } cases[] = {
      {{"--answer", "move:e9e4"}, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                  "Content-Length: 9\r\nConnection: close\r\n\r\nmove:e9e4"},
      {{"--answer", "a\\0b\\x41\\n", "--raw"}, std::string("a\0bA\n", 5)},
      {{"--answer", "x", "--pad", "3", "--raw"}, "x   "},
      {{"--drop"}, ""},
      {{"--redirect", "http://127.0.0.1:1/"}, "HTTP/1.1 302 Found\r\nContent-Type: text/plain\r\n"
               "Content-Length: 0\r\nLocation: http://127.0.0.1:1/\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases)
  {
      // The switches are read at start-up, so each case needs its own server.
      BookServer server("", c.args);
      EXPECT_EQ(get(server.port(), std::string("/book?action=querybest&board=") + StartBoard), c.answer)
          << c.args[0];
      // The request is logged even when the connection is dropped without an answer.
      EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(BookServer, StopsAfterItsRequestLimitAndItsLifetime) {
  {
      // The third argument is the request limit, so the second request is the last one served.
      BookServer server("", {}, 2);
      get(server.port(), "/book?action=querybest&board=x");
      get(server.port(), "/book?action=querybest&board=x");
      // Status 0 shows that the server stopped by itself; a killed one would give -1.
      EXPECT_EQ(server.wait_exit(), 0);
      EXPECT_EQ(server.requests().size(), 2u);
  }
  {
      // A delayed answer is cut short by the lifetime: nothing is sent
      BookServer server("", {"--delay", "60000"}, 20, 300);
      // The delay of 60000 ms far exceeds the lifetime of 300 ms, so the connection closes with no
      // answer.
      EXPECT_EQ(get(server.port(), "/book?action=querybest&board=x"), "");
      EXPECT_EQ(server.wait_exit(), 0);
  }
}

TEST(BookServer, CommandLine) {
  RunResult help = run_book_server({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: bookserver"), std::string::npos);

  // Covers an unknown switch, a stray argument, a missing value, a port above 65535, a negative
  // delay and a number with trailing text. run_book_server() waits without a limit, so each
  // command line must make the server end.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"}, {"book.txt"}, {"--port"}, {"--port", "70000"}, {"--delay", "-5"},
      {"--max-requests", "3x"}};
  for (const auto& args : bad)
  {
      RunResult r = run_book_server(args);
      // Status 2 marks a wrong command line and comes with the usage text; a book that cannot be
      // loaded gives status 1 below.
      EXPECT_EQ(r.status, 2) << args[0];
      EXPECT_NE(r.out.find("Usage: bookserver"), std::string::npos) << args[0];
  }

  TempDir dir;
  std::ofstream(dir.path + "/bad.txt") << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n";
  RunResult r = run_book_server({"--book", dir.path + "/bad.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("bad.txt:1"), std::string::npos);
  EXPECT_EQ(run_book_server({"--book", dir.path + "/missing.txt"}).status, 1);
}

} // namespace
