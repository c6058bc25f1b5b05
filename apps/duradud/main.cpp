/*
 * Runs runCli on the arguments after the program name, with the standard streams.
 */
#include <iostream>

#include "duradud/Cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return dd::cli::runCli(args, std::cin, std::cout, std::cerr);
}
