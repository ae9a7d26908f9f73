#pragma once
// A text that holds a secret (a key, a token, a password). Its bytes are
// overwritten with zeros when it is released or replaced, and it has no
// stream or formatting operators, so it cannot end up in a log by accident.

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::util {

/// Overwrites every byte of `text`'s buffer with zeros: its whole capacity,
/// since a shorter value may have replaced a longer one. The length stays
/// (now all NUL characters), so the wipe can be seen; the text is then fit
/// only to be released.
inline void wipe(std::string& text) noexcept {
  if (text.capacity() > 0) explicit_bzero(text.data(), text.capacity());
}

/// Wipes each text of `texts` (a vector of texts, or the values of a map from
/// names to texts: a child's environment can carry a key or a password).
template <class Texts>
void wipe_all(Texts& texts) noexcept {
  for (auto& entry : texts) {
    if constexpr (requires { entry.second; }) {
      wipe(entry.second);
    } else {
      wipe(entry);
    }
  }
}

/// Wipes `texts` with `wipe_all` when it goes out of scope, on every road out.
template <class Texts>
class WipeOnExit {
 public:
  explicit WipeOnExit(Texts& texts) : texts_(texts) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe_all(texts_); }

 private:
  Texts& texts_;
};

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  explicit Secret(std::string_view text) : text_(text) {}
  Secret(const Secret& other) : text_(other.text_) {}
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  Secret& operator=(const Secret& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~Secret() { wipe(); }

  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  bool operator==(const Secret& other) const { return text_ == other.text_; }

 private:
  void wipe() noexcept {
    util::wipe(text_);
    text_.clear();
  }
  std::string text_;
};

}  // namespace velmora::util
