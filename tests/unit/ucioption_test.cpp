/*
 * Checks single options and the map that holds them: which values an assignment accepts, how a
 * value reads as number or text, how names compare and how the list is printed. make() builds one
 * option of each kind with record() as its handler. The handler leaves its traces in two globals,
 * which a test resets before the assignment it watches. Tests on names and listing read the global
 * Options, which must be filled before they run.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ucioption.h"

using namespace Vantrel;
using UCI::Option;

namespace {

int handlerCalls;
std::string handlerSaw;

// The handler receives nothing but the option, so its results go out through the globals. It sees
// the new value, which shows that the value is stored before the handler runs.
void record(const Option& o) {
  ++handlerCalls;
  handlerSaw = std::string(o);
}

enum Kind { CHECK, SPIN, COMBO, STRING, BUTTON };

Option make(Kind k) {
  switch (k) {
  case CHECK:  return Option(false, record);
  case SPIN:   return Option(16, 1, 33554432, record);
  // The first text holds the default and the choices after each "var"; the second is the starting
  // value.
  case COMBO:  return Option("Off var Off var Standard var Self", "Off", record);
  case STRING: return Option("<empty>", record);
  default:     return Option(record);
  }
}

std::string listing(const UCI::OptionsMap& om) {
  std::ostringstream ss;
  ss << om;
  return ss.str();
}

} // namespace

// An accepted value is stored as typed and runs the handler once; a refused
// one changes nothing and runs nothing.
TEST(Options, AssignmentValidation) {
  // A spin is judged by the number at the start of the text, so "12abc" counts as 12 and "1e3" as
  // 1000. "33554433" is 2^25 + 1, which a float would round down to the allowed maximum. "nan"
  // compares false with both limits, so a test for too small or too large alone would let it pass.
  // In a combo "var" only separates the choices and is not a choice.
  struct { Kind kind; const char* value; bool accepted; } cases[] = {
    {CHECK, "true", true}, {CHECK, "false", true}, {CHECK, "TRUE", false},
    {CHECK, "True", false}, {CHECK, "1", false}, {CHECK, "", false},
    {SPIN, "64", true}, {SPIN, "64.9", true}, {SPIN, "1", true}, {SPIN, "33554432", true},
    {SPIN, "0", false}, {SPIN, "40000000", false}, {SPIN, "33554433", false}, {SPIN, "-5", false},
    {SPIN, "abc", false}, {SPIN, "", false}, {SPIN, "nan", false}, {SPIN, "inf", false},
    {SPIN, "12abc", true}, {SPIN, "1e3", true},
    {COMBO, "standard", true}, {COMBO, "SELF", true}, {COMBO, "Off", true},
    {COMBO, "var", false}, {COMBO, "VAR", false}, {COMBO, "Double", false},
    {COMBO, "", false}, {COMBO, "Off var", false}, {COMBO, "Standar", false},
    {STRING, "", false}, {STRING, "/tmp/a b", true}, {STRING, "<empty>", true},
  };

  for (const auto& c : cases)
  {
      Option o = make(c.kind);
      const std::string before = std::string(o);
      handlerCalls = 0;
      handlerSaw.clear();

      // Only this assignment from a string is validated; building the option above sets its value
      // without the handler.
      o = std::string(c.value);

      EXPECT_EQ(handlerCalls, c.accepted ? 1 : 0) << c.value;
      EXPECT_EQ(std::string(o), c.accepted ? std::string(c.value) : before) << c.value;
      if (c.accepted)
      {
          EXPECT_EQ(handlerSaw, c.value);
      }
  }
}

TEST(Options, ButtonRunsItsHandlerWhateverTheValue) {
  for (const char* v : {"", "anything at all"})
  {
      Option o = make(BUTTON);
      handlerCalls = 0;
      o = std::string(v);
      EXPECT_EQ(handlerCalls, 1) << v;
      EXPECT_EQ(std::string(o), "");
  }
}

TEST(Options, NumericAndTextReading) {
  Option spin = make(SPIN);
  EXPECT_EQ(double(spin), 16.0);
  spin = std::string("64.9");
  // The text stays "64.9"; the fraction is dropped only by the conversion to an integer.
  EXPECT_EQ(size_t(spin), 64u);
  spin = std::string("12abc");
  EXPECT_EQ(double(spin), 12.0);

  Option check = make(CHECK);
  EXPECT_EQ(double(check), 0.0);
  check = std::string("true");
  EXPECT_EQ(double(check), 1.0);

  Option text = make(STRING);
  // Text options read as 0 when asked for a number, whatever they hold.
  EXPECT_EQ(double(text), 0.0);
  EXPECT_EQ(std::string(text), "<empty>");

  Option combo = make(COMBO);
  EXPECT_TRUE(combo == "off");
  EXPECT_TRUE(combo == "OFF");
  EXPECT_FALSE(combo == "Of");
  combo = std::string("sElF");
  EXPECT_TRUE(combo == "Self");
  // The comparison ignores case, but the value keeps the spelling it was given.
  EXPECT_EQ(std::string(combo), "sElF");
}

TEST(Options, NamesCompareIgnoringCase) {
  // Two names are the same key when neither is less than the other, so the first two checks must
  // both be false.
  UCI::CaseInsensitiveLess less;
  EXPECT_FALSE(less("Hash", "hASH"));
  EXPECT_FALSE(less("hASH", "Hash"));
  EXPECT_TRUE(less("Hash", "hash table")); // A proper prefix sorts first
  EXPECT_FALSE(less("hash table", "Hash"));
  EXPECT_TRUE(less("a", "B"));
  EXPECT_TRUE(less("B", "c"));

  // Adding or removing an option changes this number, and the 37 in the next test with it.
  EXPECT_EQ(Options.size(), 36u);
  EXPECT_EQ(Options.count("move OVERHEAD"), 1u);
  EXPECT_EQ(int(Options["MOVE OVERHEAD"]), 10);
  EXPECT_EQ(std::string(Options["evalfile"]), "nn-8a08400ed089.nnue");
  // Absence is checked with count, because operator[] would add the name to the shared map.
  EXPECT_EQ(Options.count("Move  Overhead"), 0u);
}

// Reading an undeclared name creates an entry that reads as nothing and is
// never listed; declaring never runs the handler.
TEST(Options, UndeclaredEntriesAndDeclaration) {
  // Works on a copy, so that the entries made below do not reach the global map and its size.
  UCI::OptionsMap copy = Options;
  const std::string before = listing(copy);

  EXPECT_EQ(double(copy["No Such Thing"]), 0.0);
  EXPECT_EQ(std::string(copy["No Such Thing"]), "");
  // Both reads of the undeclared name share one new entry: 36 + 1.
  EXPECT_EQ(copy.size(), 37u);
  EXPECT_EQ(listing(copy), before);

  handlerCalls = 0;
  copy["Extra"] << Option(5, 0, 9, record);
  EXPECT_EQ(handlerCalls, 0);
  EXPECT_EQ(int(copy["extra"]), 5);
}

TEST(Options, ListingFormat) {
  const std::string text = listing(Options);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text[0], '\n'); // Each line is preceded, not followed, by a newline
  EXPECT_NE(text.back(), '\n');
  // The newlines at both ends make this match a whole line and not a part of one.
  EXPECT_NE(text.find("\noption name Hash type spin default 16 min 1 max 33554432\n"), std::string::npos);
  // With position 0, rfind looks only at the very start, so this is the first option listed. Its
  // empty default leaves a blank before the newline.
  EXPECT_EQ(text.rfind("\noption name Debug Log File type string default \n", 0), 0u);
  EXPECT_NE(text.find("\noption name Clear Hash type button\n"), std::string::npos);
  EXPECT_NE(text.find("\noption name MCTS type combo default Off var Off var Single var Multi\n"),
            std::string::npos);
}
