/*
 * Recomputes in place the settings derived from the strength fields.
 */
#include "search.h"
#include "searchconfig.h"

namespace Vantrel::Search {

void settle_strength(Config& c) {

  // The 0 clears an earlier limit.
  c.handicapDepth = c.limitStrength ? handicap_depth(c.uciElo) : 0;
  c.evalTerms = Eval::term_switches(c.uciElo);
}

} // namespace Vantrel::Search
