// Shared set-up of the evaluation tests: one search thread that owns the
// material and pawn caches, positions placed on it, and guards that restore
// the thread's style zone and the strength switches.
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

// Sets the zone of the test thread for one scope.
struct ZoneScope {
  explicit ZoneScope(int zone) : saved(eval_thread().dorvinZone) { eval_thread().dorvinZone = zone; }
  ~ZoneScope() { eval_thread().dorvinZone = saved; }
  int saved;
};

// Sets the three strength switches for one scope.
struct SwitchScope {
  SwitchScope(bool pawns, bool winnable, bool imbalances)
    : p(Eval::pawnsToEvaluate), w(Eval::winnableToEvaluate), i(Eval::imbalancesToEvaluate) {
    Eval::pawnsToEvaluate = pawns;
    Eval::winnableToEvaluate = winnable;
    Eval::imbalancesToEvaluate = imbalances;
  }
  ~SwitchScope() {
    Eval::pawnsToEvaluate = p;
    Eval::winnableToEvaluate = w;
    Eval::imbalancesToEvaluate = i;
  }
  bool p, w, i;
};

} // namespace EvalTest

#endif // #ifndef EVAL_SUPPORT_H_INCLUDED
