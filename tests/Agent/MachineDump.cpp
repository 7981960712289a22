// Prints the built-in machine description as JSON, so the agent's
// end-to-end tests can write a variant of it (own firmware volumes).
#include <cstdio>

#include "Machine/Machine.h"

int main() {
  std::puts(krosim::Machine::DefaultDescription().dump(1).c_str());
  return 0;
}
