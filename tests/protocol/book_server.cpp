/*
 * Starts the book server as a child process for a test, talks to it over loopback and collects
 * what it leaves behind. The constructor writes the book file, forks, and returns once the server
 * has printed its port, so requests can follow at once. The log and store files are read afresh on
 * each call, and wait_exit() reaps the child and remembers its status for later calls and the
 * destructor. Two free functions run the server to its end and send one raw request.
 */
#include "book_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string book_server_path() {
  return std::filesystem::path(ENGINE_PATH).parent_path() / "bookserver";
}

BookServer::BookServer(const std::string& book, const std::vector<std::string>& args,
                       int maxRequests, int lifetimeMs) {

  // The temporary stream closes at the end of this statement, so the book is complete before the
  // server starts.
  std::ofstream(dir.path + "/book.txt") << book;

  std::vector<std::string> all = {
      book_server_path(), "--port", "0", "--book", dir.path + "/book.txt",
      "--store", dir.path + "/store.txt", "--log", dir.path + "/log.txt",
      "--max-requests", std::to_string(maxRequests), "--lifetime", std::to_string(lifetimeMs)};
  all.insert(all.end(), args.begin(), args.end());

  int out[2];
  if (pipe(out))
      throw std::runtime_error("pipe failed");

  pid = fork();
  if (pid < 0)
      throw std::runtime_error("fork failed");
  if (pid == 0)
  {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : all)
          argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails; _exit skips the test process's exit handlers and buffered
      // output in the child.
      _exit(127);
  }
  // With the parent's write end closed, a server that dies early ends the read below at once.
  close(out[1]);

  // The first line is "port N" once the server listens
  std::string text;
  char buf[256];
  while (text.find('\n') == std::string::npos)
  {
      pollfd p{out[0], POLLIN, 0};
      ssize_t n = poll(&p, 1, 10000) > 0 ? read(out[0], buf, sizeof buf) : 0;
      if (n <= 0)
          break;
      text.append(buf, size_t(n));
  }
  close(out[0]);

  if (text.rfind("port ", 0) != 0)
  {
      // A throwing constructor runs no destructor, so the child is reaped, or killed after a
      // second, here.
      wait_exit(std::chrono::seconds(1));
      throw std::runtime_error("book server did not start: " + text);
  }
  // Skips the five characters of "port "; "port 40123" gives 40123.
  listenPort = std::stoi(text.substr(5));
}

BookServer::~BookServer() {
  // A reaped process id may be reused by the system, so it must not be signalled again.
  if (!exited && pid > 0)
  {
      kill(pid, SIGTERM);
      wait_exit(std::chrono::seconds(10));
  }
}

std::string BookServer::url() const {
  return "http://127.0.0.1:" + std::to_string(listenPort) + "/book";
}

std::vector<std::string> BookServer::requests() const {
  return split_lines(read_file(dir.path + "/log.txt"));
}

// May return fewer than n lines after the time-out, so callers check the size.
std::vector<std::string> BookServer::requests(size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> lines = requests();
  while (lines.size() < n && std::chrono::steady_clock::now() < deadline)
  {
      poll(nullptr, 0, 10);
      lines = requests();
  }
  return lines;
}

std::vector<std::string> BookServer::stored() const {
  return split_lines(read_file(dir.path + "/store.txt"));
}

int BookServer::wait_exit(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, hence the stored status.
  if (exited)
      return status;

  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (waitpid(pid, &status, WNOHANG) == 0)
  {
      if (std::chrono::steady_clock::now() > deadline)
      {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          exited = true;
          return status = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  exited = true;
  // Death by a signal also counts as -1.
  return status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult run_book_server(const std::vector<std::string>& args) {
  // Single quotes keep blanks and shell characters literal, so an argument must not itself contain
  // a single quote.
  std::string cmd = "'" + book_server_path() + "'";
  for (const auto& a : args)
      cmd += " '" + a + "'";
  cmd += " 2>&1";

  RunResult r{-1, "", ""};
  FILE* f = popen(cmd.c_str(), "r");
  if (!f)
      return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
      r.out.append(buf, n);
  int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string http_request(int port, const std::string& request) {

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  std::string answer;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
  {
      // MSG_NOSIGNAL turns a connection closed early into an error instead of a SIGPIPE that would
      // end the test program.
      send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buf[4096];
      for (;;)
      {
          pollfd p{fd, POLLIN, 0};
          // Reading ends when the server closes the connection or stays silent for ten seconds. A
          // failed connection also yields an empty answer.
          ssize_t n = poll(&p, 1, 10000) > 0 ? recv(fd, buf, sizeof buf, 0) : 0;
          if (n <= 0)
              break;
          answer.append(buf, size_t(n));
      }
  }
  if (fd >= 0)
      close(fd);
  return answer;
}
