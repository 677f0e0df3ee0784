// datagen: plays games of the engine against itself and writes the positions
// with their search scores and the game results, for nnue_train.
//
// Each worker runs one engine process over a pipe (UCI) and plays one game
// at a time, so the workers share nothing but the output file. Records are
// the 32-byte entries of tools/train/train_data.h, appended game by game, so
// a run that is stopped loses at most the games in progress and the next run
// continues the same file.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bitboard.h"
#include "misc.h"
#include "movegen.h"
#include "position.h"
#include "psqt.h"
#include "tool_args.h"
#include "train_data.h"
#include "uci.h"

using namespace Vantrel;
using namespace Vantrel::Train;

namespace {

const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

struct Args {
  std::string out, engine, openings, evalFile;
  int workers = 4, nodes = 5000, depth = 0, randomPlies = 8, hash = 16;
  bool nnue = false;
  uint64_t positions = 0;
  double minutes = 0;
  uint64_t seed = 1;
};

// Adjudication: a side this far ahead for this many plies in a row wins; a
// game this quiet this long after the opening is a draw.
constexpr int WinScoreCp = 1000, WinPlies = 4;
constexpr int DrawScoreCp = 10, DrawPlies = 10, DrawFromPly = 80;
constexpr int MaxGamePlies = 400;

// An engine process with its standard input and output on pipes.
class Engine {
public:
  explicit Engine(const std::string& path) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) || pipe(fromChild))
        return;
    pid = fork();
    if (pid == 0)
    {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[0]), close(toChild[1]), close(fromChild[0]), close(fromChild[1]);
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
  }
  Engine(const Engine&) = delete;
  ~Engine() {
    if (pid > 0)
    {
        send("quit");
        close(in);
        close(out);
        // A hung engine would ignore the quit
        if (failed)
            kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
  }

  bool alive() const { return pid > 0 && !failed; }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(in, text.data(), text.size()) != ssize_t(text.size()))
        failed = true;
  }

  // Next line of output; false once the engine has gone.
  bool read_line(std::string& line) {
    while (true)
    {
        const std::size_t nl = buffer.find('\n');
        if (nl != std::string::npos)
        {
            line = buffer.substr(0, nl);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            buffer.erase(0, nl + 1);
            return true;
        }
        // An engine that says nothing for a minute is as good as gone
        pollfd p{ out, POLLIN, 0 };
        if (poll(&p, 1, 60000) <= 0)
        {
            failed = true;
            return false;
        }
        char chunk[4096];
        const ssize_t n = read(out, chunk, sizeof(chunk));
        if (n <= 0)
        {
            failed = true;
            return false;
        }
        buffer.append(chunk, std::size_t(n));
    }
  }

  bool wait_for(const std::string& token) {
    std::string line;
    while (read_line(line))
        if (line.rfind(token, 0) == 0)
            return true;
    return false;
  }

private:
  pid_t pid = -1;
  int in = -1, out = -1;
  bool failed = false;
  std::string buffer;
};

struct Shared {
  explicit Shared(const Args& a) : args(a) {}
  const Args& args;
  std::vector<std::string> openings;
  std::mutex fileMutex;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> records{0}, games{0}, failures{0};
  std::atomic<int> workersRunning{0};
  std::size_t startRecords = 0;
};

// Score of a search in engine units for the side to move; mate scores come
// back beyond MaxRecordedScore with the right sign.
struct SearchResult {
  std::string bestmove;
  int score = 0;
  bool mate = false;
};

bool search(Engine& engine, const std::string& position, const Args& args, SearchResult& r) {

  engine.send(position);
  engine.send(args.depth ? "go depth " + std::to_string(args.depth)
                         : "go nodes " + std::to_string(args.nodes));
  std::string line;
  r = SearchResult();
  while (engine.read_line(line))
  {
      std::istringstream ss(line);
      std::string token;
      ss >> token;
      if (token == "bestmove")
      {
          ss >> r.bestmove;
          return true;
      }
      if (token != "info")
          continue;
      while (ss >> token)
          if (token == "score")
          {
              std::string kind;
              int v = 0;
              ss >> kind >> v;
              r.mate = kind == "mate";
              // Centipawns back to engine units (208 per pawn)
              r.score = r.mate ? (v > 0 ? 32000 - v : -32000 - v) : v * 208 / 100;
          }
  }
  return false;
}

bool insufficient_material(const Position& pos) {
  return   !pos.pieces(PAWN) && !pos.pieces(ROOK) && !pos.pieces(QUEEN)
        && popcount(pos.pieces(KNIGHT) | pos.pieces(BISHOP)) <= 1;
}

