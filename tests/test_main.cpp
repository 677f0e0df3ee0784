#include <gtest/gtest.h>

#include "init.h"
#include "ucioption.h"

// The static tables are built once for the whole test program, as at start-up.
int main(int argc, char** argv) {
  Vantrel::UCI::init(Vantrel::Options); // Read by the pool and the search, as in the engine
  Vantrel::init_tables();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
