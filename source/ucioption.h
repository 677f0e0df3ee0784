// The table of named engine options, matched without regard to letter case.
#ifndef UCIOPTION_H_INCLUDED
#define UCIOPTION_H_INCLUDED

#include <map>
#include <string>

namespace Vantrel::Search { struct Config; }

namespace Vantrel::UCI {

class Option;

// Names compare after lower-casing every character.
struct CaseInsensitiveLess {
  bool operator() (const std::string&, const std::string&) const;
};

using OptionsMap = std::map<std::string, Option, CaseInsensitiveLess>;

class Option {

  typedef void (*OnChange)(const Option&);

public:
  Option(OnChange = nullptr);
  Option(bool v, OnChange = nullptr);
  Option(const char* v, OnChange = nullptr);
  Option(double v, int minv, int maxv, OnChange = nullptr);
  Option(const char* v, const char* cur, OnChange = nullptr);

  Option& operator=(const std::string&);
  // Validates and stores a value, running the handler. A refused value
  // changes nothing; the text returned says why and what stays in use
  // (empty when the value is accepted).
  std::string set(const std::string&);
  void operator<<(const Option&);
  operator double() const;
  operator std::string() const;
  bool operator==(const char*) const;

private:
  friend std::ostream& operator<<(std::ostream&, const OptionsMap&);

  std::string refusal(const std::string&) const;
  std::string shown() const;

  std::string defaultValue, currentValue, type;
  int min, max;
  size_t idx;
  OnChange on_change;
};

void init(OptionsMap&);

// The typed configuration of the options' current values: the one place,
// with the handlers, that reads options by name
Search::Config search_config(const OptionsMap&);

} // namespace Vantrel::UCI

namespace Vantrel {
extern UCI::OptionsMap Options;
}

#endif // #ifndef UCIOPTION_H_INCLUDED
