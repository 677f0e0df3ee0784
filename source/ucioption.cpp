/*
 * Holds the engine's settings as text under their names and hands them out as typed values. init()
 * fills the table from the configuration's defaults without running a handler. Later changes go
 * through Option::set(), which checks the text, stores it and then runs the option's handler to
 * pass the value on to the part it governs. search_config() reads the stored texts back through
 * the conversion operators into one Config, so a new setting needs both a declaration and a line
 * there to reach the search. Handlers may resize or reload what a search reads, so the command
 * loop stops the search before it sets an option.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <sstream>

#include "experience.h"
#include "livebook.h"
#include "misc.h"
#include "montecarlo.h"
#include "network/evaluate_nnue.h"
#include "search.h"
#include "searchconfig.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "tt.h"
#include "ucioption.h"

namespace Vantrel {

UCI::OptionsMap Options; // Global object

namespace UCI {

namespace {

// The next index to hand out. It is never reset, and the listing looks for indices from 0 to the
// table's size less one, so the options must be declared once and into one table.
size_t insert_order = 0;

// Handlers, called on the command-loop thread after a value was accepted
void on_logger(const Option& o) { start_logger(o); }
void on_threads(const Option& o) { Threads.set(size_t(o)); }
// The Monte-Carlo tree's budget follows the hash size
void on_hash_size(const Option& o) {
  TT.resize(size_t(o));
  MonteCarlo::fit_tree(size_t(o));
}
void on_clear_hash(const Option&) { Search::clear(Threads.config); }
void on_full_threads(const Option& o) { Threads.apply_full_depth(size_t(o)); }
// Serves two options, so it reads both from the table and ignores its argument. That works because
// set() stores the new text before it calls the handler.
void on_network(const Option&) { Eval::NNUE::init(Options["Use NNUE"], Options["EvalFile"]); }

void on_tb_path(const Option& o) { Tablebases::init(o); }
// Milliseconds; 0 is the smallest time-out (1 ms), not none
void on_livebook_timeout(const Option& o) { Search::livebook_set_timeout(int(o)); }
// The retry counter is the main thread's, so it changes only between searches
void on_live_book_retry(const Option& o) {
  // Without a pool there is no counter to change; the option keeps the value all the same, and
  // search_config() will read it.
  if (!Threads.empty())
  {
      // This waits but sets no stop flag. "setoption" has already stopped the search; another
      // caller would wait here until the search ends by itself.
      Threads.main_thread()->wait_until_idle();
      Threads.main_thread()->liveBook.set_retry(int(o));
  }
}
// The table is read by a running search, so it changes only between searches
void on_persisted_learning(const Option& o) {
  if (!Threads.empty())
      Threads.main_thread()->wait_until_idle();

  Experience.set_mode(learning_mode_of(o));
  // Runs for each accepted value other than Off, even when the mode is the one already in use.
  if (Experience.mode() != LearningMode::Off)
      Experience.initLearning();
}
void on_read_only_learning(const Option& o) { Experience.set_read_only(bool(o)); }
void on_concurrent_experience(const Option& o) { Experience.set_concurrent(bool(o)); }

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size()
      && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             // std::tolower is undefined for negative values other than EOF, and a plain char
             // outside ASCII may be negative, hence the cast.
             return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
         });
}

// A spin value must begin with a finite number; "nan" would pass every bound
// test and then turn into an undefined integer in the handler.
bool read_number(const std::string& text, double& value) {
  const char* start = text.c_str();
  char* end;
  value = std::strtod(start, &end);
  // Text that starts with no number leaves end at start, and "1e999" overflows to infinity; both
  // fail. Only the beginning counts, so "16 MB" reads as 16.
  return end != start && std::isfinite(value);
}

// The option's own check lets any letter case through, so the names are
// compared the same way
Search::MonteCarloMode monte_carlo_mode_of(const std::string& v) {

  // The position in the name table is the enum's value, so both must keep the same order.
  for (size_t i = 0; i < std::size(Search::MonteCarloModeNames); ++i)
      if (equal_ignoring_case(v, Search::MonteCarloModeNames[i]))
          return Search::MonteCarloMode(i);
  return Search::MonteCarloMode::Off;
}

} // namespace


// Names of which neither sorts before the other are one key, so "hash" finds "Hash", and the
// listing keeps the spelling of the declaration.
bool CaseInsensitiveLess::operator() (const std::string& s1, const std::string& s2) const {

  return std::lexicographical_compare(s1.begin(), s1.end(), s2.begin(), s2.end(),
         [](char c1, char c2) {
             return std::tolower((unsigned char)c1) < std::tolower((unsigned char)c2);
         });
}


// Declares every option, in the order in which "uci" lists them, with the
// configuration's defaults as theirs.
void init(OptionsMap& o) {

  constexpr int MaxHashMB = 33554432;
  const Search::Config d;
  auto number = [](auto v) { return double(v); };
  // The first word is the default and each "var" introduces a choice. The listing prints this text
  // unchanged after "default", and refusal() takes the choices from it.
  const std::string monteCarlo = std::string("Off var Off var Single var Multi");

  o["Debug Log File"]        << Option("", on_logger);
  o["Threads"]               << Option(number(d.threads), 1, 512, on_threads);
  o["Hash"]                  << Option(number(d.hashMB), 1, MaxHashMB, on_hash_size);
  o["Clear Hash"]            << Option(on_clear_hash);
  o["Ponder"]                << Option(d.ponder);
  o["MultiPV"]               << Option(number(d.multiPV), 1, 500);
  o["Move Overhead"]         << Option(number(d.moveOverhead), 0, 5000);
  o["Slow Mover"]            << Option(number(d.slowMover), 10, 1000);
  o["UCI_Chess960"]          << Option(d.chess960);
  o["UCI_AnalyseMode"]       << Option(false);
  o["UCI_LimitStrength"]     << Option(d.limitStrength);
  o["UCI_Elo"]               << Option(number(d.uciElo), 1350, 2850);
  o["UCI_ShowWDL"]           << Option(d.showWDL);
  o["SyzygyPath"]            << Option(d.syzygyPath.c_str(), on_tb_path);
  o["SyzygyProbeDepth"]      << Option(number(d.syzygyProbeDepth), 1, 100);
  o["SyzygyProbeLimit"]      << Option(number(d.syzygyProbeLimit), 0, 7);
  o["Use NNUE"]              << Option(d.useNNUE, on_network);
  o["EvalFile"]              << Option(d.evalFile.c_str(), on_network);
  o["Live Book"]             << Option(d.liveBook);
  o["Live Book URL"]         << Option(d.liveBookURL.c_str());
  // search_config() does not read this one; the value goes out through its handler.
  o["Live Book Timeout"]     << Option(5000, 0, 10000, on_livebook_timeout);
  o["Live Book Retry"]       << Option(number(d.liveBookRetry), 1, 100, on_live_book_retry);
  o["Live Book Diversity"]   << Option(d.liveBookDiversity);
  o["Live Book Contribute"]  << Option(d.liveBookContribute);
  o["Live Book Depth"]       << Option(number(d.liveBookDepth), 1, 100);
  o["Full depth threads"]    << Option(number(d.fullDepthThreads), 0, 512, on_full_threads);
  o["Opening variety"]       << Option(number(d.openingVariety), 0, 40);
  o["Persisted learning"]    << Option("Off var Off var Standard var Self", "Off", on_persisted_learning);
  o["Read only learning"]    << Option(d.readOnlyLearning, on_read_only_learning);
  o["MCTS"]                  << Option(monteCarlo.c_str(), Search::MonteCarloModeNames[int(d.monteCarlo)]);
  o["Multi Strategy"]        << Option(number(d.multiStrategy), 0, 100);
  o["Multi MinVisits"]       << Option(number(d.multiMinVisits), 0, 1000);
  o["Concurrent Experience"] << Option(d.concurrentExperience, on_concurrent_experience);
  o["Ardex"]                 << Option(d.ardex);
  o["Bellamor"]              << Option(d.bellamor);
  o["Castrel"]               << Option(d.castrel);
}


// Every option the engine obeys, read once into typed fields
Search::Config search_config(const OptionsMap& o) {

  // at() throws for an undeclared name, where [] would quietly add a button and cannot be used on
  // a const table.
  auto number = [&](const char* name) { return double(o.at(name)); };
  auto flag    = [&](const char* name) { return number(name) != 0; };
  auto text    = [&](const char* name) { return std::string(o.at(name)); };

  Search::Config c;
  // The casts here and below drop a fraction: "2.7" passes the bounds of "Threads" and becomes 2.
  // The handler casts the same way, so both get the same count.
  c.threads              = size_t(number("Threads"));
  c.hashMB               = size_t(number("Hash"));
  c.fullDepthThreads     = size_t(number("Full depth threads"));
  c.multiPV              = size_t(number("MultiPV"));
  c.chess960             = flag("UCI_Chess960");
  c.showWDL              = flag("UCI_ShowWDL");
  c.moveOverhead         = TimePoint(number("Move Overhead"));
  c.slowMover            = TimePoint(number("Slow Mover"));
  c.ponder               = flag("Ponder");
  c.limitStrength        = flag("UCI_LimitStrength");
  c.uciElo               = int(number("UCI_Elo"));
  c.openingVariety       = int(number("Opening variety"));
  c.ardex                = flag("Ardex");
  c.bellamor             = flag("Bellamor");
  c.castrel              = flag("Castrel");
  c.monteCarlo           = monte_carlo_mode_of(text("MCTS"));
  c.multiStrategy        = int(number("Multi Strategy"));
  c.multiMinVisits       = int(number("Multi MinVisits"));
  c.syzygyPath           = text("SyzygyPath");
  c.syzygyProbeDepth     = int(number("SyzygyProbeDepth"));
  c.syzygyProbeLimit     = int(number("SyzygyProbeLimit"));
  c.liveBook             = flag("Live Book");
  c.liveBookURL          = text("Live Book URL");
  c.liveBookDiversity    = flag("Live Book Diversity");
  c.liveBookContribute   = flag("Live Book Contribute");
  c.liveBookRetry        = int(number("Live Book Retry"));
  c.liveBookDepth        = int(number("Live Book Depth"));
  c.learning             = learning_mode_of(text("Persisted learning"));
  c.readOnlyLearning     = flag("Read only learning");
  c.concurrentExperience = flag("Concurrent Experience");
  c.useNNUE              = flag("Use NNUE");
  c.evalFile             = text("EvalFile");
  // Takes the configuration as a whole, so it has to stay behind the last field that is read.
  Search::settle_strength(c);
  return c;
}


// One line per option in declaration order, each preceded by a newline.
std::ostream& operator<<(std::ostream& os, const OptionsMap& om) {

  // The map is sorted by name, so each index is searched for in turn. With 36 options that is at
  // most 1296 steps, and an index that nobody holds prints nothing.
  for (size_t idx = 0; idx < om.size(); ++idx)
      for (const auto& it : om)
          if (it.second.idx == idx)
          {
              const Option& o = it.second;
              os << "\noption name " << it.first << " type " << o.type;

              if (o.type == "string" || o.type == "check" || o.type == "combo")
                  os << " default " << o.defaultValue;

              // The default is stored as text such as "5000.000000"; the conversion to int makes
              // it 5000.
              if (o.type == "spin")
                  os << " default " << int(std::strtod(o.defaultValue.c_str(), nullptr))
                     << " min "     << o.min
                     << " max "     << o.max;

              break;
          }

  return os;
}


// An entry made by looking up an undeclared name is a button that is never
// listed, hence the index no listing reaches.
Option::Option(OnChange f) : type("button"), min(0), max(0), idx(SIZE_MAX), on_change(f) {}

// As in the other constructors, the index stays at SIZE_MAX until operator<< gives the option its
// place.
Option::Option(const char* v, OnChange f) : type("string"), min(0), max(0), idx(SIZE_MAX), on_change(f)
{ defaultValue = currentValue = v; }

Option::Option(bool v, OnChange f) : type("check"), min(0), max(0), idx(SIZE_MAX), on_change(f)
{ defaultValue = currentValue = (v ? "true" : "false"); }

Option::Option(double v, int minv, int maxv, OnChange f) : type("spin"), min(minv), max(maxv), idx(SIZE_MAX), on_change(f)
{ defaultValue = currentValue = std::to_string(v); }

// The default holds the full list of choices, while the current value is a single one of them.
Option::Option(const char* v, const char* cur, OnChange f) : type("combo"), min(0), max(0), idx(SIZE_MAX), on_change(f)
{ defaultValue = v; currentValue = cur; }

Option::operator double() const {

  if (type == "spin")
      return std::strtod(currentValue.c_str(), nullptr);

  // A check gives 1 or 0. The comparison is exact, which is why refusal() accepts only the
  // lower-case words.
  return currentValue == "true";
}

Option::operator std::string() const {
  return currentValue;
}

// set() keeps a combo's choice in the letter case it was typed in, so the comparison must ignore
// case.
bool Option::operator==(const char* s) const {
  return equal_ignoring_case(currentValue, s);
}

// Declaration: the handler is not run, and the entry takes the next index.
void Option::operator<<(const Option& o) {

  *this = o;
  // Must follow the copy, which also brings over the SIZE_MAX of the temporary.
  idx = insert_order++;
}

// The value in use, as a user would type it: a spin option's default is
// stored with six decimals.
std::string Option::shown() const {

  if (currentValue.empty())
      return "(empty)";

  if (type == "spin")
  {
      double d = double(*this);
      // "5000.000000" is shown as 5000, while "2.5" falls through and is shown as it was typed.
      if (d == std::floor(d))
          return std::to_string((long long)d);
  }
  return currentValue;
}

// Why a value is refused, empty when it is accepted
std::string Option::refusal(const std::string& v) const {

  // Comes before the test for empty text, because a button is pressed without a value.
  if (type == "button")
      return "";

  if (v.empty())
      return "expected a value";

  if (type == "check" && v != "true" && v != "false")
      return "expected true or false";

  if (type == "spin")
  {
      double d;
      const std::string range = std::to_string(min) + ".." + std::to_string(max);
      if (!read_number(v, d))
          return "expected a number in " + range;
      // Tested before any cast to an integer: with bounds 1..512, both 0.5 and 512.5 are refused.
      if (d < min || d > max)
          return "outside " + range;
  }

  if (type == "combo")
  {
      // The separator is no choice, in any letter case
      std::istringstream ss(defaultValue);
      std::string token, choices;
      bool found = false;
      while (ss >> token)
          if (!equal_ignoring_case(token, "var"))
          {
              found = found || equal_ignoring_case(token, v);
              // The blank before and the comma after each name make the search match whole names
              // only. "Off var Off var Single var Multi" gives " Off, Single, Multi," with the
              // repeated Off left out.
              if (choices.find(" " + token + ",") == std::string::npos)
                  choices += " " + token + ",";
          }

      // Cuts the last comma; the blank after "of" is the one that leads the list.
      if (!found)
          return "expected one of" + choices.substr(0, choices.size() - 1);
  }

  return "";
}

std::string Option::set(const std::string& v) {

  const std::string why = refusal(v);
  // With 4 threads in use, 600 gives "value 600 refused (outside 1..512); 4 stays in use".
  if (!why.empty())
      return "value " + (v.empty() ? "(empty)" : v) + " refused (" + why + "); " + shown() + " stays in use";

  if (type != "button")
      currentValue = v;

  // Runs after the store, also when the value is unchanged. "setoption" rebuilds Threads.config
  // only after this returns, so a handler must take the new value from the option.
  if (on_change)
      on_change(*this);

  return "";
}

// Drops the text that set() returns, so a refusal goes unnoticed here; callers that must report it
// use set().
Option& Option::operator=(const std::string& v) {

  set(v);
  return *this;
}

} // namespace UCI

} // namespace Vantrel
