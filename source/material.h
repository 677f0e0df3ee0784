// What the classical evaluation needs to know about the bare material:
// game phase, imbalance and the specialised endgame functions, cached per
// material configuration.
#ifndef MATERIAL_H_INCLUDED
#define MATERIAL_H_INCLUDED

#include "endgame.h"
#include "misc.h"
#include "position.h"
#include "types.h"

namespace Vantrel::Material {

struct Entry {

  Score imbalance_score() const { return imbalance; }
  Phase game_phase() const { return (Phase)gamePhase; }
  bool specialized_eval_exists() const { return evaluationFunction != nullptr; }
  Value evaluate(const Position& pos) const { return (*evaluationFunction)(pos); }

  // The scaling function of the strong side, unless it has no opinion
  // (SCALE_FACTOR_NONE); otherwise the default factor of that side.
  ScaleFactor scale_factor(const Position& pos, Color c) const {
    ScaleFactor sf = scalingFunction[c] ? (*scalingFunction[c])(pos)
                                        :  SCALE_FACTOR_NONE;
    return sf != SCALE_FACTOR_NONE ? sf : ScaleFactor(factor[c]);
  }

  Key key;
  const EndgameBase<Value>* evaluationFunction;
  const EndgameBase<ScaleFactor>* scalingFunction[COLOR_NB]; // Could be one for each
                                                             // side (e.g. KPKP, KBPsK)
  Score imbalance;
  int16_t gamePhase;
  uint8_t factor[COLOR_NB];
};

using Table = HashTable<Entry, 8192>;

// The calling thread's cache, and an explicit one (tests, tools).
Entry* probe(const Position& pos, Table& table);

} // namespace Vantrel::Material

#endif // #ifndef MATERIAL_H_INCLUDED
