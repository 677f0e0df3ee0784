/*
 * Runs an engine behind two pipes, one for its input and one for its output, and turns its output
 * into lines with a deadline. start() forks the process and goes through the handshake, built on
 * send() and wait_for(), which in turn loops on read_line(). Bytes received beyond one line stay
 * in the buffer for the next call. When start() fails in the handshake the process still exists,
 * and stop() must end it.
 */
#include "engine.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Vantrel::Match {

bool Engine::start(std::chrono::milliseconds timeout) {

  stop();
  int toChild[2], fromChild[2];
  // Close-on-exec matters because other slots may fork at the same time. An engine that inherited
  // a copy of this pipe would hold it open and hide the end of the other engine.
  if (pipe2(toChild, O_CLOEXEC) != 0)
      return false;
  if (pipe2(fromChild, O_CLOEXEC) != 0)
  {
      close(toChild[0]);
      close(toChild[1]);
      return false;
  }

  // The shell parses the command, so that it may carry arguments
  const std::string shell = "exec " + config.command;
  pid = fork();
  if (pid == 0)
  {
      setpgid(0, 0); // a group of its own, so that its children end with it
      // The duplicates made by dup2 don't carry close-on-exec, so standard input and output
      // survive the exec.
      dup2(toChild[0], STDIN_FILENO);
      dup2(fromChild[1], STDOUT_FILENO);
      const int devNull = open("/dev/null", O_WRONLY);
      if (devNull >= 0)
          dup2(devNull, STDERR_FILENO);
      if (!config.dir.empty() && chdir(config.dir.c_str()) != 0)
          _exit(127);
      // The leading "exec" replaces the shell, so pid is the engine's own process and not a shell
      // around it.
      execl("/bin/sh", "sh", "-c", shell.c_str(), static_cast<char*>(nullptr));
      _exit(127);
  }
  // The child's ends must be closed here, or the read end would not report end of file after the
  // engine exits.
  close(toChild[0]);
  close(fromChild[1]);
  inFd = toChild[1];
  outFd = fromChild[0];
  buffer.clear();
  if (pid < 0)
  {
      stop();
      return false;
  }

  const auto deadline = Clock::now() + timeout;
  std::string line;
  if (!send("uci") || wait_for("uciok", line, deadline) != LINE)
      return false;
  for (const auto& [name, value] : config.options)
      if (!send("setoption name " + name + " value " + value))
          return false;
  return sync(timeout);
}

void Engine::stop() {

  if (pid <= 0)
      return;
  send("quit");
  close(inFd);
  close(outFd);
  inFd = outFd = -1;
  // A second to leave on its own, then it is ended
  int status;
  for (int i = 0; i < 100; ++i)
  {
      if (waitpid(pid, &status, WNOHANG) == pid)
      {
          pid = -1;
          return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The negative number addresses the whole group made by setpgid() in the child.
  kill(-pid, SIGKILL);
  waitpid(pid, &status, 0);
  pid = -1;
}

bool Engine::send(const std::string& line) {

  if (inFd < 0)
      return false;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size())
  {
      // write() may take part of the text, so the loop goes on from where it stopped.
      const ssize_t n = write(inFd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR)
          continue;
      if (n <= 0)
          return false;
      done += size_t(n);
  }
  return true;
}

Engine::Read Engine::read_line(std::string& line, Clock::time_point deadline) {

  while (true)
  {
      // Buffered lines are served before the deadline is looked at, so a line can be returned
      // after it has passed.
      const size_t end = buffer.find('\n');
      if (end != std::string::npos)
      {
          line = buffer.substr(0, end);
          if (!line.empty() && line.back() == '\r')
              line.pop_back();
          buffer.erase(0, end + 1);
          return LINE;
      }
      if (outFd < 0)
          return CLOSED;

      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0)
          return TIMEOUT;
      pollfd p{ outFd, POLLIN, 0 };
      // The wait is capped to fit an int; a longer one goes round the loop again.
      const int ready = poll(&p, 1, int(std::min<int64_t>(left, 1000000)));
      if (ready < 0 && errno == EINTR)
          continue;
      if (ready == 0)
          continue; // the deadline is checked above
      char chunk[4096];
      const ssize_t n = read(outFd, chunk, sizeof(chunk));
      if (n < 0 && errno == EINTR)
          continue;
      if (n <= 0)
          return CLOSED;
      buffer.append(chunk, size_t(n));
  }
}

// Lines before the wanted one are dropped, so sync() also clears output left from earlier.
Engine::Read Engine::wait_for(const std::string& word, std::string& line, Clock::time_point deadline) {

  while (true)
  {
      const Read r = read_line(line, deadline);
      if (r != LINE)
          return r;
      if (starts_with_word(line, word))
          return LINE;
  }
}

bool Engine::sync(std::chrono::milliseconds timeout) {
  std::string line;
  return send("isready") && wait_for("readyok", line, Clock::now() + timeout) == LINE;
}

} // namespace Vantrel::Match
