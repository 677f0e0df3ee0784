// A local opening-book service for the live book: answers the engine's GET
// requests on 127.0.0.1 from a file of "FEN;move" lines, appends the moves
// the engine contributes to a second file and logs every request. Its test
// switches (delay, fixed or malformed answers, dropped connections) imitate
// a misbehaving service, and it can be told to stop by itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tool_args.h"

namespace {

const char* Usage =
    "Usage: bookserver [options]\n"
    "Answers live book requests (GET ?action=query|querybest|store&board=FEN[&move=move:MOVE])\n"
    "on 127.0.0.1 and prints \"port N\" once it listens.\n"
    "  --port N          port to listen on; 0 (default) picks a free one\n"
    "  --book FILE       the book: one \"FEN;move\" per line, '#' starts a comment\n"
    "  --store FILE      \"store\" requests are appended here as \"FEN;move\" lines\n"
    "  --log FILE        one line per request (default: standard error)\n"
    "  --max-requests N  stop after N requests (0: no limit)\n"
    "  --lifetime MS     stop after MS milliseconds (0: no limit)\n"
    "  --delay MS        wait MS milliseconds before each answer\n"
    "  --answer TEXT     answer every query with TEXT (escapes \\n \\r \\0 \\xHH \\\\)\n"
    "  --pad N           append N blanks to every answer body\n"
    "  --raw             send the answer alone, without an HTTP header\n"
    "  --drop            close every connection without answering\n"
    "  --redirect URL    answer every request with a redirect to URL; \"self\" sends\n"
    "                    the client back to the same request, without end\n"
    "  --help            print this text";

// Tested before each read of up to 1024 bytes, so a request can reach 9216 bytes in memory.
constexpr size_t MaxRequestBytes = 8192;
// The longest wait for the next piece of a request; it starts anew with each read.
constexpr int RequestReadMs = 2000;

using Clock = std::chrono::steady_clock;

struct Settings {
  int port = 0;
  std::string bookFile, storeFile, logFile;
  // In these fields 0 means no limit, no delay and no padding.
  long maxRequests = 0, lifetimeMs = 0, delayMs = 0, pad = 0;
  // fixedAnswer is kept apart from the text because an empty answer must differ from none.
  bool fixedAnswer = false, raw = false, drop = false;
  std::string answer, redirect;
};

// Backslash escapes let a test send line breaks, NULs and arbitrary bytes
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
  {
      // A backslash at the very end has nothing to escape and is kept.
      if (s[i] != '\\' || i + 1 == s.size())
      {
          out += s[i];
          continue;
      }
      char c = s[++i];
      if (c == 'n')      out += '\n';
      else if (c == 'r') out += '\r';
      else if (c == '0') out += '\0';
      else if (c == 'x' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1])
                                          && std::isxdigit((unsigned char)s[i + 2]))
      {
          // Takes exactly two hex digits: \x41 gives "A". With fewer, the last branch drops the
          // backslash and keeps the "x".
          out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
          i += 2;
      }
      else
          out += c;
  }
  return out;
}

void parse_args(int argc, char* argv[], Settings& s) {

  // The parser fills int variables, which are widened into the long fields of Settings afterwards.
  int maxRequests = 0, lifetime = 0, delay = 0, pad = 0;
  // Collected as a list, so that an empty text still counts as given. When the option is repeated,
  // the last one wins.
  std::vector<std::string> answers;
  Vantrel::Train::ToolArgs args(Usage);
  args.option("--port", s.port, 0, 65535).option("--book", s.bookFile)
      .option("--store", s.storeFile).option("--log", s.logFile)
      .option("--max-requests", maxRequests, 0).option("--lifetime", lifetime, 0)
      .option("--delay", delay, 0).option("--pad", pad, 0)
      .option("--answer", answers).option("--redirect", s.redirect)
      .flag("--raw", s.raw).flag("--drop", s.drop);
  args.parse(argc, argv);

  s.maxRequests = maxRequests, s.lifetimeMs = lifetime, s.delayMs = delay, s.pad = pad;
  // An empty answer is an answer too
  if (!answers.empty())
      s.answer = unescape(answers.back()), s.fixedAnswer = true;
}

// Positions are matched on placement, side to move, castling and en passant,
// so that book files need not carry the move counters.
std::string position_key(const std::string& fen) {
  std::istringstream is(fen);
  std::string field, key;
  // Joining with single blanks makes positions match whatever the spacing. "8/8 w - - 0 1" becomes
  // "8/8 w - -"; blank text gives an empty key.
  for (int i = 0; i < 4 && is >> field; ++i)
      key += (i ? " " : "") + field;
  return key;
}

struct Book {
  // Keyed by position_key. A list is never empty, because load_book creates it only by adding a
  // move; choose divides by its size.
  std::map<std::string, std::vector<std::string>> moves;
  std::map<std::string, size_t> nextChoice;

