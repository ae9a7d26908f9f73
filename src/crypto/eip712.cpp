/*
 * Computes EIP-712 type encodings, struct hashes, domain separators and the final typed-data
 * digest from JSON. Encoder first indexes the types object. It then checks the struct types
 * reachable from a type and gathers them for the type encoding, caching each type hash. Values are
 * walked with an explicit stack of open structs and arrays, and each finished child's hash is
 * appended as one word to its parent. The public functions run this work inside guarded, so a
 * stray exception becomes an error text. typed_data_hash checks the shape, derives the domain type
 * when types lacks one, and hashes the domain and then the message behind 0x19 0x01.
 */
#include "crypto/eip712.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "crypto/address.hpp"
#include "crypto/amount.hpp"
#include "crypto/hex.hpp"
#include "crypto/keccak.hpp"

namespace velmora::crypto {
namespace {

using util::Json;
using BigInt = boost::multiprecision::cpp_int;
template <class T>
using Result = std::expected<T, std::string>;

// The path and the fault are joined with ": ", e.g. fail("message.to", "expected text") gives
// "message.to: expected text". An empty path gives the fault alone.
std::unexpected<std::string> fail(std::string_view path, std::string_view what) {
  std::string text;
  if (!path.empty()) {
    text.append(path);
    text.append(": ");
  }
  text.append(what);
  return std::unexpected(std::move(text));
}

// An atomic value's fault, without its place (the caller adds that).
std::unexpected<std::string> refuse(std::string_view what) { return fail({}, what); }

std::string named(std::string_view name) { return "'" + std::string(name) + "'"; }

// The atomic types, read from their names.
struct Atomic {
  enum Kind { Address, Bool, String, Bytes, FixedBytes, Uint, Int } kind;
  // For example, bytes4 has size 4 and uint64 has size 64. Address, bool, string and bytes keep 0.
  unsigned size = 0;  // bytes of bytesN, bits of uintN/intN
};

// An empty suffix or one with a leading zero is refused, so "uint" and "uint08" are not widths.
// from_chars also fails on stray characters or a value too large for unsigned.
std::optional<unsigned> number_suffix(std::string_view text) {
  // Decimal without leading zeros, as Solidity writes widths.
  if (text.empty() || text[0] == '0') return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Atomic> atomic_type(std::string_view type) {
  if (type == "address") return Atomic{Atomic::Address};
  if (type == "bool") return Atomic{Atomic::Bool};
  if (type == "string") return Atomic{Atomic::String};
  if (type == "bytes") return Atomic{Atomic::Bytes};
  // Any other name starting with "bytes" must carry a width from 1 to 32, or it is not atomic.
  // "bytes33" and "bytesX" may then only be struct names.
  if (type.starts_with("bytes")) {
    auto n = number_suffix(type.substr(5));
    if (n && *n >= 1 && *n <= 32) return Atomic{Atomic::FixedBytes, *n};
    return std::nullopt;
  }
  bool is_uint = type.starts_with("uint");
  // "uint" is tested first because "uint..." does not start with "int". A width must be a multiple
  // of 8 from 8 to 256, so "int7", "uint264" and "integer" are not atomic.
  if (is_uint || type.starts_with("int")) {
    auto n = number_suffix(type.substr(is_uint ? 4 : 3));
    if (n && *n >= 8 && *n <= 256 && *n % 8 == 0) return Atomic{is_uint ? Atomic::Uint : Atomic::Int, *n};
  }
  return std::nullopt;
}

// "T[]" and "T[n]": the element type and the fixed length, if any.
struct ArrayType {
  std::string_view element;
  std::optional<std::size_t> length;
};

// Only the last bracket pair is peeled off, so "T[2][]" gives element "T[2]" and no length, and
// nested arrays unwrap one level per open_value. A type ending in ']' without an earlier '[', like
// "[3]", or with a non-numeric length like "T[-1]", is malformed.
Result<std::optional<ArrayType>> array_type(std::string_view type) {
  if (!type.ends_with(']')) return std::optional<ArrayType>();
  std::size_t open = type.rfind('[');
  if (open == std::string_view::npos || open == 0) return std::unexpected("malformed array type " + named(type));
  std::string_view inside = type.substr(open + 1, type.size() - open - 2);
  ArrayType out{type.substr(0, open), std::nullopt};
  if (!inside.empty()) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(inside.data(), inside.data() + inside.size(), n);
    if (ec != std::errc() || end != inside.data() + inside.size()) {
      return std::unexpected("malformed array type " + named(type));
    }
    out.length = n;
  }
  return std::optional<ArrayType>(out);
}

std::string_view base_type(std::string_view type) {
  // The first '[' is used, so "Item[2][]" gives "Item", which is the struct that collect must
  // find.
  std::size_t open = type.find('[');
  return open == std::string_view::npos ? type : type.substr(0, open);
}

class Encoder {
 public:
  explicit Encoder(const Json& types) : types_(types) {
    // Type names are looked up once per member and per value; `types` keeps
    // its keys in order, where a lookup walks them all.
    if (types_.is_object()) {
      // The index keys view the JSON's own key strings, so the types object must outlive the
      // Encoder and stay unchanged while it is used.
      for (auto it = types_.begin(); it != types_.end(); ++it) index_.emplace(it.key(), &*it);
    }
  }

