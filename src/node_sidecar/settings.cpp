#include "node_sidecar/settings.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "gateway/record.hpp"
#include "platform/files.hpp"
#include "util/private_files.hpp"

namespace velmora::node_sidecar {
namespace {

/// The members of the record, of which an array form may leave off the last.
constexpr std::size_t kMembers = 11;
constexpr std::size_t kLeastArrayMembers = 10;

/// The record's member names, in declaration order.
struct MemberNames {
  std::vector<std::string_view> names;
  template <class T>
  void operator()(std::string_view name, T&) {
    names.push_back(name);
  }
};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && json_space(text[at])) ++at;
  return at;
}

/// Past the string that opens at `at` (its quote).
std::size_t skip_string(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

/// Past the value that starts at `at`.
std::size_t skip_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') return skip_string(text, at);
  if (text[at] == '{' || text[at] == '[') {
    std::size_t depth = 0;
    while (at < text.size()) {
      char c = text[at];
      if (c == '"') {
        at = skip_string(text, at);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return at + 1;
      }
      ++at;
    }
    return at;
  }
  while (at < text.size() && !json_space(text[at]) && text[at] != ',' && text[at] != ']' && text[at] != '}') ++at;
  return at;
}

/// Where the parts of a well-formed top-level value are, for the positions
/// in the reader's messages.
struct Layout {
  std::size_t value = 0;
  /// The closing brace or bracket of an object or array.
  std::size_t close = 0;
  /// Object: each member's name, where its name starts and where its value starts.
  struct Member {
    std::string name;
    std::size_t key;
    std::size_t value;
  };
  std::vector<Member> members;
  /// Array: where each element starts.
  std::vector<std::size_t> elements;

  std::size_t value_of(std::string_view name) const {
    // The parsed value keeps the last of a repeated name.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      if (it->name == name) return it->value;
    }
    return close;
  }
};

Layout scan_layout(std::string_view text) {
  Layout layout;
  std::size_t at = skip_space(text, 0);
  layout.value = layout.close = at;
  if (at >= text.size() || (text[at] != '{' && text[at] != '[')) return layout;
  const bool object = text[at] == '{';
  const char closing = object ? '}' : ']';
  at = skip_space(text, at + 1);
  while (at < text.size() && text[at] != closing) {
    if (object) {
      std::size_t key = at;
      std::size_t key_end = skip_string(text, at);
      std::string name;
      // The name as the parser reads it, escapes decoded.
      auto parsed = util::parse_json(text.substr(key, key_end - key));
      if (parsed && parsed->is_string()) name = parsed->get<std::string>();
      at = skip_space(text, key_end);
      if (at < text.size() && text[at] == ':') at = skip_space(text, at + 1);
      layout.members.push_back({std::move(name), key, at});
    } else {
      layout.elements.push_back(at);
    }
    at = skip_space(text, skip_value(text, at));
    if (at < text.size() && text[at] == ',') at = skip_space(text, at + 1);
  }
  layout.close = std::min(at, text.size());
  return layout;
}

/// " (line L, column C)" for a byte offset; columns count characters.
std::string position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fmt::format(" (line {}, column {})", line, column);
}

/// Finds the member whose reading fails first, in declaration order, and
/// where in the text it is: a missing one at the closing brace.
struct FailureLocator {
  const util::Json& value;
  const Layout& layout;
  std::size_t index = 0;
  std::optional<std::size_t> offset;

  template <class T>
  void operator()(std::string_view name, T&) {
    std::size_t i = index++;
    if (offset) return;
    const util::Json* member = nullptr;
    std::size_t where = layout.close;
    if (value.is_object()) {
      if (auto it = value.find(name); it != value.end()) {
        member = &*it;
        where = layout.value_of(name);
      }
    } else if (value.is_array() && i < value.size()) {
      member = &value[i];
      if (i < layout.elements.size()) where = layout.elements[i];
    }
    if (member == nullptr) {
      if constexpr (!gateway::detail::is_optional<T>::value) offset = layout.close;
      return;
    }
    T probe{};
    gateway::detail::DecodeState state;
    gateway::detail::decode(*member, probe, state);
    if (state.failed()) offset = where;
  }
};

}  // namespace

