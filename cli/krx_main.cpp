// krx: the command-line service tool of the KRX library.
#include <iostream>

#include "tool.h"

int main(int argc, char** argv) {
  return krx::cli::run(argc, argv, krx::cli::Io{std::cout, std::cerr, krx::cli::steady_now});
}
