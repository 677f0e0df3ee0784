// The command loop and the UCI text conversions of squares, moves and scores.
#ifndef UCI_H_INCLUDED
#define UCI_H_INCLUDED

#include <sstream>
#include <string>

#include "types.h"
#include "position.h"

namespace Vantrel {

namespace UCI {

extern const char* StartFEN;

void loop(int argc, char* argv[]);
std::string value(Value v);
std::string square(Square s);
std::string move(Move m, bool chess960);
std::string pv(const Position& pos, Depth depth, Value alpha, Value beta);
std::string wdl(Value v, int ply);
Move to_move(const Position& pos, std::string& str);

// Command handlers, shared with the benchmark
void setoption(std::istringstream& is);
void go(Position& pos, std::istringstream& is, StateListPtr& states);
void position(Position& pos, std::istringstream& is, StateListPtr& states);
void trace_eval(Position& pos);

} // namespace UCI

} // namespace Vantrel

#endif // #ifndef UCI_H_INCLUDED
