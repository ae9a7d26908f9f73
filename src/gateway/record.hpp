#pragma once
// Gateway records: one declaration per record serves both reading an answer
// and writing a reply.
//
//   struct CreditInfo {
//     std::uint64_t chain_id{};
//     std::string credit_account, token, settler;
//     std::optional<std::string> standard_arbitration;
//
//     static constexpr std::string_view kRecordName = "CreditInfo";
//     template <class V> void members(V& v) {
//       v("chainId", chain_id);
//       v("creditAccount", credit_account);
//       v("token", token);
//       v("settler", settler);
//       v("standardArbitration", standard_arbitration);
//     }
//     std::optional<GatewayError> check() const {   // optional; read_checked runs it
//       return Checks().non_empty(credit_account, "creditAccount").non_empty(token, "token").result();
//     }
//   };
//
// Member types: std::string, std::uint64_t, std::int64_t (JSON integers in
// range, no fraction or exponent), double (any JSON number), bool,
// std::optional<T> (absent or null is none), std::vector<T>,
// std::map<std::string, T> (read only: from a JSON object, its entries then in
// name order) and nested records. `v("panel", panel, defaulted)` marks a member that keeps its
// in-class initial value when absent (null still fails). A record whose array
// form may stop before its trailing optional and defaulted members says
// `static constexpr bool kArrayMayStopEarly = true;`.
//
// A record reads from an object by member name (unknown names ignored; the
// parser already kept the last of a repeated name) or from an array holding
// exactly its members' values in declaration order. The texts of a failed
// read say what was expected, what was found and where (`data[3].price`);
// they quote at most a short excerpt of a string, since answers can carry
// secrets.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "gateway/error.hpp"
#include "util/json.hpp"