// Plays one game; returns false if the engine failed and the game is void.
bool play_game(Engine& engine, Shared& shared, PRNG& rng, std::vector<PackedEntry>& records) {

  const Args& args = shared.args;
  std::string startFen = StartFen;
  if (!shared.openings.empty())
      startFen = shared.openings[rng.rand<uint64_t>() % shared.openings.size()];

  std::deque<StateInfo> states(1);
  Position pos;
  pos.set(startFen, false, &states.back(), nullptr);
  std::string moves;
  std::vector<Key> keys{ pos.state()->key };

  // Random opening plies; half the games get one more so that both colours
  // start to move.
  const int plies = args.randomPlies + int(rng.rand<uint64_t>() % 2);
  for (int i = 0; i < plies; ++i)
  {
      MoveList<LEGAL> legal(pos);
      if (!legal.size())
          return true; // a dead end, no game
      const Move m = legal.begin()[rng.rand<uint64_t>() % legal.size()];
      moves += " " + UCI::move(m, false);
      states.emplace_back();
      pos.do_move(m, states.back());
      keys.push_back(pos.state()->key);
  }
  if (!MoveList<LEGAL>(pos).size())
      return true;

  engine.send("ucinewgame");
  engine.send("isready");
  if (!engine.wait_for("readyok"))
      return false;

  records.clear();
  std::vector<Color> recordSide;
  int whiteResult = 0; // 1 white wins, -1 black wins, 0 draw
  int winStreak = 0, drawStreak = 0, lastWinner = 0;

  for (int ply = 0; ply < MaxGamePlies; ++ply)
  {
      MoveList<LEGAL> legal(pos);
      if (!legal.size())
      {
          whiteResult = pos.checkers() ? (pos.side_to_move() == WHITE ? -1 : 1) : 0;
          break;
      }
      if (pos.rule50_count() >= 100 || insufficient_material(pos)
          || std::count(keys.begin(), keys.end(), pos.state()->key) >= 3)
          break;

      SearchResult r;
      if (!search(engine, "position fen " + startFen + (moves.empty() ? "" : " moves" + moves), args, r))
          return false;
      std::string text = r.bestmove;
      const Move best = UCI::to_move(pos, text);
      if (best == MOVE_NONE)
          return false;

      const int whiteScore = pos.side_to_move() == WHITE ? r.score : -r.score;
      if (r.mate)
      {
          whiteResult = whiteScore > 0 ? 1 : -1;
          break;
      }

      if (keep_position(pos, best, r.score))
      {
          records.push_back(pack(pos, r.score, 0));
          recordSide.push_back(pos.side_to_move());
      }

      const int cp = whiteScore * 100 / 208;
      const int winner = cp >= WinScoreCp ? 1 : cp <= -WinScoreCp ? -1 : 0;
      winStreak = winner && winner == lastWinner ? winStreak + 1 : winner ? 1 : 0;
      lastWinner = winner;
      if (winStreak >= WinPlies)
      {
          whiteResult = winner;
          break;
      }
      drawStreak = ply + plies >= DrawFromPly && std::abs(cp) <= DrawScoreCp ? drawStreak + 1 : 0;
      if (drawStreak >= DrawPlies)
          break;

      moves += " " + text;
      states.emplace_back();
      pos.do_move(best, states.back());
      keys.push_back(pos.state()->key);
  }

  for (std::size_t i = 0; i < records.size(); ++i)
      records[i].result = int8_t(recordSide[i] == WHITE ? whiteResult : -whiteResult);
  return true;
}

std::unique_ptr<Engine> start_engine(const Args& args) {

  auto engine = std::make_unique<Engine>(args.engine);
  engine->send("uci");
  if (!engine->wait_for("uciok"))
      return nullptr;
  engine->send("setoption name Threads value 1");
  engine->send("setoption name Hash value " + std::to_string(args.hash));
  if (!args.evalFile.empty())
      engine->send("setoption name EvalFile value " + args.evalFile);
  engine->send(std::string("setoption name Use NNUE value ") + (args.nnue ? "true" : "false"));
  engine->send("isready");
  if (!engine->wait_for("readyok"))
      return nullptr;
  return engine;
}

