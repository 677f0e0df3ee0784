#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "evaluate.h"
#include "searchconfig.h"
#include "thread.h"
#include "uci.h"
#include "ucioption.h"

using namespace Vantrel;
using Search::Config;
using Search::MonteCarloMode;

namespace {

// A table of its own, so that no test leaves the engine's options changed
UCI::OptionsMap fresh_options() {
  UCI::OptionsMap o;
  UCI::init(o);
  return o;
}

void set(UCI::OptionsMap& o, const char* name, const std::string& value) {
  EXPECT_EQ(o[name].set(value), "") << name << " " << value;
}

} // namespace

// Each option reaches its own field: every value differs from the default,
// so a field read from the wrong option, or not read, shows. The handlers
// run, so each option returns to its default afterwards.
TEST(SearchConfig, EachOptionReachesItsField) {
  struct Case {
    const char* name;
    const char* value;
    const char* defaultValue;
    std::function<bool(const Config&)> holds;
  };
  const Case cases[] = {
    {"Hash",                  "2",     "16",    [](const Config& c) { return c.hashMB == 2; }},
    {"Full depth threads",    "3",     "0",     [](const Config& c) { return c.fullDepthThreads == 3; }},
    {"MultiPV",               "4",     "1",     [](const Config& c) { return c.multiPV == 4; }},
    {"Move Overhead",         "250",   "10",    [](const Config& c) { return c.moveOverhead == 250; }},
    {"Slow Mover",            "70",    "100",   [](const Config& c) { return c.slowMover == 70; }},
    {"Ponder",                "true",  "false", [](const Config& c) { return c.ponder; }},
    {"UCI_Chess960",          "true",  "false", [](const Config& c) { return c.chess960; }},
    {"UCI_ShowWDL",           "true",  "false", [](const Config& c) { return c.showWDL; }},
    {"UCI_LimitStrength",     "true",  "false", [](const Config& c) { return c.limitStrength; }},
    {"UCI_Elo",               "1500",  "2850",  [](const Config& c) { return c.uciElo == 1500; }},
    {"Opening variety",       "12",    "0",     [](const Config& c) { return c.openingVariety == 12; }},
    {"Ardex",                 "true",  "false", [](const Config& c) { return c.ardex && !c.bellamor && !c.castrel; }},
    {"Bellamor",              "true",  "false", [](const Config& c) { return c.bellamor && !c.ardex && !c.castrel; }},
    {"Castrel",               "true",  "false", [](const Config& c) { return c.castrel && !c.ardex && !c.bellamor; }},
    {"MCTS",                  "Multi", "Off",   [](const Config& c) { return c.monteCarlo == MonteCarloMode::Multi; }},
    {"Multi Strategy",        "33",    "20",    [](const Config& c) { return c.multiStrategy == 33; }},
    {"Multi MinVisits",       "44",    "5",     [](const Config& c) { return c.multiMinVisits == 44; }},
    {"SyzygyPath",            "/nonexistent", "<empty>", [](const Config& c) { return c.syzygyPath == "/nonexistent"; }},
    {"SyzygyProbeDepth",      "9",     "1",     [](const Config& c) { return c.syzygyProbeDepth == 9; }},
    {"SyzygyProbeLimit",      "5",     "7",     [](const Config& c) { return c.syzygyProbeLimit == 5; }},
    {"Live Book",             "true",  "false", [](const Config& c) { return c.liveBook; }},
    {"Live Book URL",         "http://127.0.0.1:9/book", "http://www.chessdb.cn/cdb.php",
                              [](const Config& c) { return c.liveBookURL == "http://127.0.0.1:9/book"; }},
    {"Live Book Diversity",   "true",  "false", [](const Config& c) { return c.liveBookDiversity; }},
    {"Live Book Contribute",  "true",  "false", [](const Config& c) { return c.liveBookContribute; }},
    {"Live Book Retry",       "17",    "3",     [](const Config& c) { return c.liveBookRetry == 17; }},
    {"Live Book Depth",       "18",    "100",   [](const Config& c) { return c.liveBookDepth == 18; }},
    {"Read only learning",    "true",  "false", [](const Config& c) { return c.readOnlyLearning; }},
    {"Concurrent Experience", "true",  "false", [](const Config& c) { return c.concurrentExperience; }},
    {"Use NNUE",              "false", "true",  [](const Config& c) { return !c.useNNUE; }},
  };

  UCI::OptionsMap o = fresh_options();
  const Config defaults = UCI::search_config(o);
  for (const Case& c : cases)
  {
      EXPECT_FALSE(c.holds(defaults)) << c.name << " holds by default";
      set(o, c.name, c.value);
      EXPECT_TRUE(c.holds(UCI::search_config(o))) << c.name << " " << c.value;
      set(o, c.name, c.defaultValue);
      EXPECT_FALSE(c.holds(UCI::search_config(o))) << c.name << " back to " << c.defaultValue;
  }
}

// The option accepts a mode in any letter case, and the configuration reads
// it the same way: "multi" is no silent "Off"
TEST(SearchConfig, MonteCarloModeNamesMapToTheEnum) {
  const std::pair<const char*, MonteCarloMode> cases[] = {
    {"Off", MonteCarloMode::Off}, {"Single", MonteCarloMode::Single}, {"Multi", MonteCarloMode::Multi},
    {"off", MonteCarloMode::Off}, {"single", MonteCarloMode::Single}, {"MULTI", MonteCarloMode::Multi},
    {"mUlTi", MonteCarloMode::Multi},
  };
  UCI::OptionsMap o = fresh_options();
  for (const auto& [name, mode] : cases)
  {
      set(o, "MCTS", name);
      EXPECT_EQ(int(UCI::search_config(o).monteCarlo), int(mode)) << name;
  }
}

// A refused value leaves the one in use, in the table and in the
// configuration the command loop hands to the next search
TEST(SearchConfig, RefusedValueKeepsThePreviousOne) {
  auto setoption = [](const std::string& line) {
      std::istringstream is("name " + line);
      UCI::setoption(is);
  };
  setoption("MultiPV value 3");
  for (const char* refused : { "0", "501", "abc", "" })
  {
      setoption(std::string("MultiPV value ") + refused);
      EXPECT_EQ(Threads.config.multiPV, 3u) << refused;
      EXPECT_EQ(UCI::search_config(Options).multiPV, 3u) << refused;
  }
  setoption("UCI_Elo value 1800");
  setoption("UCI_Elo value 9999");
  EXPECT_EQ(Threads.config.uciElo, 1800);
  EXPECT_FALSE(Threads.config.evalTerms.pawns); // and what follows from it

  setoption("MultiPV value 1");
  setoption("UCI_Elo value 2850");
  EXPECT_EQ(Threads.config.multiPV, 1u);
  EXPECT_TRUE(Threads.config.evalTerms.pawns);
}

// The fields that follow from the strength options: the term switches from
// "UCI_Elo" alone, the depth limit only when the strength is limited
TEST(SearchConfig, StrengthFieldsFollowTheirOptions) {
  UCI::OptionsMap o = fresh_options();
  set(o, "UCI_Elo", "2100");
  Config c = UCI::search_config(o);
  EXPECT_TRUE(c.evalTerms.pawns);
  EXPECT_FALSE(c.evalTerms.winnable);
  EXPECT_FALSE(c.evalTerms.imbalances);
  EXPECT_EQ(c.handicapDepth, 0);

  set(o, "UCI_LimitStrength", "true");
  c = UCI::search_config(o);
  EXPECT_EQ(c.handicapDepth, Search::handicap_depth(2100));
  EXPECT_GT(c.handicapDepth, 0);
}
