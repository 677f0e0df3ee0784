// The "bench" command: a fixed list of searches (or evaluations) run through
// the ordinary command handlers, reporting nodes and speed.
#ifndef BENCHMARK_H_INCLUDED
#define BENCHMARK_H_INCLUDED

#include <iosfwd>
#include <string>
#include <vector>

#include "position.h"

namespace Vantrel {

// The commands of a benchmark; empty, with the reason in `error`, when its
// position file cannot be read.
std::vector<std::string> setup_bench(const Position& current, std::istream& is, std::string& error);

// False, with nothing run, when the benchmark cannot be set up.
bool bench(Position& pos, std::istream& args, StateListPtr& states);

} // namespace Vantrel

#endif // #ifndef BENCHMARK_H_INCLUDED
