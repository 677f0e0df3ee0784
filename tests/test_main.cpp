#include <gtest/gtest.h>

#include "init.h"
#include "thread.h"
#include "ucioption.h"

// The static tables are built once for the whole test program, as at start-up.
// No network is loaded: the tests search with the classical evaluation, as
// the engine does with "Use NNUE" false, unless they switch the network on.
int main(int argc, char** argv) {
  Vantrel::UCI::init(Vantrel::Options); // Read by the pool and the search, as in the engine
  Vantrel::Options["Use NNUE"] = std::string("false");
  Vantrel::Threads.config = Vantrel::UCI::search_config(Vantrel::Options);
  Vantrel::init_tables();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