  // The members of a struct type, checked: each {"name": text, "type": text}.
  Result<const Json*> members(std::string_view type) const {
    if (!types_.is_object()) return std::unexpected(std::string("types must be an object"));
    const Json* found = lookup(type);
    if (found == nullptr) return std::unexpected("unknown type " + named(type));
    if (!found->is_array()) return std::unexpected("type " + named(type) + " must be an array of members");
    // Every member is checked on each call. Later code calls get_ref on "name" and "type" because
    // this check has passed.
    for (const Json& member : *found) {
      auto name = member.is_object() ? member.find("name") : member.end();
      auto kind = member.is_object() ? member.find("type") : member.end();
      if (!member.is_object() || name == member.end() || kind == member.end() || !name->is_string() ||
          !kind->is_string()) {
        return std::unexpected("every member of type " + named(type) + " needs a text name and a text type");
      }
    }
    return found;
  }

  // An atomic name wins over an entry of the same name in types. For example, a types entry
  // "uint256" is never treated as a struct.
  bool is_struct(std::string_view type) const { return lookup(type) != nullptr && !atomic_type(type); }

  Result<std::string> encode_type(std::string_view primary) const {
    std::set<std::string, std::less<>> referenced;
    // collect adds the primary type itself when it succeeds, so the find on the next line always
    // hits.
    if (auto ok = collect(primary, referenced); !ok) return std::unexpected(ok.error());
    referenced.erase(referenced.find(primary));
    std::string out = one_type(primary);
    // The primary type comes first. The other structs follow in the set's byte-wise sorted order,
    // e.g. "Mail(Person from,...)Person(...)".
    for (const std::string& name : referenced) out += one_type(name);
    return out;
  }

  // keccak-256 of `encode_type`, worked out once per type: every value of a
  // struct type starts with it.
  Result<Hash32> type_hash(std::string_view type) const {
    // Failures are cached as well, so a bad type is reported the same way each time it is met.
    // std::less<> lets a string_view find a std::string key without a copy.
    if (auto known = type_hashes_.find(type); known != type_hashes_.end()) return known->second;
    auto text = encode_type(type);
    Result<Hash32> hash = text ? Result<Hash32>(keccak256(std::string_view(*text))) : std::unexpected(text.error());
    type_hashes_.emplace(std::string(type), hash);
    return hash;
  }

