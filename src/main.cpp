#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "agent/server/Server.h"
#include "sql/ClientEnvironment.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // A few arenas for all threads: with one per connection thread, what a burst of requests
  // freed stays spread over hundreds of arenas.
  mallopt(M_ARENA_MAX, 4);
#endif
  zarvent::sql::clearClientEnvironment();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  int code = zarvent::agent::server::Server::main(arguments, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Connection threads may still wait at the pause gate; they end with the process.
  std::_Exit(code);
}
