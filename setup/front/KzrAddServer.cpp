// kzr-add-server: registers a server in an installation's management
// stand-in from what its agent reports (see setup/addserver/AddServer.h and
// kzr-add-server --help). scripts/add-server runs it.
#include <iostream>
#include <string>
#include <vector>

#include "setup/addserver/AddServer.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return addserver::Run(args, std::cout, std::cerr);
}
