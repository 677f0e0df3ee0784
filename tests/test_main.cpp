#include <gtest/gtest.h>

#include "bitboard.h"
#include "endgame.h"
#include "position.h"
#include "psqt.h"
#include "ucioption.h"

// The static tables are built once for the whole test program, as at start-up.
int main(int argc, char** argv) {
  Vantrel::UCI::init(Vantrel::Options); // Read by the pool and the search, as in the engine
  Vantrel::PSQT::init();
  Vantrel::Bitboards::init();
  Vantrel::Position::init();
  Vantrel::Endgames::init();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
