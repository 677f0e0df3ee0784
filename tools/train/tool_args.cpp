/*
 * Parses command lines against a table of options that a tool registers first. Each option or flag
 * call stores a name with a closure that checks the text and writes it to the caller's variable,
 * and returns the object so that calls can be chained. parse() then walks the arguments, runs the
 * matching closures and collects the plain arguments. The closures hold references, so the target
 * variables must still exist when parse() runs. Errors found there, or in number() and real(), go
 * through fail(), which does not return.
 */
#include "tool_args.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace Vantrel::Train {

namespace {

// The whole word as a number; false for anything else, overflow included.
template<typename T, typename Convert>
bool to_number(const std::string& s, T& v, Convert convert) {
  // The conversion functions take an empty string as 0 with nothing left over, and skip leading
  // blanks, so both are turned away first. That also stops " -1" from slipping past the sign test
  // in to_uint64.
  if (s.empty() || std::isspace((unsigned char)s[0]))
      return false;
  char* end = nullptr;
  // Cleared because the conversions set errno on overflow but do not reset it on success.
  errno = 0;
  v = T(convert(s.c_str(), &end));
  // The end pointer must have reached the terminator: "12x" stops at the x and fails, and "abc"
  // stops at its first letter.
  return errno == 0 && *end == '\0';
}

bool to_int64(const std::string& s, int64_t& v) {
  return to_number(s, v, [](const char* p, char** e) { return std::strtoll(p, e, 10); });
}

// strtoull would take "-1" as the largest number
bool to_uint64(const std::string& s, uint64_t& v) {
  return s[0] != '-' && to_number(s, v, [](const char* p, char** e) { return std::strtoull(p, e, 10); });
}

bool to_double(const std::string& s, double& v) {
  return to_number(s, v, [](const char* p, char** e) { return std::strtod(p, e); });
}

} // namespace

ToolArgs& ToolArgs::add(const std::string& name, bool takesValue, std::function<bool(const std::string&)> set) {
  options.push_back({ name, takesValue, std::move(set) });
  return *this;
}

ToolArgs& ToolArgs::option(const std::string& name, std::string& target) {
  return add(name, true, [&target](const std::string& v) { target = v; return true; });
}

// Each occurrence adds an element, whereas for a single target a repeated option overwrites the
// earlier value.
ToolArgs& ToolArgs::option(const std::string& name, std::vector<std::string>& target) {
  return add(name, true, [&target](const std::string& v) { target.push_back(v); return true; });
}

ToolArgs& ToolArgs::option(const std::string& name, int& target, int min, int max) {
  return add(name, true, [&target, min, max](const std::string& v) {
      int64_t n;
      // Read as 64 bits and checked before narrowing, so 3000000000 is rejected by the range
      // instead of wrapping to a negative int. The target keeps its old value on failure.
      if (!to_int64(v, n) || n < min || n > max)
          return false;
      target = int(n);
      return true;
  });
}

ToolArgs& ToolArgs::option(const std::string& name, uint64_t& target, uint64_t min) {
  return add(name, true, [&target, min](const std::string& v) {
      uint64_t n;
      if (!to_uint64(v, n) || n < min)
          return false;
      target = n;
      return true;
  });
}

ToolArgs& ToolArgs::option(const std::string& name, double& target) {
  return add(name, true, [&target](const std::string& v) { return to_double(v, target); });
}

ToolArgs& ToolArgs::option(const std::string& name, float& target) {
  return add(name, true, [&target](const std::string& v) {
      double d;
      if (!to_double(v, d))
          return false;
      target = float(d);
      return true;
  });
}

ToolArgs& ToolArgs::option(const std::string& name, bool& target) {
  return add(name, true, [&target](const std::string& v) {
      if (v != "0" && v != "1" && v != "true" && v != "false")
          return false;
      target = v == "1" || v == "true";
      return true;
  });
}

// Can only switch the target on; if the flag is absent the caller's initial value stands.
ToolArgs& ToolArgs::flag(const std::string& name, bool& target) {
  return add(name, false, [&target](const std::string&) { target = true; return true; });
}

void ToolArgs::fail(const std::string& message) const {
  std::cerr << message << "\n\n" << usageText << std::endl;
  std::exit(2);
}

// Since fail() ends the tool, a return from here means that the number is valid and at least min.
uint64_t ToolArgs::number(const std::string& text, const std::string& what, uint64_t min) const {
  uint64_t n;
  if (!to_uint64(text, n) || n < min)
      fail("Not a valid " + what + ": '" + text + "'");
  return n;
}

double ToolArgs::real(const std::string& text, const std::string& what) const {
  double v;
  if (!to_double(text, v))
      fail("Not a valid " + what + ": '" + text + "'");
  return v;
}

std::vector<std::string> ToolArgs::parse(int argc, char* argv[], size_t minPlain, size_t maxPlain) {

  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i)
  {
      const std::string arg = argv[i];
      // Looked for only where an option may stand; after an option that takes a value, "--help" is
      // that value.
      if (arg == "--help" || arg == "-h")
      {
          std::cout << usageText << std::endl;
          std::exit(0);
      }
      // A lone "-" and an empty argument are plain. A negative number such as "-5" is not, and
      // ends as an unknown option unless it follows an option that takes a value.
      if (arg.size() < 2 || arg[0] != '-')
      {
          plain.push_back(arg);
          continue;
      }
      const Option* opt = nullptr;
      // The search runs to the end, so the last registration of a name wins.
      for (const Option& o : options)
          if (o.name == arg)
              opt = &o;
      if (!opt)
          fail("Unknown option " + arg);
      // The value is taken whatever it begins with, so "--name -5" works. The increment is
      // complete before the message is built, so argv[i] there is the rejected value.
      if (!opt->takesValue)
          opt->set("");
      else if (i + 1 >= argc)
          fail("Missing value after " + arg);
      else if (!opt->set(argv[++i]))
          fail("Invalid value for " + arg + ": '" + argv[i] + "'");
  }
  // With too many arguments, plain[maxPlain] is the first surplus one, and the index is valid
  // because the list is longer than maxPlain.
  if (plain.size() < minPlain || plain.size() > maxPlain)
      fail(plain.size() < minPlain ? "Missing arguments" : "Unexpected argument '" + plain[maxPlain] + "'");
  return plain;
}

} // namespace Vantrel::Train
