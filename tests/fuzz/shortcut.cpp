// Accelerator texts of global shortcuts, as the console hands them over.

#include "fuzz_input.hpp"
#include "shell/shortcut.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  auto shortcut = shell::parse_shortcut(in.rest());
  if (shortcut) fuzz::require(!shortcut->grab_text.empty());
  return 0;
}
