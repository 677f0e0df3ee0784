// The command loop and the UCI text conversions of squares, moves and scores.
#ifndef UCI_H_INCLUDED
#define UCI_H_INCLUDED

#include <sstream>
#include <string>

#include "types.h"
#include "position.h"

namespace Vantrel {

class Thread;
namespace Search { struct LimitsType; }

namespace UCI {

extern const char* StartFEN;

// Returns the program's exit status: 1 when the command given as arguments
// failed, 0 otherwise.
int loop(int argc, char* argv[]);
std::string value(Value v);
std::string square(Square s);
std::string move(Move m, bool chess960);
std::string pv(const Thread& th, Depth depth, Value alpha, Value beta);
std::string wdl(Value v, int ply);
Move to_move(const Position& pos, std::string& str);

// Command handlers, shared with the benchmark
void setoption(std::istringstream& is);
void go(Position& pos, std::istringstream& is, StateListPtr& states);
// The limits of a "go" line, which go() then hands to the thread pool
void parse_limits(const Position& pos, std::istringstream& is,
                  Search::LimitsType& limits, bool& ponderMode);
void position(Position& pos, std::istringstream& is, StateListPtr& states);
void trace_eval(Position& pos);

} // namespace UCI

} // namespace Vantrel

#endif // #ifndef UCI_H_INCLUDED
