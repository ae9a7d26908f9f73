/*
 * Parses an accelerator text by splitting it at each '+', lowercasing every part, and reading each
 * part before the last as a modifier from a fixed table and the last part as the key. Modifiers
 * collect as bits, so a repeated or synonymous one ("ctrl+control+k") counts once. They are
 * written out in a fixed order (Shift, Control, Alt, Super) ahead of the GDK key name, whatever
 * order the text gave them. Each failure comes back as a text naming the offending part.
 */
#include "shell/shortcut.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace velmora::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127; only ASCII letters
  // change.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Distinct bits, so any set of modifiers ORs into one value and each is tested on its own below.
enum Modifier : unsigned { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

constexpr std::array<std::pair<std::string_view, Modifier>, 12> kModifiers{{
    {"shift", kShift},
    {"ctrl", kControl},
    {"control", kControl},
    {"cmdorctrl", kControl},
    {"commandorcontrol", kControl},
    {"alt", kAlt},
    {"option", kAlt},
    {"super", kSuper},
    {"meta", kSuper},
    {"cmd", kSuper},
    {"command", kSuper},
    {"win", kSuper},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kNamedKeys{{
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"arrowup", "Up"},
    {"down", "Down"},
    {"arrowdown", "Down"},
    {"left", "Left"},
    {"arrowleft", "Left"},
    {"right", "Right"},
    {"arrowright", "Right"},
}};

/// The GDK key name of a key token, or empty when it names no key.
std::string key_name(const std::string& token) {
  // A single letter or digit is its own GDK name; it arrives lowercased, so "K" becomes "k".
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) return token;
  for (const auto& [name, gdk] : kNamedKeys) {
    if (token == name) return std::string(gdk);
  }
  // "f" followed by one or two digits: "f13" gives "F13", while "f0", "f25" and "f007" fall
  // through to empty.
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'f' &&
      std::all_of(token.begin() + 1, token.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int n = std::stoi(token.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return {};
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view accelerator) {
  unsigned modifiers = 0;
  std::string key;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = accelerator.find('+', start);
    // When no '+' is left, the count is npos and the substring runs to the end of the text.
    std::string token = lower(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
    bool last = plus == std::string_view::npos;
    // Catches an empty text, a doubled "++" and a trailing '+'.
    if (token.empty()) return std::unexpected(std::string("the shortcut \"") + std::string(accelerator) + "\" has an empty part");
    auto mod = std::find_if(kModifiers.begin(), kModifiers.end(), [&](const auto& m) { return m.first == token; });
    if (!last) {
      if (mod == kModifiers.end()) return std::unexpected("\"" + token + "\" is not a modifier");
      modifiers |= mod->second;
    } else {
      key = key_name(token);
      if (key.empty()) {
        // "ctrl+shift" ends on a modifier, which gets its own message instead of "is not a key".
        return std::unexpected(mod != kModifiers.end() ? "the shortcut has no key after its modifiers"
                                                       : "\"" + token + "\" is not a key");
      }
      break;
    }
    start = plus + 1;
  }
  std::string text;
  if (modifiers & kShift) text += "<Shift>";
  if (modifiers & kControl) text += "<Control>";
  if (modifiers & kAlt) text += "<Alt>";
  if (modifiers & kSuper) text += "<Super>";
  return Shortcut{text + key};
}

}  // namespace velmora::shell