  // hashStruct of `data` as `type`; `path` names `data` in errors. Values nest
  // as deep as their types chain, so the walk keeps its own stack of the
  // structs and arrays still open instead of recursing.
  Result<Hash32> hash_struct(std::string_view type, const Json& data, const std::string& path) const {
    Walk walk{path, {}};
    auto opened = open_struct(walk, type, data, std::nullopt);
    if (!opened) return std::unexpected(opened.error());
    while (true) {
      // The index is kept instead of a reference because open_value may push onto walk.open, and
      // the growth can move its elements. For that reason the append below indexes walk.open[top]
      // again.
      std::size_t top = walk.open.size() - 1;
      Open& value = walk.open[top];
      // A struct has as many children as its type has members, and an array has as many as its
      // JSON elements.
      if (value.next < (value.fields ? value.fields->size() : value.value->size())) {
        std::size_t at = value.next++;
        Result<std::optional<Hash32>> word;
        if (value.fields) {
          const Json& field = (*value.fields)[at];
          const std::string& name = field["name"].get_ref<const std::string&>();
          const std::string& kind = field["type"].get_ref<const std::string&>();
          auto member = value.value->find(name);
          // Only the type's members are read, so extra keys in the data are ignored. A missing
          // member is an error.
          if (member == value.value->end()) return fail(walk.path(Step{name}), "missing value of type " + named(kind));
          word = open_value(walk, kind, *member, Step{name});
        } else {
          word = open_value(walk, value.element, (*value.value)[at], Step{{}, at});
        }
        if (!word) return std::unexpected(word.error());
        // An atomic word goes straight into the parent. A struct or array was pushed instead, and
        // the next turn of the loop works on it.
        if (*word) walk.open[top].encoded.insert(walk.open[top].encoded.end(), (*word)->begin(), (*word)->end());
        continue;
      }
      // A struct hashes its type hash followed by its member words. An array hashes only its
      // element words, so an empty array hashes empty input.
      Hash32 done = keccak256(value.encoded);
      walk.open.pop_back();
      if (walk.open.empty()) return done;
      // The finished child's hash becomes one 32-byte word of the value that holds it.
      walk.open.back().encoded.insert(walk.open.back().encoded.end(), done.begin(), done.end());
    }
  }

 private:
  const Json* lookup(std::string_view type) const {
    auto found = index_.find(type);
    return found == index_.end() ? nullptr : found->second;
  }

  // The struct types reachable from `type`, itself included; also checks
  // that every member type is known. Depth first, in member order, with a
  // stack of its own: a chain of struct types can be as long as the input.
  Result<void> collect(std::string_view type, std::set<std::string, std::less<>>& seen) const {
    // A type is added to seen when it is entered, so a cycle such as A holding B and B holding A
    // stops at the seen check below.
    struct Visit {
      std::string_view type;
      const Json* fields;
      std::size_t next = 0;
    };
    std::vector<Visit> stack;
    auto enter = [&](std::string_view name) -> Result<void> {
      auto fields = members(name);
      if (!fields) return std::unexpected(fields.error());
      seen.emplace(name);
      stack.push_back(Visit{name, *fields});
      return {};
    };
    if (auto ok = enter(type); !ok) return ok;
    while (!stack.empty()) {
      Visit& visit = stack.back();
      if (visit.next == visit.fields->size()) {
        stack.pop_back();
        continue;
      }
      const Json& field = (*visit.fields)[visit.next++];
      const std::string& kind = field["type"].get_ref<const std::string&>();
      std::string_view base = base_type(kind);
      // The member's array syntax is checked here, so a malformed array type is reported before
      // its base type is looked up.
      if (auto array = array_type(kind); !array) return std::unexpected(array.error());
      // An array of an atomic type, such as "uint256[]", needs no struct entry.
      if (atomic_type(base)) continue;
      if (lookup(base) == nullptr) {
        return std::unexpected("unknown type " + named(base) + " of member " +
                               named(field["name"].get_ref<const std::string&>()) + " of " + named(visit.type));
      }
      if (seen.contains(base)) continue;
      if (auto ok = enter(base); !ok) return ok;
    }
    return {};
  }

