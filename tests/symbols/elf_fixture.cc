// A library built the way libtrelagent.so must not be (tests/symbols/CMakeLists.txt): with
// exceptions and RTTI, lazy binding, no RELRO, 4 KiB pages, an executable stack, no build id, no
// fortify and no stack protector. tools/check_elf.sh must name every one of these faults.
#include <cstring>
#include <stdexcept>

extern "C" __attribute__((visibility("default"))) int trelElfFixture(const char* text) {
  char copy[64];
  std::strcpy(copy, text);
  if (copy[0] == '\0') throw std::runtime_error("empty");
  return static_cast<int>(std::strlen(copy));
}
