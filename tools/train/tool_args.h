// Command lines of the developer tools: "--name value" options, flags and
// plain arguments. "--help" prints the usage and ends the tool; an unknown
// option, a missing or malformed value or a wrong number of plain arguments
// prints the usage to the error stream and ends the tool with status 2.
#ifndef TOOL_ARGS_H_INCLUDED
#define TOOL_ARGS_H_INCLUDED

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vantrel::Train {

class ToolArgs {
public:
  explicit ToolArgs(std::string usage) : usageText(std::move(usage)) {}

  // Options with a value; numbers must be whole words within [min, max].
  ToolArgs& option(const std::string& name, std::string& target);
  ToolArgs& option(const std::string& name, std::vector<std::string>& target); // repeatable
  ToolArgs& option(const std::string& name, int& target, int min = INT32_MIN, int max = INT32_MAX);
  ToolArgs& option(const std::string& name, uint64_t& target, uint64_t min = 0);
  ToolArgs& option(const std::string& name, double& target);
  ToolArgs& option(const std::string& name, float& target);
  ToolArgs& option(const std::string& name, bool& target); // 0, 1, true or false
  // An option without a value: present or not.
  ToolArgs& flag(const std::string& name, bool& target);

  // Parses the command line and returns the plain arguments ("-" is one).
  std::vector<std::string> parse(int argc, char* argv[], size_t minPlain = 0, size_t maxPlain = 0);

  // Ends the tool with the message and the usage, status 2.
  [[noreturn]] void fail(const std::string& message) const;

  // A plain argument as a number, failing like a malformed option value.
  uint64_t number(const std::string& text, const std::string& what, uint64_t min = 0) const;
  double real(const std::string& text, const std::string& what) const;

private:
  struct Option {
    std::string name;
    bool takesValue;
    std::function<bool(const std::string&)> set; // false for a malformed value
  };
  ToolArgs& add(const std::string& name, bool takesValue, std::function<bool(const std::string&)> set);

  std::string usageText;
  std::vector<Option> options;
};

} // namespace Vantrel::Train

#endif // #ifndef TOOL_ARGS_H_INCLUDED
