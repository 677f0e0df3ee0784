// Shared set-up of the evaluation tests: one set of evaluation caches, the
// tests' positions, and the inputs of an evaluation.
#ifndef EVAL_SUPPORT_H_INCLUDED
#define EVAL_SUPPORT_H_INCLUDED

#include <string>

#include "board_helpers.h"
#include "evaluate.h"
#include "position.h"

namespace EvalTest {

using namespace Vantrel;

// Created on first use, shared by the tests of one process
inline Eval::Caches& eval_caches() {
  static Eval::Caches* caches = new Eval::Caches();
  return *caches;
}

using TestPosition = BoardTest::Game;

// The inputs of a test evaluation: the given style zone and term switches,
// no lazy exit and no tempo unless the test sets them.
inline Eval::Inputs inputs(StyleZone zone = ZONE_NONE, Eval::TermSwitches terms = {}) {
  Eval::Inputs in;
  in.zone = zone;
  in.terms = terms;
  return in;
}

} // namespace EvalTest

#endif // #ifndef EVAL_SUPPORT_H_INCLUDED
