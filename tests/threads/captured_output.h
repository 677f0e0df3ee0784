#ifndef CAPTURED_OUTPUT_H_INCLUDED
#define CAPTURED_OUTPUT_H_INCLUDED

#include <iostream>
#include <sstream>
#include <string>

// Sends std::cout into a string for the life of the object, so that the info
// and bestmove lines of searches run by a test stay out of the test log and
// can be read back.
class CapturedOutput {
public:
  CapturedOutput() : saved(std::cout.rdbuf(text.rdbuf())) {}
  ~CapturedOutput() { std::cout.rdbuf(saved); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::string str() const { return text.str(); }

private:
  std::ostringstream text; // declared first: constructed before the redirect
  std::streambuf* saved;
};

#endif // #ifndef CAPTURED_OUTPUT_H_INCLUDED