std::expected<NodeStartConfig, std::string> read_node_start_config(const util::Json& value) {
  if (value.is_array()) {
    // The array form holds the members in declaration order; the last,
    // `allowInsecureWs`, may be left off.
    if (value.size() < kLeastArrayMembers || value.size() > kMembers) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} or {} elements", value.size(),
                                         NodeStartConfig::kRecordName, kLeastArrayMembers, kMembers));
    }
    if (value.size() < kMembers) {
      util::Json whole = value;
      whole.push_back(nullptr);
      return gateway::decode_record<NodeStartConfig>(whole);
    }
  }
  return gateway::decode_record<NodeStartConfig>(value);
}

std::expected<NodeStartConfig, std::string> parse_node_start_config(std::string_view text) {
  auto fail = [&](std::string_view what, std::size_t offset) {
    return std::unexpected(std::string(what) + position(text, offset));
  };
  if (text.starts_with("\xEF\xBB\xBF")) return fail("syntax error: a byte-order mark is not JSON", 0);
  if (auto deep = util::too_deep_at(text)) {
    return fail(fmt::format("JSON nested deeper than {} levels", util::kMaxJsonDepth), *deep);
  }
  util::Json value;
  try {
    value = util::Json::parse(text.begin(), text.end());
  } catch (const util::Json::parse_error& e) {
    // The parser's own message quotes the input: only its position is used.
    std::size_t offset = e.byte > 0 ? e.byte - 1 : 0;
    if (offset >= text.size() || skip_space(text, offset) >= text.size()) {
      return fail("syntax error: end of input while parsing a value", text.size());
    }
    if (std::string_view(e.what()).find("expected end of input") != std::string_view::npos) {
      return fail("syntax error: trailing characters after the value", offset);
    }
    return fail("syntax error", offset);
  } catch (const util::Json::exception&) {
    // A number beyond a double (1e500).
    return fail("number out of range", skip_space(text, 0));
  }
  Layout layout = scan_layout(text);
  // The parsed value keeps only the last of a repeated member; the text still
  // has both. Unknown members may repeat, as they are never read.
  NodeStartConfig probe;
  MemberNames known;
  probe.members(known);
  for (std::size_t i = 0; i < layout.members.size(); ++i) {
    const std::string& name = layout.members[i].name;
    if (std::find(known.names.begin(), known.names.end(), name) == known.names.end()) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (layout.members[j].name == name) return fail(fmt::format("duplicate field `{}`", name), layout.members[i].key);
    }
  }
  auto config = read_node_start_config(value);
  if (config) return config;
  std::size_t offset = layout.value;
  if (value.is_array() && (value.size() < kLeastArrayMembers || value.size() > kMembers)) {
    offset = layout.close;
  } else if (value.is_object() || value.is_array()) {
    FailureLocator locator{value, layout};
    probe.members(locator);
    if (locator.offset) offset = *locator.offset;
  }
  return fail(config.error(), offset);
}

std::filesystem::path program_folder(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "velmora-desktop";
}

std::filesystem::path node_config_path(const std::filesystem::path& app_data_dir) {
  return program_folder(app_data_dir) / "node-config.json";
}

std::filesystem::path daemon_home_path(const std::filesystem::path& app_data_dir) {
  return program_folder(app_data_dir) / "node-daemon";
}

std::string node_config_text(const util::Json& config) {
  return util::sorted_keys(config).dump(2, ' ', false, util::Json::error_handler_t::replace);
}

std::expected<util::Json, std::string> load_node_config(const std::filesystem::path& file) {
  auto bytes = platform::read_file(file);
  if (!bytes) return std::unexpected("failed to read node config: " + bytes.error());
  if (!*bytes) return util::Json(nullptr);
  auto value = util::parse_json_without_bom(**bytes);
  if (!value) return std::unexpected("stored node config is corrupt: " + value.error());
  return util::sorted_keys(*value);
}

std::expected<void, std::string> save_node_config(const std::filesystem::path& file, const util::Json& config) {
  if (auto error = util::make_private_folder(file.parent_path())) {
    return std::unexpected("cannot create config dir: " + error.message());
  }
  if (auto written = platform::replace_file(file, node_config_text(config)); !written) {
    return std::unexpected("failed to write node config: " + written.error());
  }
  return {};
}

}  // namespace velmora::node_sidecar