  // The first move of a position for "querybest"; "query" takes them in turn
  std::string choose(const std::string& fen, bool best) {
      auto it = moves.find(position_key(fen));
      if (it == moves.end())
          return "";
      // The counter starts at 0 on first use and belongs to one position, so queries for other
      // positions do not disturb the turn.
      size_t& next = nextChoice[it->first];
      // next advances only on the "query" branch. With three moves, queries get moves 0, 1, 2, 0,
      // and a "querybest" in between changes nothing.
      const std::string& m = it->second[best ? 0 : next++ % it->second.size()];
      return m;
  }
};

// Stops at the first line it cannot use and returns false, with the earlier lines already in the
// book. Repeated positions add to one list in file order, so the first line decides "querybest",
// and a move listed twice gets two turns.
bool load_book(const std::string& file, Book& book) {

  std::ifstream in(file);
  if (!in)
  {
      std::cerr << "bookserver: cannot read " << file << "\n";
      return false;
  }

  std::string line;
  // Blank and comment lines are counted too, so n matches the line number an editor shows.
  for (int n = 1; std::getline(in, line); ++n)
  {
      // Files with CRLF line ends leave a carriage return behind.
      if (!line.empty() && line.back() == '\r')
          line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
          continue;

      const size_t semi = line.find(';');
      // Without a semicolon the move stays empty, which the check below reports as an error.
      std::string move = semi == std::string::npos ? "" : line.substr(semi + 1);
      move.erase(std::remove_if(move.begin(), move.end(), [](unsigned char c) { return std::isspace(c); }),
                 move.end());
      if (move.empty() || position_key(line.substr(0, semi)).empty())
      {
          std::cerr << "bookserver: " << file << ":" << n << ": expected \"FEN;move\"\n";
          return false;
      }
      book.moves[position_key(line.substr(0, semi))].push_back(move);
  }
  return true;
}

// Both "+" and "%20" give a blank, while a real plus must come as "%2B". A percent sign without
// two hex digits after it is kept as it stands.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1])
                                          && std::isxdigit((unsigned char)s[i + 2]))
      {
          out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
          i += 2;
      }
      else
          out += s[i] == '+' ? ' ' : s[i];
  return out;
}

std::map<std::string, std::string> query_parameters(const std::string& target) {
  std::map<std::string, std::string> params;
  const size_t q = target.find('?');
  if (q == std::string::npos)
      return params;

  std::istringstream is(target.substr(q + 1));
  std::string pair;
  while (std::getline(is, pair, '&'))
  {
      // Splitting comes before decoding, so an encoded "&" or "=" stays part of its value. A part
      // without "=" is skipped, and of two equal names the later one wins.
      const size_t eq = pair.find('=');
      if (eq != std::string::npos)
          params[percent_decode(pair.substr(0, eq))] = percent_decode(pair.substr(eq + 1));
  }
  return params;
}

// Serves one connection at a time: listen_on must succeed once, then run accepts, and handle
// reads, logs and answers. The settings and the book are held by reference and must outlive the
// server. The lifetime is counted from construction.
class Server {
public:
  Server(const Settings& s, Book& b) : set(s), book(b), start(Clock::now()) {}
  bool listen_on();
  void run();

private:
  const Settings& set;
  Book& book;
  Clock::time_point start;
  // The port really bound, which differs from set.port when that is 0.
  int listenFd = -1, port = 0;
  // Requests whose head was read in full, not connections; it is compared with maxRequests.
  long served = 0;
  std::ofstream logStream;

  // Milliseconds until the lifetime ends (-1: no lifetime), at least 0
  int time_left() const {
      // -1 also suits poll, which takes it as waiting without end.
      if (!set.lifetimeMs)
          return -1;
      long used = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      // Held at 0, because a negative result would read as having no lifetime.
      return int(std::max(0L, set.lifetimeMs - used));
  }
  // Shortens a wait so that it does not outlast the lifetime: 2000 with 500 left gives 500.
  int bounded_wait(long ms) const {
      int left = time_left();
      return left < 0 ? int(ms) : int(std::min<long>(ms, left));
  }

  void log(const std::string& line);
  bool read_request(int fd, std::string& request);
  void handle(int fd);
  std::string reply(const std::string& target, std::string& status);
};

bool Server::listen_on() {

  if (!set.logFile.empty())
  {
      logStream.open(set.logFile, std::ios::app);
      if (!logStream)
      {
          std::cerr << "bookserver: cannot write " << set.logFile << "\n";
          return false;
      }
  }

  listenFd = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  // Lets a restarted service bind a fixed port while old connections on it are still closing.
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(set.port));
  // Only programs on this machine can connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  socklen_t len = sizeof(addr);
  // Each call needs the one before it, and the chain stops at the first failure. getsockname then
  // writes the bound address into addr, which is how a port picked by the system becomes known.
  if (   listenFd < 0
      || bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0
      || listen(listenFd, 16) != 0
      || getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
  {
      std::cerr << "bookserver: cannot listen on 127.0.0.1:" << set.port << ": " << std::strerror(errno) << "\n";
      return false;
  }

  port = ntohs(addr.sin_port);
  // Printed only once the socket listens, so whoever waits for this line can connect at once. endl
  // flushes it, which matters when the output is a pipe.
  std::cout << "port " << port << std::endl;
  return true;
}

