// nnue_train_check: compares a float checkpoint of the trainer with the
// engine's integer evaluation of its quantised network, on the given data;
// or the training loss the classical evaluation would have on the data: the
// figure a network's validation loss must beat.
#include <cmath>
#include <iostream>
#include <memory>
#include <string>

#include "bitboard.h"
#include "engine_check.h"
#include "evaluate.h"
#include "init.h"
#include "position.h"
#include "thread.h"
#include "tool_args.h"
#include "trainer.h"

using namespace Vantrel;
using namespace Vantrel::Train;

int main(int argc, char* argv[]) {

  bool classical = false;
  ToolArgs args("Usage: nnue_train_check CKPT DATA [max positions]\n"
                "       nnue_train_check --classical DATA [max positions] [lambda (1)]");
  args.flag("--classical", classical);
  const std::vector<std::string> plain = args.parse(argc, argv, 1, 3);
  if (!classical && plain.size() < 2)
      args.fail("Missing arguments");

  init_tables();

  if (classical)
  {
      std::vector<PackedEntry> entries;
      if (!read_file(plain[0], entries))
      {
          std::cerr << "Could not read " << plain[0] << std::endl;
          return 1;
      }
      const std::size_t maxCount = plain.size() > 1 ? args.number(plain[1], "position count") : entries.size();
      TrainOptions opts;
      opts.lambda = plain.size() > 2 ? float(args.real(plain[2], "lambda")) : 1.0f;
      auto caches = std::make_unique<Eval::Caches>();
      const Eval::Inputs in; // Outside a search: no style zone, no lazy exit, every term
      double loss = 0;
      std::size_t n = 0;
      // The last records, where the trainer takes its validation positions
      for (std::size_t i = entries.size() - std::min(maxCount, entries.size()); i < entries.size(); ++i)
      {
          Sample s;
          if (!make_sample(entries[i], s))
              continue;
          StateInfo st;
          Position pos;
          pos.set(to_fen(entries[i]), false, &st);
          const double p = 1.0 / (1.0 + std::exp(-double(Eval::classical(pos, *caches, in)) / opts.scale));
          const double d = p - target_of(s, opts);
          loss += d * d;
          ++n;
      }
      std::cout << "positions " << n << "\nclassical loss " << loss / double(std::max<std::size_t>(n, 1)) << std::endl;
      return 0;
  }

  FloatNetwork net;
  std::vector<PackedEntry> entries;
  if (!net.load(plain[0]) || !read_file(plain[1], entries))
  {
      std::cerr << "Could not read " << plain[0] << " or " << plain[1] << std::endl;
      return 1;
  }

  const std::size_t maxCount = plain.size() > 2 ? args.number(plain[2], "position count") : entries.size();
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
