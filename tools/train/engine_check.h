// Compares the float network with the engine's integer inference: the model
// is quantised, loaded through the engine's own loader and both evaluate the
// same positions.
#ifndef ENGINE_CHECK_H_INCLUDED
#define ENGINE_CHECK_H_INCLUDED

#include <cstddef>
#include <vector>

#include "float_network.h"
#include "train_data.h"

namespace Vantrel::Train {

struct CheckResult {
  bool loaded = false;     // the quantised file was accepted by the engine
  std::size_t count = 0;   // positions compared
  double meanAbsDiff = 0;  // network units
  double maxAbsDiff = 0;
  double meanAbsFloat = 0; // size of the values compared, for scale
};

// Replaces the engine's network with the quantised model (as "EvalFile"
// loading would) and compares on up to maxCount of the entries.
CheckResult compare_with_engine(const FloatNetwork& net, const std::vector<PackedEntry>& entries,
                                std::size_t maxCount);

} // namespace Vantrel::Train

#endif // #ifndef ENGINE_CHECK_H_INCLUDED
