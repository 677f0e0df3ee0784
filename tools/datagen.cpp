// datagen: plays games of the engine against itself and writes the positions
// with their search scores and the game results, for nnue_train.
//
// Everything runs in this process: each worker is one search thread with a
// hash table of its own, playing one game at a time (tools/train/selfplay.h).
// Records are the 32-byte entries of tools/train/train_data.h, appended game
// by game; a position already in the file, from this run or an earlier one,
// is not written again. A run that is stopped loses at most the games in
// progress, and the same command continues the file.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bitboard.h"
#include "init.h"
#include "misc.h"
#include "network/evaluate_nnue.h"
#include "position.h"
#include "selfplay.h"
#include "searchconfig.h"
#include "tool_args.h"
#include "train_data.h"

using namespace Vantrel;
using namespace Vantrel::Train;

namespace {

const char* Usage =
  "Usage: datagen --out FILE [options]\n"
  "  --workers N (4)         games at once, one search thread each\n"
  "  --nodes N (5000)        search budget per move\n"
  "  --positions N           stop once the file holds N records\n"
  "  --minutes M             stop after M minutes\n"
  "  --random-plies N (8)    random legal plies before the engine plays\n"
  "                          (one more in half the games)\n"
  "  --openings FILE         start from these positions (EPD lines), each once\n"
  "                          in an order set by the seed before any repeats\n"
  "  --nnue 0|1 (1)          play with the network, else the classical evaluation\n"
  "  --eval-file PATH        the network to play with (default: the built-in one)\n"
  "  --resign CP (1000)      a side at least CP ahead for --resign-plies\n"
  "  --resign-plies N (4)    plies in a row wins (0: play on)\n"
  "  --draw CP (10)          both within CP for --draw-plies plies in a row\n"
  "  --draw-plies N (10)     from game ply --draw-from on is a draw (0: play on)\n"
  "  --draw-from PLY (80)\n"
  "  --max-plies N (400)     a draw after this many plies\n"
  "  --hash MB (16)          each worker's hash table\n"
  "  --seed N (1)\n";

struct Args {
  std::string out, openings, evalFile;
  int workers = 4;
  uint64_t positions = 0;
  double minutes = 0;
  uint64_t seed = 1;
  SelfPlayOptions play;
};

void parse(int argc, char* argv[], Args& a) {

  ToolArgs args(Usage);
  args.option("--out", a.out).option("--openings", a.openings).option("--eval-file", a.evalFile)
      .option("--workers", a.workers, 1).option("--nodes", a.play.nodes, 1)
      .option("--positions", a.positions).option("--minutes", a.minutes)
      .option("--random-plies", a.play.randomPlies, 0).option("--nnue", a.play.network)
      .option("--resign", a.play.resignCp, 0).option("--resign-plies", a.play.resignPlies, 0)
      .option("--draw", a.play.drawCp, 0).option("--draw-plies", a.play.drawPlies, 0)
      .option("--draw-from", a.play.drawFromPly, 0).option("--max-plies", a.play.maxPlies, 1)
      .option("--hash", a.play.hashMb, 1).option("--seed", a.seed);
  args.parse(argc, argv);
  if (a.out.empty())
      args.fail("--out is required");
}

// EPD lines: the four position fields, then opcodes we do not need
std::vector<std::string> read_openings(const std::string& path) {

  std::vector<std::string> fens;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line))
  {
      std::istringstream ss(line);
      std::string f[4];
      // Blank lines and lines with fewer than four fields are skipped.
      if (!(ss >> f[0] >> f[1] >> f[2] >> f[3]))
          continue;
      // Whatever follows the fourth field is dropped and the counters are set anew: "... w KQkq -
      // bm e4;" becomes "... w KQkq - 0 1". A full FEN loses its own move counters in the same
      // way.
      const std::string fen = f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " 0 1";
      // Rejected lines are dropped without a message. A file that cannot be opened yields an empty
      // list too, and main() turns an empty list into an error.
      if (Position::fen_error(fen, false).empty())
          fens.push_back(fen);
  }
  return fens;
}

// Set by SIGINT or SIGTERM: the run then ends as at the end of --minutes,
// after the games being written, so that a job stopped by a terminal, a
// batch system or a time limit never leaves a cut record at the file's end
volatile std::sig_atomic_t interrupted = 0;
extern "C" void on_stop_signal(int) { interrupted = 1; }

