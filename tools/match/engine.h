// A UCI engine run as a child process and spoken to over pipes, with a
// deadline on every answer awaited.
#ifndef MATCH_ENGINE_H_INCLUDED
#define MATCH_ENGINE_H_INCLUDED

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel::Match {

using Clock = std::chrono::steady_clock;

// Whether the line's first word is `word`
inline bool starts_with_word(const std::string& line, const std::string& word) {
  return line.compare(0, word.size(), word) == 0 && (line.size() == word.size() || line[word.size()] == ' ');
}

// How an engine is started and set up, and the limits it plays with.
struct EngineConfig {
  std::string name, command, dir;
  std::vector<std::pair<std::string, std::string>> options; // sent in order
  // Limits; a clock (base > 0) may be combined with nodes and depth
  int64_t baseMs = 0, incMs = 0;
  uint64_t nodes = 0;
  int depth = 0;
};

class Engine {
public:
  explicit Engine(EngineConfig cfg) : config(std::move(cfg)) {}
  ~Engine() { stop(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the process and runs the handshake ("uci", the options,
  // "isready"); false when the engine does not answer in time or exits.
  bool start(std::chrono::milliseconds timeout);
  // Asks the engine to quit, then ends it if it lingers.
  void stop();
  bool running() const { return pid > 0; }

  // False when the engine is gone (the pipe closed).
  bool send(const std::string& line);
  enum Read { LINE, TIMEOUT, CLOSED };
  // The next line of output, waiting until `deadline` at most.
  Read read_line(std::string& line, Clock::time_point deadline);
  // Reads until a line whose first word is `word` (in `line`), or fails.
  Read wait_for(const std::string& word, std::string& line, Clock::time_point deadline);
  // "isready" answered by "readyok" in time
  bool sync(std::chrono::milliseconds timeout);

  const EngineConfig config;

private:
  int pid = -1, inFd = -1, outFd = -1;
  std::string buffer;
};

} // namespace Vantrel::Match

#endif // #ifndef MATCH_ENGINE_H_INCLUDED
