#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "agent/server/Server.h"
#include "sql/ClientEnvironment.h"

int main(int argc, char** argv) {
  zarvent::sql::clearClientEnvironment();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  int code = zarvent::agent::server::Server::main(arguments, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Connection threads may still wait at the pause gate; they end with the process.
  std::_Exit(code);
}
