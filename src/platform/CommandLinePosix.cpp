/*
 * Copies main()'s arguments byte for byte, with no change of encoding.
 */
#include "platform/CommandLine.h"

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
