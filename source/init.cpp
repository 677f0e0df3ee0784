#include "bitboard.h"
#include "endgame.h"
#include "init.h"
#include "position.h"
#include "psqt.h"
#include "search.h"

namespace Vantrel {

void init_tables() {

  // The keys need the attack tables, so the order matters
  PSQT::init();
  Bitboards::init();
  Position::init();
  Endgames::init();
  Search::init_reductions(1);
}

} // namespace Vantrel
