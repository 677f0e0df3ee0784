// nnue_gen: writes a valid network file with pseudo-random weights.
#include <fstream>
#include <iostream>
#include <string>

#include "network/nnue_generator.h"
#include "tool_args.h"

int main(int argc, char* argv[]) {

  Vantrel::Train::ToolArgs args("Usage: nnue_gen <output file> [seed (1)] [description]");
  const std::vector<std::string> plain = args.parse(argc, argv, 1, 3);
  const std::string path = plain[0];
  const uint64_t seed = plain.size() > 1 ? args.number(plain[1], "seed") : 1;
  // The default description records the seed, so that a generated file can be reproduced from its
  // own text.
  const std::string description = plain.size() > 2 ? plain[2] : "random network, seed " + std::to_string(seed);

  std::ofstream file(path, std::ios::binary);
  if (!file || !Vantrel::Eval::NNUE::write_random_network(file, seed, description))
  {
      std::cerr << "Could not write " << path << std::endl;
      return 1;
  }
  // Buffered bytes may reach the disk only on closing, so the stream is tested again afterwards; a
  // full disk could otherwise go unreported and the tool would return 0.
  file.close();
  if (!file)
  {
      std::cerr << "Could not write " << path << std::endl;
      return 1;
  }
  return 0;
}
