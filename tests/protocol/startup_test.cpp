/*
 * Runs the engine with nothing but quit and checks its first line and exit status.
 */
#include <gtest/gtest.h>

#include "engine_process.h"

TEST(Startup, IdentificationLineComesFirst) {
  RunResult r = run_engine("quit\n");
  auto lines = split_lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Ostrevan 17 by ", 0), 0u) << lines[0];
  EXPECT_EQ(r.status, 0);
}