  std::string one_type(std::string_view type) const {
    std::string out(type);
    out += '(';
    bool first = true;
    // lookup is dereferenced without a check. encode_type calls this only for names that collect
    // has already found.
    for (const Json& field : *lookup(type)) {
      if (!first) out += ',';
      first = false;
      out += field["type"].get_ref<const std::string&>();
      // The members are joined by commas with no spaces, each as its type, a space and its name,
      // e.g. "Person(string name,address wallet)".
      out += ' ';
      out += field["name"].get_ref<const std::string&>();
    }
    out += ')';
    return out;
  }

  // How a value is reached from the one that holds it: a member by name, or
  // an array element by index.
  struct Step {
    std::string_view member;
    std::optional<std::size_t> index;
  };

  // A struct (`fields` set) or array value whose words are being gathered.
  struct Open {
    const Json* value;
    const Json* fields;
    std::string_view element;  // an array's element type
    std::optional<Step> step;  // none for the outermost value
    std::size_t next = 0;
    std::vector<std::uint8_t> encoded;
  };

  struct Walk {
    const std::string& root;
    std::vector<Open> open;

    // The place of the value reached by `last` from the innermost open value
    // (or of that value itself): "message.items[0].tags". Built only for an
    // error, so a deep value costs no path text on the way down.
    std::string path(std::optional<Step> last = std::nullopt) const {
      // For root "message", open steps of none, items and [0], and a last step of tags, the result
      // is "message.items[0].tags". With an empty root, the first member gets no leading dot.
      std::string out = root;
      auto add = [&out](const std::optional<Step>& step) {
        if (!step) return;
        if (step->index) {
          out += "[" + std::to_string(*step->index) + "]";
        } else {
          if (!out.empty()) out += '.';
          out += step->member;
        }
      };
      for (const Open& value : open) add(value.step);
      add(last);
      return out;
    }
  };

  // Starts a struct value: its words begin with the type hash.
  Result<void> open_struct(Walk& walk, std::string_view type, const Json& data, std::optional<Step> step) const {
    // The type hash is worked out before the object check, so a fault in the types is reported
    // before a fault in the data. Its success also means members() of this type cannot fail on the
    // next lines.
    auto hash = type_hash(type);
    if (!hash) return std::unexpected(hash.error());
    if (!data.is_object()) return fail(walk.path(step), "expected an object for struct " + named(type));
    const Json& fields = *members(type).value();
    Open value{&data, &fields, {}, step, 0, {}};
    // The reserve makes room for one word per member plus the type hash.
    value.encoded.reserve(32 * (fields.size() + 1));
    value.encoded.insert(value.encoded.end(), hash->begin(), hash->end());
    walk.open.push_back(std::move(value));
    return {};
  }

  // The word of an atomic value at once; a struct or array value is opened
  // on the walk instead (no word yet).
  Result<std::optional<Hash32>> open_value(Walk& walk, std::string_view type, const Json& value, Step step) const {
    // Arrays are tried first, so "uint256[]" is never read as an atomic or struct name.
    auto array = array_type(type);
    if (!array) return fail(walk.path(step), array.error());
    if (*array) {
      const ArrayType& a = **array;
      if (!value.is_array()) return fail(walk.path(step), "expected an array for type " + named(type));
      // Only a fixed length is enforced. "T[]" accepts any number of elements, including none.
      if (a.length && value.size() != *a.length) {
        return fail(walk.path(step), "expected " + std::to_string(*a.length) + " elements for type " + named(type) +
                                         ", got " + std::to_string(value.size()));
      }
      // A null fields pointer marks the entry as an array for the loop in hash_struct.
      Open list{&value, nullptr, a.element, step, 0, {}};
      list.encoded.reserve(32 * value.size());
      walk.open.push_back(std::move(list));
      return std::nullopt;
    }
    if (auto atomic = atomic_type(type)) {
      auto word = encode_atomic(*atomic, type, value);
      if (!word) return fail(walk.path(step), word.error());
      return *word;
    }
    if (is_struct(type)) {
      if (auto ok = open_struct(walk, type, value, step); !ok) return std::unexpected(ok.error());
      return std::nullopt;
    }
    return fail(walk.path(step), "unknown type " + named(type));
  }

