// Drives the real engine binary over pipes, the way a GUI does.
#ifndef ENGINE_PROCESS_H_INCLUDED
#define ENGINE_PROCESS_H_INCLUDED

#include <chrono>
#include <set>
#include <string>
#include <vector>

class EngineProcess {
public:
  // Starts the engine with optional command-line arguments; the working
  // directory is `cwd` when not empty. `binary` replaces the built engine,
  // for a copy placed elsewhere.
  explicit EngineProcess(const std::vector<std::string>& args = {}, const std::string& cwd = "",
                         const std::string& binary = "");
  ~EngineProcess();

  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  void send(const std::string& line);
  void close_input();

  // Next line of standard output without its newline; false on end of output
  // or when `timeout` passes first.
  bool read_line(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Reads lines until one starts with `prefix` (returned) ; every line read,
  // including that one, is appended to `seen` when given.
  std::string wait_for(const std::string& prefix, std::vector<std::string>* seen = nullptr,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Sends "isready" and returns every line up to "readyok" (excluded).
  std::vector<std::string> sync();

  // Sends the command, then "isready": the command's whole answer.
  std::vector<std::string> ask(const std::string& command);

  // Sends a "go perft" command and returns its listing: the move lines, the
  // empty line, "Nodes searched: N" and the final empty line.
  std::vector<std::string> perft(const std::string& command);

  // The legal moves of a position ("position ..." command), from its perft
  // listing at depth 1
  std::set<std::string> legal_moves(const std::string& position);

  // Closes the input, waits for the process and returns its exit status
  // (-1 if it had to be killed after `timeout`).
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Ends the process at once (for an engine left busy on purpose).
  void kill_now();

  // Everything the engine wrote to standard error so far (read at exit).
  const std::string& stderr_text() const { return errText; }

  // Lines read while waiting for the exit, in order.
  const std::vector<std::string>& pending_lines() const { return pending; }

private:
  int pid = -1;
  int inFd = -1, outFd = -1, errFd = -1;
  std::string outBuf, errText;
  std::vector<std::string> pending;
  bool exited = false;
  int status = 0;
  void drain_stderr();
};

// Runs the engine with the given stdin text and arguments to completion.
struct RunResult { int status; std::string out, err; };
RunResult run_engine(const std::string& input, const std::vector<std::string>& args = {},
                     const std::string& cwd = "");

std::vector<std::string> split_lines(const std::string& text);

// A fresh empty directory under /tmp, removed with everything in it when the
// object goes.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

// Writes a valid network with pseudo-random weights (the generator tool is
// built next to the engine); false when the tool fails.
bool generate_network(const std::string& path, int seed);

// Whole file content, empty when it cannot be read.
std::string read_file(const std::string& path);

#endif // #ifndef ENGINE_PROCESS_H_INCLUDED
