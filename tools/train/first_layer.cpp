// The first hidden layer's dot products. This file is compiled without
// contraction of products into fused multiply-adds: each product is rounded
// before it is added, as the trainer has always computed this layer, so
// that the loop's shape here cannot change a trained network.
#include "float_network.h"

#include <cstring>

namespace Vantrel::Train {

void first_layer(const FloatStack& st, const float* input, float* z1) {

  // Eight partial sums per output, one vector, for several outputs at once
  // so that their chains of additions overlap
  using Lanes = float __attribute__((vector_size(8 * sizeof(float))));
  constexpr int Outputs = 8;
  static_assert(L1Outputs % Outputs == 0 && L1Inputs % 8 == 0, "whole groups");
  for (int o = 0; o < L1Outputs; o += Outputs)
  {
      Lanes part[Outputs] = {};
      for (int i = 0; i < L1Inputs; i += 8)
      {
          Lanes in;
          std::memcpy(&in, input + i, sizeof(in));
          for (int q = 0; q < Outputs; ++q)
          {
              Lanes w;
              std::memcpy(&w, &st.l1Weights[o + q][i], sizeof(w));
              part[q] += w * in;
          }
      }
      for (int q = 0; q < Outputs; ++q)
      {
          float z = st.l1Biases[o + q];
          for (int k = 0; k < 8; ++k)
              z += part[q][k];
          z1[o + q] = z;
      }
  }
}

} // namespace Vantrel::Train
