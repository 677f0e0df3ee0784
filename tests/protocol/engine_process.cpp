/*
 * Runs an engine as a child process with its three standard streams on pipes, and builds
 * line-based UCI helpers on top. Commands go out through send; answers come back through
 * read_line, which keeps bytes beyond the current line in outBuf for the next call and collects
 * standard error on the way. The waiting helpers all rest on read_line, so a line one of them
 * consumes is gone for the next. wait_exit and kill_now reap the child and set exited, which keeps
 * the destructor from waiting for it again.
 */
#include "engine_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

EngineProcess::EngineProcess(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& binary) {
  const std::string program = binary.empty() ? ENGINE_PATH : binary;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err))
      throw std::runtime_error("pipe failed");

  pid = fork();
  if (pid < 0)
      throw std::runtime_error("fork failed");

  if (pid == 0)
  {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // The child must drop its copy of in[1] in particular: while it held a write end of its own
      // input, it would never see end of file there.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
          close(fd);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0)
          _exit(127);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const auto& a : args)
          argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the parent; 127 is what wait_exit then returns.
      _exit(127);
  }

  // If the parent kept the write ends, reading the engine's output would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  inFd = in[1];
  outFd = out[0];
  errFd = err[0];
  // Writing to an engine that has gone then fails in send instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  // drain_stderr reads until nothing is left, which would block on an ordinary descriptor.
  fcntl(errFd, F_SETFL, fcntl(errFd, F_GETFL) | O_NONBLOCK);
}

EngineProcess::~EngineProcess() {
  if (!exited && pid > 0)
  {
      close_input();
      if (wait_exit(std::chrono::seconds(10)) == -1) { /* killed */ }
  }
  for (int fd : {inFd, outFd, errFd})
      if (fd >= 0)
          close(fd);
}

// Loops because a pipe may take only part of the text. Once the input is closed or the engine is
// gone, the text is dropped silently.
void EngineProcess::send(const std::string& line) {
  std::string s = line + "\n";
  size_t done = 0;
  while (done < s.size())
  {
      ssize_t n = write(inFd, s.data() + done, s.size() - done);
      if (n <= 0)
          return;
      done += size_t(n);
  }
}

void EngineProcess::close_input() {
  if (inFd >= 0)
  {
      close(inFd);
      inFd = -1;
  }
}

void EngineProcess::drain_stderr() {
  char buf[4096];
  ssize_t n;
  while ((n = read(errFd, buf, sizeof buf)) > 0)
      errText.append(buf, size_t(n));
}

bool EngineProcess::read_line(std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;)
  {
      // Buffered lines come first, without polling: after a read of "a\nb\nc", two calls return
      // "a" and "b", and "c" waits for its newline or the end of output.
      size_t nl = outBuf.find('\n');
      if (nl != std::string::npos)
      {
          line = outBuf.substr(0, nl);
          outBuf.erase(0, nl + 1);
          return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0)
          return false;

      // Standard error is watched too, so that an engine filling that pipe does not stall while a
      // line is awaited.
      pollfd fds[2] = { {outFd, POLLIN, 0}, {errFd, POLLIN, 0} };
      int r = poll(fds, 2, int(left));
      if (r < 0 && errno == EINTR)
          continue;
      if (r <= 0)
          return false;
      if (fds[1].revents & POLLIN)
          drain_stderr();
      if (fds[0].revents & (POLLIN | POLLHUP))
      {
          char buf[4096];
          ssize_t n = read(outFd, buf, sizeof buf);
          if (n <= 0)
          {
              // At end of output an unterminated last line still counts as a line; the next call
              // returns false.
              if (!outBuf.empty())
              {
                  line = outBuf;
                  outBuf.clear();
                  return true;
              }
              return false;
          }
          outBuf.append(buf, size_t(n));
      }
  }
}

std::string EngineProcess::wait_for(const std::string& prefix, std::vector<std::string>* seen,
                                    std::chrono::milliseconds timeout) {
  // One deadline covers all lines together, so steady output without the prefix cannot extend the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;)
  {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_line(line, left))
          throw std::runtime_error("timed out waiting for '" + prefix + "'");
      if (seen)
          seen->push_back(line);
      if (line.compare(0, prefix.size(), prefix) == 0)
          return line;
  }
}

