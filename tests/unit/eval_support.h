// Shared set-up of the evaluation tests: one search thread that owns the
// material and pawn caches, positions placed on it, and the inputs of an
// evaluation.
#ifndef EVAL_SUPPORT_H_INCLUDED
#define EVAL_SUPPORT_H_INCLUDED

#include <string>

#include "board_helpers.h"
#include "evaluate.h"
#include "position.h"
#include "thread.h"

namespace EvalTest {

using namespace Vantrel;

// Created on first use; it only ever sleeps. Never destroyed: the child of
// a death test exits without the thread, and joining it there would hang.
inline Thread& eval_thread() {
  static Thread* th = new Thread(0);
  return *th;
}

// The tests' board, placed on the evaluation thread.
struct TestPosition : BoardTest::Game {
  explicit TestPosition(const std::string& fen, bool chess960 = false)
    : Game(fen, chess960, &eval_thread()) {}
};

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