void Server::log(const std::string& line) {
  std::ostream& os = logStream.is_open() ? static_cast<std::ostream&>(logStream) : std::cerr;
  os << line << std::endl;
}

// The request head, up to the blank line; false when the client sends
// nothing usable in time or too much
bool Server::read_request(int fd, std::string& request) {

  char buf[1024];
  // Searches all the text so far, so a blank line split between two reads is still found.
  while (request.find("\r\n\r\n") == std::string::npos)
  {
      pollfd p{fd, POLLIN, 0};
      // poll gives 0 when the time is up and a negative number on error; both end the request.
      if (request.size() > MaxRequestBytes || poll(&p, 1, bounded_wait(RequestReadMs)) <= 0)
          return false;
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      // 0 means that the client closed its side before the head was complete.
      if (n <= 0)
          return false;
      request.append(buf, size_t(n));
  }
  return true;
}

std::string Server::reply(const std::string& target, std::string& status) {

  status = "200 OK";
  // Not const, because operator[] adds missing names with an empty value. Missing and empty
  // parameters are thus treated alike.
  auto params = query_parameters(target);
  const std::string action = params["action"];

  if (action == "store")
  {
      std::string move = params["move"];
      // The prefix is optional: "move:e2e4" and "e2e4" store the same line.
      if (move.rfind("move:", 0) == 0)
          move = move.substr(5);
      if (params["board"].empty() || move.empty())
      {
          status = "400 Bad Request";
          return "invalid store";
      }
      // The temporary stream is closed at the end of the statement, so the line is in the file
      // before "ok" goes out. Without a store file the move is dropped, and the answer is still
      // "ok".
      if (!set.storeFile.empty())
          std::ofstream(set.storeFile, std::ios::app) << params["board"] << ";" << move << "\n";
      return "ok";
  }

  if (action != "query" && action != "querybest")
  {
      status = "400 Bad Request";
      return "invalid action";
  }

  // Comes after the checks on the action, so a fixed answer replaces only replies to queries, not
  // those to "store" or unknown actions.
  if (set.fixedAnswer)
      return set.answer;

  const std::string move = book.choose(params["board"], action == "querybest");
  return move.empty() ? "unknown" : "move:" + move;
}

// Returns without sending anything when the head is incomplete, the connection is to be dropped or
// the lifetime is over. The caller closes fd in each case.
void Server::handle(int fd) {

  std::string request;
  if (!read_request(fd, request))
      return;

  // Only the first line is read. Words missing from it leave empty strings, which the method and
  // target checks below turn into a 400.
  std::istringstream is(request.substr(0, request.find("\r\n")));
  std::string method, target, version;
  is >> method >> target >> version;

  // Counted before the delay and the drop, so dropped and malformed requests use up the limit as
  // well.
  ++served;
  log(method + " " + target);

  // With no descriptors, poll is just a sleep in milliseconds.
  if (set.delayMs)
      poll(nullptr, 0, bounded_wait(set.delayMs));

  if (set.drop || time_left() == 0)
      return;

  std::string status = "200 OK", body, extra;
  if (method != "GET" || target.empty() || target[0] != '/')
  {
      status = "400 Bad Request";
      body = "bad request";
  }
  else if (!set.redirect.empty())
  {
      // With "self" the location repeats the target on the bound port, so a client that follows it
      // gets the same redirect again.
      status = "302 Found";
      extra = "Location: " + (set.redirect == "self" ? "http://127.0.0.1:" + std::to_string(port) + target
                                                     : set.redirect) + "\r\n";
  }
  else
      body = reply(target, status);

  // Must come before the header is built, because Content-Length counts the padding. Error and
  // redirect bodies are padded too.
  body += std::string(size_t(set.pad), ' ');

  // In raw mode the status and the redirect location are not sent, only the body.
  std::string out = set.raw ? body
                  : "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: "
                    + std::to_string(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" + body;

  for (size_t sent = 0; sent < out.size(); )
  {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
      // gone away into an error return instead of a signal that would end the process.
      ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0)
          break;
      sent += size_t(n);
  }
}

void Server::run() {

  while (!set.maxRequests || served < set.maxRequests)
  {
      pollfd p{listenFd, POLLIN, 0};
      int left = time_left();
      if (left == 0)
          break;
      // A timeout or an interrupted wait goes back to the loop head, where the time left is
      // computed again.
      if (poll(&p, 1, left) <= 0)
          continue;

      int fd = accept(listenFd, nullptr, nullptr);
      if (fd < 0)
          continue;
      handle(fd);
      shutdown(fd, SHUT_RDWR);
      close(fd);
  }
  // The listening socket is gone after this, so run works once per listen_on.
  close(listenFd);
}

} // namespace

int main(int argc, char* argv[]) {

  Settings settings;
  parse_args(argc, argv, settings);

  Book book;
  // Without a book file the book stays empty, and queries get "unknown" unless a fixed answer is
  // set.
  if (!settings.bookFile.empty() && !load_book(settings.bookFile, book))
      return 1;

  Server server(settings, book);
  if (!server.listen_on())
      return 1;

  server.run();
  return 0;
}