void worker(int id, Shared& shared) {

  const Args& args = shared.args;
  PRNG rng(args.seed * 0x9E3779B97F4A7C15ull + uint64_t(id) + 1);
  std::unique_ptr<Engine> engine;
  std::vector<PackedEntry> records;
  int failuresInARow = 0;

  while (!shared.stop)
  {
      if (!engine || !engine->alive())
      {
          engine = start_engine(args);
          if (!engine)
          {
              if (++failuresInARow >= 3)
              {
                  std::cerr << "worker " << id << ": the engine does not start, giving up" << std::endl;
                  break;
              }
              continue;
          }
      }

      if (!play_game(*engine, shared, rng, records))
      {
          ++shared.failures;
          engine.reset();
          continue;
      }
      failuresInARow = 0;
      if (records.empty())
          continue;

      std::lock_guard<std::mutex> lock(shared.fileMutex);
      if (shared.stop)
          break;
      if (!append_file(args.out, records))
      {
          std::cerr << "Could not write " << args.out << std::endl;
          shared.stop = true;
          break;
      }
      shared.records += records.size();
      ++shared.games;
      if (args.positions && shared.startRecords + shared.records >= args.positions)
          shared.stop = true;
  }
  if (--shared.workersRunning == 0)
      shared.stop = true;
}

const char* Usage =
  "Usage: datagen --out FILE [options]\n"
  "  --engine PATH        UCI engine (default: ostrevan next to this tool)\n"
  "  --workers N (4)      games at once, one engine process each\n"
  "  --nodes N (5000)     search budget per move; or --depth D\n"
  "  --positions N        stop once the file holds N records\n"
  "  --minutes M          stop after M minutes\n"
  "  --random-plies N (8) random legal plies before the engine plays\n"
  "  --openings FILE      start from these FENs (EPD lines) instead of the start position\n"
  "  --nnue 0|1 (0)       the engine's \"Use NNUE\" (classical evaluation by default)\n"
  "  --eval-file PATH     the engine's \"EvalFile\" when --nnue 1\n"
  "  --hash MB (16)  --seed N (1)";

void parse(int argc, char* argv[], Args& a) {

  ToolArgs args(Usage);
  args.option("--out", a.out).option("--engine", a.engine)
      .option("--workers", a.workers, 1).option("--nodes", a.nodes, 1).option("--depth", a.depth, 0)
      .option("--positions", a.positions).option("--minutes", a.minutes)
      .option("--random-plies", a.randomPlies, 0).option("--openings", a.openings)
      .option("--nnue", a.nnue).option("--eval-file", a.evalFile)
      .option("--hash", a.hash, 1).option("--seed", a.seed);
  args.parse(argc, argv);
  if (a.out.empty())
      args.fail("--out is required");
}

} // namespace

int main(int argc, char* argv[]) {

  Args args;
  parse(argc, argv, args);
  if (args.engine.empty())
  {
      const std::string self = argv[0];
      const std::size_t slash = self.find_last_of('/');
      args.engine = (slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1)) + "ostrevan";
  }

  std::signal(SIGPIPE, SIG_IGN); // a dying engine must not take us with it
  PSQT::init();
  Bitboards::init();
  Position::init();

  Shared shared(args);
  if (!args.openings.empty())
  {
      std::ifstream file(args.openings);
      std::string line;
      while (std::getline(file, line))
      {
          // EPD: the four position fields, then opcodes we do not need
          std::istringstream ss(line);
          std::string f[4];
          if (!(ss >> f[0] >> f[1] >> f[2] >> f[3]))
              continue;
          const std::string fen = f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " 0 1";
          if (Position::fen_error(fen, false).empty())
              shared.openings.push_back(fen);
      }
      if (shared.openings.empty())
      {
          std::cerr << "No positions in " << args.openings << std::endl;
          return 1;
      }
  }

  {
      std::vector<PackedEntry> existing;
      if (read_file(args.out, existing))
          shared.startRecords = existing.size();
  }
  std::cout << "datagen: " << args.workers << " workers, "
            << (args.depth ? "depth " + std::to_string(args.depth) : std::to_string(args.nodes) + " nodes")
            << " per move, " << shared.startRecords << " positions already in " << args.out << std::endl;

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  shared.workersRunning = args.workers;
  for (int i = 0; i < args.workers; ++i)
      threads.emplace_back(worker, i, std::ref(shared));

  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  double nextReport = 10;
  while (!shared.stop)
  {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const double t = elapsed();
      if (args.minutes > 0 && t >= args.minutes * 60)
          shared.stop = true;
      if (t >= nextReport || shared.stop)
      {
          nextReport += 10;
          std::printf("%7.0f s  games %zu  positions %zu (%.0f/s)  total %zu  void games %zu\n", t,
                      shared.games.load(), shared.records.load(), double(shared.records) / t,
                      shared.startRecords + shared.records, shared.failures.load());
          std::fflush(stdout);
      }
  }
  for (std::thread& th : threads)
      th.join();
  std::printf("done: %zu games, %zu positions in %.1f s\n", shared.games.load(), shared.records.load(), elapsed());
  return 0;
}