std::vector<std::string> EngineProcess::sync() {
  send("isready");
  std::vector<std::string> seen;
  wait_for("readyok", &seen);
  // wait_for has stored "readyok" last, or thrown, so there is always an element to remove.
  seen.pop_back();
  return seen;
}

std::vector<std::string> EngineProcess::ask(const std::string& command) {
  send(command);
  return sync();
}

std::vector<std::string> EngineProcess::perft(const std::string& command) {
  send(command);
  std::vector<std::string> seen;
  wait_for("Nodes searched: ", &seen);
  // Takes the empty line after the total, which would otherwise turn up in the next command's
  // answer.
  std::string last;
  if (read_line(last))
      seen.push_back(last);
  return seen;
}

std::set<std::string> EngineProcess::legal_moves(const std::string& position) {
  send(position);
  send("go perft 1");
  std::vector<std::string> seen;
  wait_for("Nodes searched", &seen);
  sync();
  std::set<std::string> moves;
  for (const std::string& l : seen)
  {
      auto colon = l.find(':');
      // "e2e4: 1" gives "e2e4"; the total line also has a colon and is left out by its first five
      // letters.
      if (colon != std::string::npos && l.compare(0, 5, "Nodes") != 0)
          moves.insert(l.substr(0, colon));
  }
  return moves;
}

void EngineProcess::kill_now() {
  if (!exited && pid > 0)
  {
      kill(pid, SIGKILL);
      int st;
      waitpid(pid, &st, 0);
      exited = true;
      status = -1;
  }
}

// Alternates between checking for the exit and reading output. Lines read here go to pending,
// since no caller is there to receive them.
int EngineProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exited)
      return status;
  close_input();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;)
  {
      int st;
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid)
      {
          exited = true;
          // Collect what is left on both pipes
          while (read_line(line, std::chrono::milliseconds(50)))
              pending.push_back(line);
          drain_stderr();
          // A signal death is reported as 128 plus its number, so 6 gives 134; -1 is kept for a
          // process killed here or by kill_now.
          status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return status;
      }
      if (std::chrono::steady_clock::now() > deadline)
      {
          kill(pid, SIGKILL);
          waitpid(pid, &st, 0);
          exited = true;
          status = -1;
          return status;
      }
      // Keep the pipes flowing so that a chatty engine cannot block on a full pipe
      if (read_line(line, std::chrono::milliseconds(20)))
          pending.push_back(line);
      drain_stderr();
  }
}

RunResult run_engine(const std::string& input, const std::vector<std::string>& args,
                     const std::string& cwd) {
  EngineProcess e(args, cwd);
  if (!input.empty())
  {
      std::string in = input;
      // send adds a newline of its own, so one is removed to pass the input on unchanged.
      if (in.back() == '\n')
          in.pop_back();
      e.send(in);
  }
  e.close_input();
  std::string out, line;
  while (e.read_line(line, std::chrono::seconds(120)))
      out += line + "\n";
  int st = e.wait_exit();
  // read_line may have stopped at its timeout, which applies to each line; what wait_exit read
  // afterwards follows in order.
  for (const auto& l : e.pending_lines())
      out += l + "\n";
  return { st, out, e.stderr_text() };
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0, nl;
  while ((nl = text.find('\n', start)) != std::string::npos)
  {
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
  }
  // Text after the last newline forms a line, but a final newline adds none: "a\n\nb" gives "a",
  // "" and "b", while "a\n" gives only "a".
  if (start < text.size())
      lines.push_back(text.substr(start));
  return lines;
}

TempDir::TempDir() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/ostrevan-test-XXXXXX";
  if (!mkdtemp(tmpl))
      throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool generate_network(const std::string& path, int seed) {
  const std::string tool = std::filesystem::path(ENGINE_PATH).parent_path() / "nnue_gen";
  // The quotes keep paths with spaces in one piece for the shell.
  const std::string cmd = "'" + tool + "' '" + path + "' " + std::to_string(seed) + " 'protocol test' >/dev/null";
  return std::system(cmd.c_str()) == 0;
}
