// Self-play players at once on several threads: each has its own search
// thread, table and stop signal, so a game played alongside others is the
// game the same player plays alone.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "selfplay.h"

using namespace Vantrel;
using namespace Vantrel::Train;

TEST(SelfPlayThreads, PlayersAtOnceMatchPlayersAlone) {

  prepare_engine();
  SelfPlayOptions o;
  o.network = false;
  o.nodes = 200;
  o.hashMb = 1;
  o.maxPlies = 60;

  constexpr int Players = 3;
  auto games = [&](int seed) {
      GamePlayer player(o, uint64_t(seed));
      std::vector<PackedEntry> all;
      for (int game = 0; game < 2; ++game)
          for (const PackedEntry& e : player.play(""))
              all.push_back(e);
      return all;
  };

  std::vector<std::vector<PackedEntry>> alone(Players), together(Players);
  for (int i = 0; i < Players; ++i)
      alone[i] = games(i + 1);

  std::vector<std::thread> threads;
  for (int i = 0; i < Players; ++i)
      threads.emplace_back([&, i] { together[i] = games(i + 1); });
  for (std::thread& t : threads)
      t.join();

  for (int i = 0; i < Players; ++i)
  {
      ASSERT_FALSE(alone[i].empty());
      ASSERT_EQ(alone[i].size(), together[i].size()) << "player " << i;
      EXPECT_EQ(std::memcmp(alone[i].data(), together[i].data(), alone[i].size() * sizeof(PackedEntry)), 0)
          << "player " << i;
  }
}
