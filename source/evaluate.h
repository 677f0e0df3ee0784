// The static evaluation entry point: classical terms or the network.
#ifndef EVALUATE_H_INCLUDED
#define EVALUATE_H_INCLUDED

#include <string>

#include "types.h"

namespace Vantrel {

class Position;

namespace Eval {

std::string trace(const Position& pos);
Value evaluate(const Position& pos);

// Whether the network may be used; set when the network is (re)initialised.
extern bool useNNUE;

} // namespace Eval

} // namespace Vantrel

#endif // #ifndef EVALUATE_H_INCLUDED
