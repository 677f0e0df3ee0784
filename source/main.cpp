#include <iostream>
#include <string>
#include <thread>

#include "experience.h"
#include "init.h"
#include "misc.h"
#include "network/evaluate_nnue.h"
#include "searchconfig.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "uci.h"
#include "ucioption.h"

using namespace Vantrel;

namespace {

// What "--help" prints: the two ways the program runs and the commands a
// user gives on the command line rather than through a GUI.
const char* Usage =
R"(Usage: ostrevan [command [arguments...]]

Without arguments Ostrevan is a UCI chess engine: it reads commands, one a
line, on standard input and answers on standard output. Point a chess GUI or
a match runner at the binary, or type at the prompt, for example:
  uci | isready | setoption name <name> [value <value>] | ucinewgame
  position startpos|fen <FEN> [moves <move>...] | go [limits] | stop
  ponderhit | quit
"uci" lists every option with its default and range.

With arguments, they are joined into one command, which runs once on the
start position before the program exits. The commands of its own, which
also work at the prompt (there on the current position):
  bench [hash] [threads] [limit] [positions] [limit type] [evaluation]
      searches a fixed list of positions (defaults: 16 1 13 default depth
      mixed) and prints "Nodes searched", the behaviour signature, and
      "Nodes/second" on standard error. positions: default, current or a
      file of FENs; limit type: depth, nodes, movetime or eval; evaluation:
      mixed, classical or NNUE.
  genfens N seed S book <None|FILE> [plies P] [limit CP]
      prints N opening positions as "info string genfens <FEN>" lines:
      P random plies from the start position (8) or from a random line of
      an EPD or FEN file (2), each scored within CP centipawns (200) by a
      quick capture search. The same arguments give the same positions.
  go perft D
      counts the leaves of the legal move tree D plies deep, move by move.
  go depth D | go nodes N | go movetime MS
      searches and prints the info lines and the best move.
  eval          the evaluation of the position, term by term
  d             draws the position, with its FEN and hash key
  flip          mirrors the position, colours swapped
  compiler      the compiler and the CPU target the binary was built for
  export_net [FILE]
                writes the network in use to FILE; without FILE the
                built-in network, under its default "EvalFile" name
  --help, -h    this text
)";

} // namespace

int main(int argc, char* argv[]) {

  // Help comes before anything starts, so it prints alone and changes nothing
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))
  {
      std::cout << Usage;
      return 0;
  }

  std::cout << engine_info() << std::endl;

  CommandLine::init(argv[0]);
  Utility::init(argv[0]);

  UCI::init(Options);
  Threads.config = UCI::search_config(Options);
  const Search::Config& config = Threads.config;

  // Off by default; the files are read only when it is on
  Experience.set_mode(config.learning);

  // The network named by "EvalFile" (when "Use NNUE" is on) loads while the
  // tables and the threads are set up: the two share nothing, and each costs
  // a good part of the start-up
  std::thread network([useNNUE = config.useNNUE, evalFile = config.evalFile] {
      Eval::NNUE::init(useNNUE, evalFile);
  });

  init_tables();

  // The handlers are not run by declaration, so the defaults take effect
  // here. The new pool, table and book state are those of a new game already:
  // only the tablebases remain to be found.
  Threads.set(config.threads);
  Threads.apply_full_depth(config.fullDepthThreads);
  Tablebases::init(config.syzygyPath);
  network.join();

  const int status = UCI::loop(argc, argv);

  Threads.set(0); // Waits for a search still running
  return status;
}
