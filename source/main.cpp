#include <iostream>
#include <thread>

#include "bitboard.h"
#include "endgame.h"
#include "experience.h"
#include "misc.h"
#include "network/evaluate_nnue.h"
#include "position.h"
#include "psqt.h"
#include "search.h"
#include "thread.h"
#include "uci.h"
#include "ucioption.h"

using namespace Vantrel;

int main(int argc, char* argv[]) {

  std::cout << engine_info() << std::endl;

  CommandLine::init(argv[0]);
  Utility::init(argv[0]);

  UCI::init(Options);
  // Off by default; the files are read only when it is on
  Experience.set_mode(learning_mode_of(Options["Persisted learning"]));

  // The network named by "EvalFile" (when "Use NNUE" is on) loads while the
  // tables and the threads are set up: the two share nothing, and each costs
  // a good part of the start-up
  std::thread network(Eval::NNUE::init);

  // Static tables; the keys need the attack tables, so the order matters
  PSQT::init();
  Bitboards::init();
  Position::init();
  Endgames::init();

  // The handlers are not run by declaration, so the defaults take effect here
  Threads.set(size_t(Options["Threads"]));
  Threads.apply_full_depth(size_t(Options["Full depth threads"]));
  Search::clear();
  network.join();

  const int status = UCI::loop(argc, argv);

  Threads.set(0); // Waits for a search still running
  return status;
}
