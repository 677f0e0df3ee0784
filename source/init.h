// The engine's static tables, built once per process before anything else
// uses the board, the evaluation or the search.
#ifndef INIT_H_INCLUDED
#define INIT_H_INCLUDED

namespace Vantrel {

// Builds the piece-square tables, the attack tables, the position keys, the
// endgame functions and the search reductions (for one thread; a pool
// refills them for its size). The network and the options are not tables:
// the engine loads the network on a thread of its own while these are built.
void init_tables();

} // namespace Vantrel

#endif // #ifndef INIT_H_INCLUDED
