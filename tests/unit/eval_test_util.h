// Helpers shared by the tests of the evaluation tables: the code of an
// endgame object, and a fixture of table cases.
#ifndef EVAL_TEST_UTIL_H_INCLUDED
#define EVAL_TEST_UTIL_H_INCLUDED

#include <memory>

#include <gtest/gtest.h>

#include "endgame.h"

namespace Vantrel::Testing {

// EVALUATION_FUNCTIONS or SCALING_FUNCTIONS stand for "no function".
template<EndgameCode... Es, typename T>
EndgameCode code_from(const EndgameBase<T>* f, EndgameCode none) {
  EndgameCode code = none;
  ((f && dynamic_cast<const Endgame<Es>*>(f) ? void(code = Es) : void()), ...);
  return code;
}

inline EndgameCode code_of(const EndgameBase<Value>* f) {
  return code_from<KNNK, KNNKP, KXK, KBNK, KPK, KRKP, KRKB, KRKN, KQKP, KQKR>(f, EVALUATION_FUNCTIONS);
}

inline EndgameCode code_of(const EndgameBase<ScaleFactor>* f) {
  return code_from<KBPsK, KQKRPs, KRPKR, KRPKB, KRPPKRP, KPsK, KBPKB, KBPPKB, KBPKN, KPKP>(f, SCALING_FUNCTIONS);
}

// A table of `Case`s probed into a cache table of the test's own, so that
// no entry stored by another test is found.
template<typename Case, typename Table>
class CachedTableTest : public ::testing::TestWithParam<Case> {
protected:
  std::unique_ptr<Table> table = std::make_unique<Table>();
};

} // namespace Vantrel::Testing

#endif // #ifndef EVAL_TEST_UTIL_H_INCLUDED