struct Shared {
  explicit Shared(const Args& a) : args(a) {}
  const Args& args;
  std::vector<std::string> openings;
  std::unique_ptr<OpeningDeck> deck;
  PositionSet seen;
  std::mutex fileMutex; // guards the file and the set
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> records{0}, games{0}, duplicates{0};
  std::atomic<int> workersRunning{0};
  std::size_t startRecords = 0;
};

void worker(int id, Shared& shared) {

  const Args& args = shared.args;
  const uint64_t seed = args.seed * 0x9E3779B97F4A7C15ULL + uint64_t(id) + 1;
  GamePlayer player(args.play, seed);
  std::vector<PackedEntry> fresh;

  while (!shared.stop)
  {
      const std::string fen = shared.openings.empty() ? std::string()
                            : shared.openings[shared.deck->next()];
      const std::vector<PackedEntry> records = player.play(fen);
      if (records.empty())
          continue;

      std::lock_guard<std::mutex> lock(shared.fileMutex);
      if (shared.stop)
          break;
      fresh.clear();
      for (const PackedEntry& e : records)
          if (shared.seen.insert(e))
              fresh.push_back(e);
      shared.duplicates += records.size() - fresh.size();
      ++shared.games;
      if (fresh.empty())
          continue;
      if (!append_file(args.out, fresh))
      {
          std::cerr << "Could not write " << args.out << std::endl;
          shared.stop = true;
          break;
      }
      shared.records += fresh.size();
      if (args.positions && shared.startRecords + shared.records >= args.positions)
          shared.stop = true;
  }
  if (--shared.workersRunning == 0)
      shared.stop = true;
}

} // namespace

int main(int argc, char* argv[]) {

  Args args;
  parse(argc, argv, args);

  CommandLine::init(argv[0]);
  init_tables();

  Search::Config config;
  config.useNNUE = args.play.network;
  if (!args.evalFile.empty())
      config.evalFile = args.evalFile;
  Eval::NNUE::init(config.useNNUE, config.evalFile);
  if (args.play.network && Eval::eval_file_loaded != config.evalFile)
  {
      std::cerr << "Could not load the network " << config.evalFile << std::endl;
      return 1;
  }
  // The games search without the pool, which would move a built-in input
  // layer out of the binary's small pages: done here, before any game
  Eval::NNUE::settle_input_layer(true);
  prepare_engine();

  Shared shared(args);
  if (!args.openings.empty())
  {
      shared.openings = read_openings(args.openings);
      if (shared.openings.empty())
      {
          std::cerr << "No positions in " << args.openings << std::endl;
          return 1;
      }
      shared.deck = std::make_unique<OpeningDeck>(shared.openings.size(), args.seed);
  }

  if (!insert_file(args.out, shared.seen, shared.startRecords))
  {
      std::cerr << "Could not read " << args.out << " (not a data file, or it ends in a partial record)"
                << std::endl;
      return 1;
  }
  std::cout << "datagen: " << args.workers << " workers, " << args.play.nodes << " nodes per move, "
            << (args.play.network ? "network " + config.evalFile : std::string("classical evaluation"))
            << ", " << shared.startRecords << " positions already in " << args.out << std::endl;

  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::vector<std::thread> threads;
  shared.workersRunning = args.workers;
  for (int i = 0; i < args.workers; ++i)
      threads.emplace_back(worker, i, std::ref(shared));

  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  double nextReport = 10;
  while (!shared.stop)
  {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const double t = elapsed();
      if ((args.minutes > 0 && t >= args.minutes * 60) || interrupted)
          shared.stop = true;
      if (t >= nextReport)
      {
          nextReport += 10;
          std::printf("%7.0f s  games %zu  positions %zu (%.0f/s, %.0f/s per worker)  total %zu  duplicates %zu\n",
                      t, shared.games.load(), shared.records.load(), double(shared.records) / t,
                      double(shared.records) / t / args.workers, shared.startRecords + shared.records,
                      shared.duplicates.load());
          std::fflush(stdout);
      }
  }
  for (std::thread& th : threads)
      th.join();
  const double t = elapsed();
  std::printf("done: %zu games, %zu positions in %.1f s (%.0f/s per worker), %zu duplicates skipped\n",
              shared.games.load(), shared.records.load(), t, double(shared.records) / t / args.workers,
              shared.duplicates.load());
  return 0;
}