namespace velmora::gateway {

/// Marks a member that takes its default (its in-class initial value) when absent.
struct DefaultedTag {};
inline constexpr DefaultedTag defaulted{};

namespace detail {

/// Accepts every member call; only used to recognise records.
struct MemberProbe {
  template <class T>
  void operator()(std::string_view, T&) {}
  template <class T>
  void operator()(std::string_view, T&, DefaultedTag) {}
};

}  // namespace detail

template <class T>
concept Record = requires(T& record, detail::MemberProbe& probe) {
  { T::kRecordName } -> std::convertible_to<std::string_view>;
  record.members(probe);
};

template <class T>
concept CheckedRecord = Record<T> && requires(const T& record) {
  { record.check() } -> std::same_as<std::optional<GatewayError>>;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T>
struct is_map<std::map<std::string, T>> : std::true_type {};

template <Record R>
constexpr bool array_may_stop_early() {
  if constexpr (requires { R::kArrayMayStopEarly; }) {
    return R::kArrayMayStopEarly;
  } else {
    return false;
  }
}

/// The path into the value being read and the first failure.
class DecodeState {
 public:
  bool failed() const { return error_.has_value(); }
  std::string take_error() { return std::move(*error_); }

  /// Restores the path when the member or element is done.
  class Scope {
   public:
    Scope(std::string& path, std::size_t length) : path_(path), length_(length) {}
    ~Scope() { path_.resize(length_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::string& path_;
    std::size_t length_;
  };
  [[nodiscard]] Scope enter_member(std::string_view name);
  [[nodiscard]] Scope enter_index(std::size_t index);

  void invalid_type(const util::Json& found, std::string_view expected);
  void invalid_value(const util::Json& found, std::string_view expected);
  void missing_member(std::string_view name);
  void invalid_length(std::size_t found, std::string_view record, std::size_t members);

 private:
  void fail(std::string text);
  std::string path_;
  std::optional<std::string> error_;
};

std::string struct_expectation(std::string_view record);

template <class T>
void decode(const util::Json& json, T& out, DecodeState& state);

struct MemberCounter {
  std::size_t count = 0;
  template <class T>
  void operator()(std::string_view, T&) { ++count; }
  template <class T>
  void operator()(std::string_view, T&, DefaultedTag) { ++count; }
};

class ObjectMembers {
 public:
  ObjectMembers(const util::Json& object, DecodeState& state) : object_(object), state_(state) {}
  template <class T>
  void operator()(std::string_view name, T& member) { visit(name, member, false); }
  template <class T>
  void operator()(std::string_view name, T& member, DefaultedTag) {
    static_assert(!is_optional<T>::value, "an optional member is none when absent; it needs no default");
    visit(name, member, true);
  }

 private:
  template <class T>
  void visit(std::string_view name, T& member, bool has_default) {
    if (state_.failed()) return;
    auto it = object_.find(name);
    if (it == object_.end()) {
      if constexpr (is_optional<T>::value) {
        member.reset();
      } else if (!has_default) {
        state_.missing_member(name);
      }
      return;
    }
    auto scope = state_.enter_member(name);
    decode(*it, member, state_);
  }

  const util::Json& object_;
  DecodeState& state_;
};

class ArrayMembers {
 public:
  ArrayMembers(const util::Json& array, DecodeState& state, std::string_view record, std::size_t members,
               bool may_stop_early)
      : array_(array), state_(state), record_(record), members_(members), may_stop_early_(may_stop_early) {}
  template <class T>
  void operator()(std::string_view name, T& member) { visit(name, member, false); }
  template <class T>
  void operator()(std::string_view name, T& member, DefaultedTag) { visit(name, member, true); }

 private:
  template <class T>
  void visit(std::string_view name, T& member, bool has_default) {
    if (state_.failed()) return;
    std::size_t index = next_++;
    if (index < array_.size()) {
      auto scope = state_.enter_member(name);
      decode(array_[index], member, state_);
      return;
    }
    // Past the end: only a record that allows it may leave off members, and
    // only those that have a value without one (none or their default).
    if (may_stop_early_ && (is_optional<T>::value || has_default)) return;
    state_.invalid_length(array_.size(), record_, members_);
  }

  const util::Json& array_;
  DecodeState& state_;
  std::string_view record_;
  std::size_t members_;
  bool may_stop_early_;
  std::size_t next_ = 0;
};

template <Record R>
void decode_record(const util::Json& json, R& out, DecodeState& state) {
  if (json.is_object()) {
    ObjectMembers visitor(json, state);
    out.members(visitor);
    return;
  }
  if (!json.is_array()) return state.invalid_type(json, struct_expectation(R::kRecordName));
  MemberCounter counter;
  out.members(counter);
  if (json.size() > counter.count) return state.invalid_length(json.size(), R::kRecordName, counter.count);
  ArrayMembers visitor(json, state, R::kRecordName, counter.count, array_may_stop_early<R>());
  out.members(visitor);
}

template <class T>
void decode(const util::Json& json, T& out, DecodeState& state) {
  using Type = util::Json::value_t;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!json.is_string()) return state.invalid_type(json, "a string");
    out = json.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!json.is_boolean()) return state.invalid_type(json, "a boolean");
    out = json.get<bool>();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    // "-0" parses as a signed zero: a whole number in range all the same.
    if (json.type() == Type::number_unsigned) {
      out = json.get<std::uint64_t>();
    } else if (json.type() == Type::number_integer) {
      if (json.get<std::int64_t>() < 0) return state.invalid_value(json, "u64");
      out = static_cast<std::uint64_t>(json.get<std::int64_t>());
    } else {
      return state.invalid_type(json, "u64");
    }
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (json.type() == Type::number_integer) {
      out = json.get<std::int64_t>();
    } else if (json.type() == Type::number_unsigned) {
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (json.get<std::uint64_t>() > kMax) return state.invalid_value(json, "i64");
      out = static_cast<std::int64_t>(json.get<std::uint64_t>());
    } else {
      return state.invalid_type(json, "i64");
    }
  } else if constexpr (std::is_same_v<T, double>) {
    if (!json.is_number()) return state.invalid_type(json, "f64");
    out = json.get<double>();
  } else if constexpr (is_optional<T>::value) {
    if (json.is_null()) {
      out.reset();
      return;
    }
    typename T::value_type value{};
    decode(json, value, state);
    if (!state.failed()) out = std::move(value);
  } else if constexpr (is_vector<T>::value) {
    if (!json.is_array()) return state.invalid_type(json, "a sequence");
    out.clear();
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
      auto scope = state.enter_index(i);
      // Through a local: std::vector<bool> has no element references.
      typename T::value_type value{};
      decode(json[i], value, state);
      if (state.failed()) return;
      out.push_back(std::move(value));
    }
  } else if constexpr (is_map<T>::value) {
    if (!json.is_object()) return state.invalid_type(json, "a map");
    out.clear();
    for (auto it = json.begin(); it != json.end(); ++it) {
      auto scope = state.enter_member(it.key());
      typename T::mapped_type value{};
      decode(it.value(), value, state);
      if (state.failed()) return;
      out.insert_or_assign(it.key(), std::move(value));
    }
  } else if constexpr (Record<T>) {
    decode_record(json, out, state);
  } else {
    static_assert(sizeof(T) == 0, "not a record member type");
  }
}

template <class T>
util::Json encode(const T& value);

class MemberWriter {
 public:
  explicit MemberWriter(util::Json& out) : out_(out) {}
  template <class T>
  void operator()(std::string_view name, const T& member) { out_[std::string(name)] = encode(member); }
  template <class T>
  void operator()(std::string_view name, const T& member, DefaultedTag) { (*this)(name, member); }

 private:
  util::Json& out_;
};

template <class T>
util::Json encode(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint64_t> ||
                std::is_same_v<T, std::int64_t>) {
    return util::Json(value);
  } else if constexpr (std::is_same_v<T, double>) {
    // Stored as a float, so the text keeps a fraction: 87 is written 87.0.
    return util::Json(value);
  } else if constexpr (is_optional<T>::value) {
    return value ? encode(*value) : util::Json(nullptr);
  } else if constexpr (is_vector<T>::value) {
    util::Json out = util::Json::array();
    for (const auto& item : value) out.push_back(encode(static_cast<const typename T::value_type&>(item)));
    return out;
  } else if constexpr (Record<T>) {
    util::Json out = util::Json::object();
    MemberWriter writer(out);
    // `members` is one non-const template for reading and writing alike; the
    // writer only reads what it is handed.
    const_cast<T&>(value).members(writer);
    return out;
  } else {
    static_assert(sizeof(T) == 0, "not a record member type");
  }
}

}  // namespace detail

