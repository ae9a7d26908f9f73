// The node settings: the saved file read strictly (road 0), the record read
// from a start's `config` argument (road 1), and the Node.js runtime's
// `--version` output (road 2). The file's written form of a value reads back
// as the same value with sorted keys.

#include "fuzz_input.hpp"
#include "node_sidecar/settings.hpp"
#include "node_sidecar/version.hpp"
#include "util/json.hpp"

using namespace velmora;
using namespace velmora::node_sidecar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  switch (in.select(3)) {
    case 0: {
      if (auto config = parse_node_start_config(in.rest())) (void)config->insecure_ws_allowed();
      break;
    }
    case 1: {
      auto value = util::parse_json(in.rest());
      if (!value) break;
      auto config = read_node_start_config(*value);
      std::string text = node_config_text(*value);
      auto again = util::parse_json(text);
      fuzz::require(again && *again == util::sorted_keys(*value));
      // The saved text of a readable value reads strictly as the same record.
      if (config && value->is_object()) {
        auto saved = parse_node_start_config(text);
        fuzz::require(saved.has_value());
      }
      break;
    }
    default: {
      std::string_view output = in.rest();
      if (auto version = parse_node_version(output)) (void)meets_min_node_version(*version);
      (void)parse_version_component(output);
      break;
    }
  }
  return 0;
}
