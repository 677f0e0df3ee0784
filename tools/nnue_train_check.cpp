// nnue_train_check: compares a float checkpoint of the trainer with the
// engine's integer evaluation of its quantised network, on the given data.
// Usage: nnue_train_check CKPT DATA [max positions]
#include <iostream>
#include <string>

#include "bitboard.h"
#include "engine_check.h"
#include "position.h"
#include "psqt.h"

using namespace Vantrel;
using namespace Vantrel::Train;

int main(int argc, char* argv[]) {

  if (argc < 3)
  {
      std::cerr << "Usage: nnue_train_check CKPT DATA [max positions]" << std::endl;
      return 1;
  }

  PSQT::init();
  Bitboards::init();
  Position::init();

  FloatNetwork net;
  std::vector<PackedEntry> entries;
  if (!net.load(argv[1]) || !read_file(argv[2], entries))
  {
      std::cerr << "Could not read " << argv[1] << " or " << argv[2] << std::endl;
      return 1;
  }

  const std::size_t maxCount = argc > 3 ? std::stoull(argv[3]) : entries.size();
  const CheckResult r = compare_with_engine(net, entries, maxCount);
  if (!r.loaded)
  {
      std::cerr << "The engine rejected the quantised network" << std::endl;
      return 1;
  }
  std::cout << "positions " << r.count << "\nmean |float - engine| " << r.meanAbsDiff
            << "\nmax |float - engine| " << r.maxAbsDiff << "\nmean |float| " << r.meanAbsFloat
            << "\n(network units; the engine scales them by about 1.76 into its values)" << std::endl;
  return 0;
}
