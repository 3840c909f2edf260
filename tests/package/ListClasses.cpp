// Built with pluginhost.pc only: prints the classes a bundle registers, one a line.
#include <iostream>

#include <host/Host.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  host::Host h;
  std::string error;
  if (!h.load(argv[1], &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  for (const std::string& name : h.registeredClassNames()) std::cout << name << "\n";
  return h.faults().empty() ? 0 : 1;
}