  static Result<Hash32> encode_atomic(const Atomic& atomic, std::string_view type, const Json& value) {
    Hash32 word{};
    switch (atomic.kind) {
      case Atomic::Address: {
        // parse_address takes either case and does not check the checksum. The word is 12 zero
        // bytes followed by the 20 address bytes.
        if (!value.is_string()) return refuse("expected address text");
        auto address = parse_address(value.get_ref<const std::string&>());
        if (!address) return refuse(address.error());
        std::copy(address->begin(), address->end(), word.begin() + 12);
        return word;
      }
      case Atomic::Bool:
        if (!value.is_boolean()) return refuse("expected true or false");
        word[31] = value.get<bool>() ? 1 : 0;
        return word;
      case Atomic::String:
        if (!value.is_string()) return refuse("expected text");
        // A string is hashed as its UTF-8 bytes, with no length prefix.
        return keccak256(std::string_view(value.get_ref<const std::string&>()));
      case Atomic::Bytes: {
        auto bytes = hex_bytes(value);
        if (!bytes) return std::unexpected(bytes.error());
        // Dynamic bytes are hashed, while bytesN below is copied into the word as it is.
        return keccak256(*bytes);
      }
      case Atomic::FixedBytes: {
        auto bytes = hex_bytes(value);
        if (!bytes) return std::unexpected(bytes.error());
        if (bytes->size() != atomic.size) {
          return refuse("expected " + std::to_string(atomic.size) + " bytes for type " + named(type) + ", got " +
                        std::to_string(bytes->size()));
        }
        std::copy(bytes->begin(), bytes->end(), word.begin());  // bytesN is padded on the right
        return word;
      }
      case Atomic::Uint:
      case Atomic::Int:
        return encode_integer(atomic, type, value);
    }
    return refuse("unknown type " + named(type));
  }

  static Result<std::vector<std::uint8_t>> hex_bytes(const Json& value) {
    if (!value.is_string()) return refuse("expected 0x-prefixed hexadecimal text");
    const std::string& text = value.get_ref<const std::string&>();
    // The "0x" or "0X" prefix is required here. The rest goes to from_hex, whose error is passed
    // through.
    if (!text.starts_with("0x") && !text.starts_with("0X")) return refuse("expected 0x-prefixed hexadecimal text");
    auto bytes = from_hex(std::string_view(text).substr(2));
    if (!bytes) return refuse(bytes.error());
    return bytes;
  }

  // A JSON integer, an integral JSON number within 2^53, or decimal or "0x"
  // hexadecimal text with an optional "-".
  static Result<BigInt> read_integer(const Json& value) {
    // Unsigned is tested first, so a JSON integer above the int64 range keeps its full uint64
    // value.
    if (value.is_number_unsigned()) return BigInt(value.get<std::uint64_t>());
    if (value.is_number_integer()) return BigInt(value.get<std::int64_t>());
    if (value.is_number_float()) {
      double d = value.get<double>();
      // The limit 9007199254740991 is 2^53 - 1, beyond which a double cannot be relied on to be
      // exact. So 3.0 is accepted, while 3.5 and 1e300 are refused.
      if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740991.0) {
        return BigInt(static_cast<std::int64_t>(d));
      }
      return refuse("expected an exact integer (write large values as decimal text)");
    }
    if (!value.is_string()) return refuse("expected an integer, decimal text or 0x-prefixed hexadecimal text");
    std::string_view text = value.get_ref<const std::string&>();
    bool negative = text.starts_with('-');
    // The sign comes before any "0x", so "-0x10" reads as -16. A lone "-" leaves no digits and is
    // refused.
    if (negative) text.remove_prefix(1);
    bool hex = text.starts_with("0x") || text.starts_with("0X");
    std::string_view digits = hex ? text.substr(2) : text;
    bool ok = !digits.empty() && std::all_of(digits.begin(), digits.end(), [hex](char c) {
      return hex ? is_hex_digit(c) : (c >= '0' && c <= '9');
    });
    if (!ok) return refuse("expected an integer, decimal text or 0x-prefixed hexadecimal text");
    // Beyond 80 significant digits no width fits; refuse before parsing so a
    // huge text costs nothing.
    std::size_t first = digits.find_first_not_of('0');
    // A text of only zeros, such as "000", is kept as "0". Decimal 2^256 has 78 digits, so the
    // 80-digit cap refuses only values that no width could take. The exact range is checked in
    // encode_integer.
    digits = first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
    if (digits.size() > 80) return refuse("integer out of range");
    BigInt result = 0;
    for (char c : digits) {
      // After the digit check, only hex letters can reach the last branch, so upper and lower case
      // give the same value.
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
      result = result * (hex ? 16 : 10) + d;
    }
    return negative ? BigInt(-result) : result;
  }

