/*
 * Writes the model to a stream in memory, hands that to the engine's loader, then sums the
 * differences over the usable entries and turns the sums into means at the end.
 */
#include "engine_check.h"

#include <cmath>
#include <sstream>

#include "network/evaluate_nnue.h"
#include "position.h"

namespace Vantrel::Train {

CheckResult compare_with_engine(const FloatNetwork& net, const std::vector<PackedEntry>& entries,
                                std::size_t maxCount) {

  CheckResult r;
  {
      std::stringstream file;
      if (!net.write_network(file, "float model check"))
          return r;
      file.seekg(0);
      r.loaded = Eval::NNUE::load_eval("float-model-check.nnue", file);
  }
  if (!r.loaded)
      return r;

  for (const PackedEntry& e : entries)
  {
      if (r.count >= maxCount)
          break;
      Sample s;
      // Entries that make_sample() refuses are skipped and do not use up maxCount.
      if (!make_sample(e, s))
          continue;

      StateInfo st;
      Position pos;
      pos.set(to_fen(e), false, &st);
      const double engine = Eval::NNUE::evaluate(pos, nullptr);
      const double model = net.evaluate(s);
      const double d = std::abs(engine - model);
      r.meanAbsDiff += d;
      r.maxAbsDiff = std::max(r.maxAbsDiff, d);
      r.meanAbsFloat += std::abs(model);
      ++r.count;
  }
  // With nothing compared the means stay 0 instead of dividing by zero.
  if (r.count)
  {
      r.meanAbsDiff /= double(r.count);
      r.meanAbsFloat /= double(r.count);
  }
  return r;
}

} // namespace Vantrel::Train
