#include "internal/os/os.h"

namespace tavik::internal::os {

namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> values;
  return values;
}

// The C library hands argc and argv to every start-up initialiser, before main, whatever
// main does with them; this is how a library reads them without being passed them.
void capture_arguments(int argc, char** argv, char**) {
  std::vector<std::string>& values = arguments();
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) values.emplace_back(argv[i]);
}

__attribute__((section(".init_array"),
               used)) void (*const capture_arguments_entry)(int, char**,
                                                            char**) = capture_arguments;

}  // namespace

const std::vector<std::string>& args() {
  return arguments();
}

}  // namespace tavik::internal::os