  static Result<Hash32> encode_integer(const Atomic& atomic, std::string_view type, const Json& value) {
    auto number = read_integer(value);
    if (!number) return std::unexpected(number.error());
    BigInt low, high;  // the range is low <= value < high
    if (atomic.kind == Atomic::Uint) {
      low = 0;
      // For example, uint8 allows 0 to 255 and int8 allows -128 to 127, because high is excluded.
      high = BigInt(1) << atomic.size;
    } else {
      high = BigInt(1) << (atomic.size - 1);
      low = -high;
    }
    if (*number < low || *number >= high) return refuse("value out of range for type " + named(type));
    // Negative values are written in two's complement over 256 bits.
    BigInt unsigned_value = *number < 0 ? *number + (BigInt(1) << 256) : *number;
    return to_word(static_cast<U256>(unsigned_value));
  }

  const Json& types_;
  std::unordered_map<std::string_view, const Json*> index_;
  // This is mutable so that the const methods can fill it. Each public function below builds a new
  // Encoder, so the cache lasts for one call.
  mutable std::map<std::string, Result<Hash32>, std::less<>> type_hashes_;
};

// The domain type: as given, or derived from the members the domain has.
Result<Json> domain_types(const Json& typed) {
  const Json& types = typed["types"];
  // A domain type listed in types is used as it is, and the domain's own keys are not checked
  // against the standard list.
  if (types.contains("EIP712Domain")) return types;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kStandard{{
      {"name", "string"},
      {"version", "string"},
      {"chainId", "uint256"},
      {"verifyingContract", "address"},
      {"salt", "bytes32"},
  }};
  const Json& domain = typed["domain"];
  // Only the domain's key names are checked here. The values are checked when the domain is
  // hashed.
  for (const auto& item : domain.items()) {
    const std::string& key = item.key();
    bool known = std::any_of(kStandard.begin(), kStandard.end(), [&](const auto& s) { return s.first == key; });
    if (!known) return fail("domain", "member " + named(key) + " is not one of name, version, chainId, "
                                      "verifyingContract, salt (list the domain type in types to use it)");
  }
  Json fields = Json::array();
  // The members follow the standard order whatever the order of the domain's keys, and only the
  // keys present are listed. For example, a domain with chainId and name gives name, then chainId.
  for (const auto& [name, type] : kStandard) {
    if (domain.contains(std::string(name))) fields.push_back(Json{{"name", std::string(name)}, {"type", std::string(type)}});
  }
  // A copy of types is returned with the derived entry added, and the caller's JSON is left as it
  // was.
  Json out = types;
  out["EIP712Domain"] = std::move(fields);
  return out;
}

// Checks the shape only: types, primaryType, domain and message, in that order, with the first
// fault reported.
Result<void> check_shape(const Json& typed) {
  if (!typed.is_object()) return std::unexpected(std::string("typed data must be an object"));
  if (!typed.contains("types") || !typed["types"].is_object()) {
    return std::unexpected(std::string("typed data needs a types object"));
  }
  if (!typed.contains("primaryType") || !typed["primaryType"].is_string()) {
    return std::unexpected(std::string("typed data needs a primaryType text"));
  }
  if (!typed.contains("domain") || !typed["domain"].is_object()) {
    return std::unexpected(std::string("typed data needs a domain object"));
  }
  if (!typed.contains("message") || !typed["message"].is_object()) {
    return std::unexpected(std::string("typed data needs a message object"));
  }
  return {};
}

// Encoding reads only checked shapes; this is a last guard so that nothing
// escapes the module as an exception.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  // Only std::exception is caught, so every failure it covers comes out as the same fixed text.
  try {
    return body();
  } catch (const std::exception&) {
    return std::unexpected(std::string("typed data could not be encoded"));
  }
}

}  // namespace

