// The option-facing side of the network: loading it from "Use NNUE" and
// "EvalFile", the check before each search and the export command.
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "../evaluate.h"
#include "../misc.h"
#include "embedded_network.h"
#include "evaluate_nnue.h"

namespace Vantrel::Eval::NNUE {

void init(bool use, const std::string& evalFile) {

  if (!use)
      return;

  const std::string directories[] = { "<internal>", "", CommandLine::binaryDirectory };

  for (const std::string& directory : directories)
  {
      if (eval_file_loaded == evalFile)
          break;

      if (directory != "<internal>")
      {
          std::ifstream stream(directory + evalFile, std::ios::binary);
          if (load_eval(evalFile, stream))
              eval_file_loaded = evalFile;
      }
      else if (evalFile == EvalFileDefaultName && load_embedded(evalFile, embedded_network()))
          eval_file_loaded = evalFile;
  }
}

// A network that did not load leaves the one loaded before (or the built-in
// one) in use; only with no network at all is there nothing to go on with.
void verify(bool useNNUE, const std::string& evalFile) {

  if (useNNUE && eval_file_loaded != evalFile)
  {
      const bool fallback = eval_file_loaded != "None";
      const std::string messages[] = {
          "If the UCI option \"Use NNUE\" is set to true, network evaluation parameters compatible with the engine must be available.",
          "The option is set to true, but the network file " + evalFile + " was not loaded successfully.",
          "The UCI option EvalFile might need to specify the full path, including the directory name, to the network file.",
          "The default network " + std::string(EvalFileDefaultName)
              + " is built into the engine: set EvalFile to that name to use it, and export_net writes it to a file.",
          fallback ? "The engine goes on with the network it had." : "The engine will be terminated now."
      };
      for (const std::string& m : messages)
          sync_cout << "info string ERROR: " << m << sync_endl;

      if (!fallback)
      {
          // This may run on the main search thread while the command loop goes
          // on: a normal exit would destroy the globals under the loop's feet
          // (the thread pool it waits on at the end of input), so the process
          // ends at once, its output already flushed.
          std::cout.flush();
          std::_Exit(EXIT_FAILURE);
      }
  }

  if (useNNUE)
      sync_cout << "info string NNUE evaluation using " << eval_file_loaded << " enabled" << sync_endl;
  else
      sync_cout << "info string classical evaluation enabled" << sync_endl;
}

bool export_net(const std::optional<std::string>& filename) {

  std::string actualFilename;
  if (filename)
      actualFilename = *filename;
  else if (eval_file_loaded != EvalFileDefaultName)
  {
      sync_cout << "Failed to export a net. A non-embedded net can only be saved if the filename is specified." << sync_endl;
      return false;
  }
  else
      actualFilename = EvalFileDefaultName;

  // Without a network there is nothing to write; do not create or truncate
  // the target file then.
  bool saved = false;
  if (!fileName.empty() && featureTransformer)
  {
      std::ofstream stream(actualFilename, std::ios::binary);
      saved = save_eval(stream);
  }

  sync_cout << (saved ? "Network saved successfully to " + actualFilename + "."
                      : std::string("Failed to export a net.")) << sync_endl;
  return saved;
}

} // namespace Vantrel::Eval::NNUE
