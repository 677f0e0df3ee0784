// The dense part of the network: clamping of the accumulator into 8-bit
// inputs and the three affine layers of a bucket's layer stack.
#ifndef NNUE_LAYERS_H_INCLUDED
#define NNUE_LAYERS_H_INCLUDED

#include <cstdint>

#include "nnue_architecture.h"

namespace Vantrel::Eval::NNUE::Layers {

// The 1024 bytes fed to layer 1: the side to move's accumulation, then the
// other side's, each value clamped to 0..127.
void transform(const int16_t* us, const int16_t* them, uint8_t* output);

// Fills the derived weight layout of a stack after its weights changed.
void prepare(LayerStack& stack);

// Layers 1, 2 and the output layer on a transformed input; returns the raw
// output sum (bias included). The stack must have been prepared.
int32_t propagate(const LayerStack& stack, const uint8_t* transformed);

// The plain integer version of the same two steps, compiled in every build:
// the reference the vector code must match bit for bit.
namespace Scalar {
void transform(const int16_t* us, const int16_t* them, uint8_t* output);
int32_t propagate(const LayerStack& stack, const uint8_t* transformed);
}

} // namespace Vantrel::Eval::NNUE::Layers

#endif // #ifndef NNUE_LAYERS_H_INCLUDED