std::expected<std::string, std::string> encode_type(const util::Json& types, std::string_view type) {
  // The type names are not checked against atomic types here: asking for an atomic name gives the
  // "unknown type" error from members.
  return guarded([&]() -> Result<std::string> { return Encoder(types).encode_type(type); });
}

std::expected<Hash32, std::string> type_hash(const util::Json& types, std::string_view type) {
  // The encoding is rebuilt for each call rather than taken from an Encoder's cache.
  auto text = encode_type(types, type);
  if (!text) return std::unexpected(text.error());
  return keccak256(std::string_view(*text));
}

std::expected<Hash32, std::string> hash_struct(const util::Json& types, std::string_view type,
                                               const util::Json& data) {
  // The empty root path means errors begin with the member's name, e.g. "to: expected text".
  return guarded([&]() -> Result<Hash32> { return Encoder(types).hash_struct(type, data, ""); });
}

std::expected<Hash32, std::string> domain_separator(const util::Json& typed) {
  return guarded([&]() -> Result<Hash32> {
    if (auto ok = check_shape(typed); !ok) return std::unexpected(ok.error());
    auto types = domain_types(typed);
    if (!types) return std::unexpected(types.error());
    return Encoder(*types).hash_struct("EIP712Domain", typed["domain"], "domain");
  });
}

std::expected<Hash32, std::string> typed_data_hash(const util::Json& typed) {
  return guarded([&]() -> Result<Hash32> {
    if (auto ok = check_shape(typed); !ok) return std::unexpected(ok.error());
    auto types = domain_types(typed);
    if (!types) return std::unexpected(types.error());
    Encoder encoder(*types);
    // The domain is hashed before primaryType is checked, so a domain fault is reported first. Its
    // errors begin with "domain".
    auto domain = encoder.hash_struct("EIP712Domain", typed["domain"], "domain");
    if (!domain) return domain;
    const std::string& primary = typed["primaryType"].get_ref<const std::string&>();
    // The preimage is 0x19 0x01, the domain separator and then the message hash. When primaryType
    // is EIP712Domain, the message is not read and its hash is left out.
    std::vector<std::uint8_t> preimage{0x19, 0x01};
    preimage.insert(preimage.end(), domain->begin(), domain->end());
    if (primary != "EIP712Domain") {
      // is_struct also refuses an atomic primaryType such as "uint256", even when types has an
      // entry of that name.
      if (!encoder.is_struct(primary)) return fail("primaryType", "type " + named(primary) + " is not defined in types");
      auto message = encoder.hash_struct(primary, typed["message"], "message");
      if (!message) return message;
      preimage.insert(preimage.end(), message->begin(), message->end());
    }
    return keccak256(preimage);
  });
}

std::expected<std::string, std::string> sign_typed_data(const Signer& signer, const util::Json& typed) {
  auto digest = typed_data_hash(typed);
  if (!digest) return std::unexpected(digest.error());
  // The signer's error is passed on as it is, and on success the signature is turned into text as
  // for a personal message.
  auto signature = signer.sign_digest(*digest);
  if (!signature) return std::unexpected(signature.error());
  return signature_text(*signature);
}

}  // namespace velmora::crypto
