// Runs the local book server (tools/bookserver) on an ephemeral loopback
// port for one test. It always gets a request limit and a lifetime, so it
// stops by itself even when a test goes wrong.
#ifndef BOOK_SERVER_H_INCLUDED
#define BOOK_SERVER_H_INCLUDED

#include <chrono>
#include <string>
#include <vector>

#include "engine_process.h"

class BookServer {
public:
  // `book` is written to the book file ("FEN;move" lines); `args` are more
  // command-line switches.
  explicit BookServer(const std::string& book = "", const std::vector<std::string>& args = {},
                      int maxRequests = 20, int lifetimeMs = 30000);
  ~BookServer();

  BookServer(const BookServer&) = delete;
  BookServer& operator=(const BookServer&) = delete;

  int port() const { return listenPort; }

  // The address to set as "Live Book URL"
  std::string url() const;

  // The logged requests ("GET <target>"), in order
  std::vector<std::string> requests() const;

  // The same once at least `n` are logged (or after `timeout`): a loaded
  // machine may schedule the server after the engine has given up waiting
  std::vector<std::string> requests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The lines appended by "store" requests
  std::vector<std::string> stored() const;

  // Waits for the server to stop by itself; its exit status, or -1 when it
  // had to be killed after `timeout`
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
  TempDir dir;
  int pid = -1;
  int listenPort = 0;
  bool exited = false;
  int status = 0;
};

// Runs the server with exactly these arguments to its end: exit status and
// standard output and error together
RunResult run_book_server(const std::vector<std::string>& args);

std::string book_server_path();

// Sends one raw HTTP request to 127.0.0.1:port; the whole answer
std::string http_request(int port, const std::string& request);

#endif // #ifndef BOOK_SERVER_H_INCLUDED