/// Reads a record by the rules above; a mismatch gives the reader's
/// description of it (what, where), for callers with their own wording.
template <Record R>
std::expected<R, std::string> decode_record(const util::Json& json) {
  R record{};
  detail::DecodeState state;
  detail::decode(json, record, state);
  if (state.failed()) return std::unexpected(state.take_error());
  return record;
}

/// Reads a record by the rules above; a mismatch is unexpected_shape
/// "unexpected response shape: {e}".
template <Record R>
std::expected<R, GatewayError> read_record(const util::Json& json) {
  auto record = decode_record<R>(json);
  if (!record) return std::unexpected(GatewayError::unexpected_shape("unexpected response shape: " + record.error()));
  return std::move(*record);
}

/// Reads a record, then runs its `check()`: the whole value is read before any check.
template <CheckedRecord R>
std::expected<R, GatewayError> read_checked(const util::Json& json) {
  auto record = read_record<R>(json);
  if (!record) return record;
  if (auto failure = record->check()) return std::unexpected(std::move(*failure));
  return record;
}

/// The written form: every member under its JSON name in declaration order,
/// none as null, doubles as floats (87.0).
template <Record R>
util::Json write_record(const R& record) {
  return detail::encode(record);
}

/// The written form of any member type, e.g. a list of records.
template <class T>
util::Json write_value(const T& value) {
  return detail::encode(value);
}

/// "{field} must be a non-empty string" unless `text` has a character that is
/// not White_Space. The record keeps the untrimmed text.
std::optional<GatewayError> check_non_empty(std::string_view text, std::string_view field);
/// "{field} must be a decimal wei string" unless `text` is one or more ASCII
/// digits: no sign, point or space; leading zeros and any length pass.
std::optional<GatewayError> check_wei_decimal(std::string_view text, std::string_view field);
/// "{field} must be a decimal number string" unless `text` is one or more
/// ASCII digits and points with at most one point ("." alone passes).
std::optional<GatewayError> check_decimal_number(std::string_view text, std::string_view field);

/// A record's checks in order; the first failure is kept and later checks
/// are skipped. An optional text is checked only when present.
///
///   return Checks().non_empty(wallet, "wallet").wei_decimal(amount, "amount_wei")
///       .each(models).record(session).result();
class Checks {
 public:
  template <class Text>
  Checks& non_empty(const Text& text, std::string_view field) { return run(check_non_empty, text, field); }
  template <class Text>
  Checks& wei_decimal(const Text& text, std::string_view field) { return run(check_wei_decimal, text, field); }
  template <class Text>
  Checks& decimal_number(const Text& text, std::string_view field) { return run(check_decimal_number, text, field); }

  /// A nested record's own checks; for an optional one, only when present.
  template <CheckedRecord R>
  Checks& record(const R& nested) {
    if (!failure_) failure_ = nested.check();
    return *this;
  }
  template <CheckedRecord R>
  Checks& record(const std::optional<R>& nested) {
    return nested ? record(*nested) : *this;
  }

  /// `check` (returning std::optional<GatewayError>; a function, a lambda or a
  /// member function such as &NodeModel::check) on each entry in list order;
  /// without `check`, each entry's own checks.
  template <class T, class F>
  Checks& each(const std::vector<T>& entries, F&& check) {
    for (const T& entry : entries) {
      if (failure_) break;
      failure_ = std::invoke(check, entry);
    }
    return *this;
  }
  template <CheckedRecord R>
  Checks& each(const std::vector<R>& entries) {
    return each(entries, [](const R& entry) { return entry.check(); });
  }

  std::optional<GatewayError> result() const { return failure_; }

 private:
  using Check = std::optional<GatewayError> (*)(std::string_view, std::string_view);
  template <class Text>
  Checks& run(Check check, const Text& text, std::string_view field) {
    if constexpr (detail::is_optional<Text>::value) {
      if (text) run(check, *text, field);
    } else if (!failure_) {
      failure_ = check(std::string_view(text), field);
    }
    return *this;
  }

  std::optional<GatewayError> failure_;
};

/// A record name given as a template argument.
template <std::size_t N>
struct RecordName {
  char text[N];
  constexpr RecordName(const char (&name)[N]) {  // NOLINT: implicit, to take a literal
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

/// A list in the gateway's envelope {object, data}: `object` is the gateway's
/// label and is never looked at; commands reply with `data` alone.
template <class Entry, RecordName Name>
struct DataList {
  std::string object;
  std::vector<Entry> data;

  static constexpr std::string_view kRecordName = Name.view();
  template <class V>
  void members(V& v) {
    v("object", object);
    v("data", data);
  }
  std::optional<GatewayError> check() const { return Checks().each(data).result(); }
  bool operator==(const DataList&) const = default;
};

}  // namespace velmora::gateway
