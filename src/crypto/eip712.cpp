#include "crypto/eip712.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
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

std::unexpected<std::string> fail(std::string_view path, std::string_view what) {
  std::string text;
  if (!path.empty()) {
    text.append(path);
    text.append(": ");
  }
  text.append(what);
  return std::unexpected(std::move(text));
}

std::string named(std::string_view name) { return "'" + std::string(name) + "'"; }

// The atomic types, read from their names.
struct Atomic {
  enum Kind { Address, Bool, String, Bytes, FixedBytes, Uint, Int } kind;
  unsigned size = 0;  // bytes of bytesN, bits of uintN/intN
};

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
  if (type.starts_with("bytes")) {
    auto n = number_suffix(type.substr(5));
    if (n && *n >= 1 && *n <= 32) return Atomic{Atomic::FixedBytes, *n};
    return std::nullopt;
  }
  bool is_uint = type.starts_with("uint");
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
  std::size_t open = type.find('[');
  return open == std::string_view::npos ? type : type.substr(0, open);
}

class Encoder {
 public:
  explicit Encoder(const Json& types) : types_(types) {}

  // The members of a struct type, checked: each {"name": text, "type": text}.
  Result<const Json*> members(std::string_view type) const {
    if (!types_.is_object()) return std::unexpected(std::string("types must be an object"));
    auto it = types_.find(std::string(type));
    if (it == types_.end()) return std::unexpected("unknown type " + named(type));
    if (!it->is_array()) return std::unexpected("type " + named(type) + " must be an array of members");
    for (const Json& member : *it) {
      auto name = member.is_object() ? member.find("name") : member.end();
      auto kind = member.is_object() ? member.find("type") : member.end();
      if (!member.is_object() || name == member.end() || kind == member.end() || !name->is_string() ||
          !kind->is_string()) {
        return std::unexpected("every member of type " + named(type) + " needs a text name and a text type");
      }
    }
    return &*it;
  }

  bool is_struct(std::string_view type) const {
    return types_.is_object() && types_.contains(std::string(type)) && !atomic_type(type);
  }

  Result<std::string> encode_type(std::string_view primary) const {
    std::set<std::string> referenced;
    if (auto ok = collect(primary, referenced); !ok) return std::unexpected(ok.error());
    referenced.erase(std::string(primary));
    std::string out = one_type(primary);
    for (const std::string& name : referenced) out += one_type(name);
    return out;
  }

  Result<Hash32> hash_struct(std::string_view type, const Json& data, const std::string& path) const {
    auto type_text = encode_type(type);
    if (!type_text) return std::unexpected(type_text.error());
    if (!data.is_object()) return fail(path, "expected an object for struct " + named(type));
    const Json& fields = *members(type).value();
    std::vector<std::uint8_t> encoded;
    encoded.reserve(32 * (fields.size() + 1));
    Hash32 type_hash = keccak256(std::string_view(*type_text));
    encoded.insert(encoded.end(), type_hash.begin(), type_hash.end());
    for (const Json& field : fields) {
      const std::string& name = field["name"].get_ref<const std::string&>();
      const std::string& kind = field["type"].get_ref<const std::string&>();
      std::string member_path = path.empty() ? name : path + "." + name;
      auto value = data.find(name);
      if (value == data.end()) return fail(member_path, "missing value of type " + named(kind));
      auto word = encode_value(kind, *value, member_path);
      if (!word) return std::unexpected(word.error());
      encoded.insert(encoded.end(), word->begin(), word->end());
    }
    return keccak256(encoded);
  }

 private:
  // The struct types reachable from `type`, itself included; also checks
  // that every member type is known.
  Result<void> collect(std::string_view type, std::set<std::string>& seen) const {
    auto fields = members(type);
    if (!fields) return std::unexpected(fields.error());
    seen.insert(std::string(type));
    for (const Json& field : **fields) {
      const std::string& kind = field["type"].get_ref<const std::string&>();
      std::string_view base = base_type(kind);
      if (auto array = array_type(kind); !array) return std::unexpected(array.error());
      if (atomic_type(base)) continue;
      if (!types_.contains(std::string(base))) {
        return std::unexpected("unknown type " + named(base) + " of member " +
                               named(field["name"].get_ref<const std::string&>()) + " of " + named(type));
      }
      if (seen.contains(std::string(base))) continue;
      if (auto ok = collect(base, seen); !ok) return ok;
    }
    return {};
  }

  std::string one_type(std::string_view type) const {
    std::string out(type);
    out += '(';
    bool first = true;
    for (const Json& field : types_[std::string(type)]) {
      if (!first) out += ',';
      first = false;
      out += field["type"].get_ref<const std::string&>();
      out += ' ';
      out += field["name"].get_ref<const std::string&>();
    }
    out += ')';
    return out;
  }

  Result<Hash32> encode_value(std::string_view type, const Json& value, const std::string& path) const {
    auto array = array_type(type);
    if (!array) return fail(path, array.error());
    if (*array) {
      const ArrayType& a = **array;
      if (!value.is_array()) return fail(path, "expected an array for type " + named(type));
      if (a.length && value.size() != *a.length) {
        return fail(path, "expected " + std::to_string(*a.length) + " elements for type " + named(type) + ", got " +
                              std::to_string(value.size()));
      }
      std::vector<std::uint8_t> encoded;
      encoded.reserve(32 * value.size());
      for (std::size_t i = 0; i < value.size(); ++i) {
        auto word = encode_value(a.element, value[i], path + "[" + std::to_string(i) + "]");
        if (!word) return word;
        encoded.insert(encoded.end(), word->begin(), word->end());
      }
      return keccak256(encoded);
    }
    if (auto atomic = atomic_type(type)) return encode_atomic(*atomic, type, value, path);
    if (is_struct(type)) return hash_struct(type, value, path);
    return fail(path, "unknown type " + named(type));
  }

  static Result<Hash32> encode_atomic(const Atomic& atomic, std::string_view type, const Json& value,
                                      const std::string& path) {
    Hash32 word{};
    switch (atomic.kind) {
      case Atomic::Address: {
        if (!value.is_string()) return fail(path, "expected address text");
        auto address = parse_address(value.get_ref<const std::string&>());
        if (!address) return fail(path, address.error());
        std::copy(address->begin(), address->end(), word.begin() + 12);
        return word;
      }
      case Atomic::Bool:
        if (!value.is_boolean()) return fail(path, "expected true or false");
        word[31] = value.get<bool>() ? 1 : 0;
        return word;
      case Atomic::String:
        if (!value.is_string()) return fail(path, "expected text");
        return keccak256(std::string_view(value.get_ref<const std::string&>()));
      case Atomic::Bytes: {
        auto bytes = hex_bytes(value, path);
        if (!bytes) return std::unexpected(bytes.error());
        return keccak256(*bytes);
      }
      case Atomic::FixedBytes: {
        auto bytes = hex_bytes(value, path);
        if (!bytes) return std::unexpected(bytes.error());
        if (bytes->size() != atomic.size) {
          return fail(path, "expected " + std::to_string(atomic.size) + " bytes for type " + named(type) + ", got " +
                                std::to_string(bytes->size()));
        }
        std::copy(bytes->begin(), bytes->end(), word.begin());  // bytesN is padded on the right
        return word;
      }
      case Atomic::Uint:
      case Atomic::Int:
        return encode_integer(atomic, type, value, path);
    }
    return fail(path, "unknown type " + named(type));
  }

  static Result<std::vector<std::uint8_t>> hex_bytes(const Json& value, const std::string& path) {
    if (!value.is_string()) return fail(path, "expected 0x-prefixed hexadecimal text");
    const std::string& text = value.get_ref<const std::string&>();
    if (!text.starts_with("0x") && !text.starts_with("0X")) return fail(path, "expected 0x-prefixed hexadecimal text");
    auto bytes = from_hex(std::string_view(text).substr(2));
    if (!bytes) return fail(path, bytes.error());
    return bytes;
  }

  // A JSON integer, an integral JSON number within 2^53, or decimal or "0x"
  // hexadecimal text with an optional "-".
  static Result<BigInt> read_integer(const Json& value, const std::string& path) {
    if (value.is_number_unsigned()) return BigInt(value.get<std::uint64_t>());
    if (value.is_number_integer()) return BigInt(value.get<std::int64_t>());
    if (value.is_number_float()) {
      double d = value.get<double>();
      if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740991.0) {
        return BigInt(static_cast<std::int64_t>(d));
      }
      return fail(path, "expected an exact integer (write large values as decimal text)");
    }
    if (!value.is_string()) return fail(path, "expected an integer, decimal text or 0x-prefixed hexadecimal text");
    std::string_view text = value.get_ref<const std::string&>();
    bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    bool hex = text.starts_with("0x") || text.starts_with("0X");
    std::string_view digits = hex ? text.substr(2) : text;
    bool ok = !digits.empty() && std::all_of(digits.begin(), digits.end(), [hex](char c) {
      return hex ? is_hex_digit(c) : (c >= '0' && c <= '9');
    });
    if (!ok) return fail(path, "expected an integer, decimal text or 0x-prefixed hexadecimal text");
    // Beyond 80 significant digits no width fits; refuse before parsing so a
    // huge text costs nothing.
    std::size_t first = digits.find_first_not_of('0');
    digits = first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
    if (digits.size() > 80) return fail(path, "integer out of range");
    BigInt result = 0;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
      result = result * (hex ? 16 : 10) + d;
    }
    return negative ? BigInt(-result) : result;
  }

  static Result<Hash32> encode_integer(const Atomic& atomic, std::string_view type, const Json& value,
                                       const std::string& path) {
    auto number = read_integer(value, path);
    if (!number) return std::unexpected(number.error());
    BigInt low, high;  // the range is low <= value < high
    if (atomic.kind == Atomic::Uint) {
      low = 0;
      high = BigInt(1) << atomic.size;
    } else {
      high = BigInt(1) << (atomic.size - 1);
      low = -high;
    }
    if (*number < low || *number >= high) return fail(path, "value out of range for type " + named(type));
    // Negative values are written in two's complement over 256 bits.
    BigInt unsigned_value = *number < 0 ? *number + (BigInt(1) << 256) : *number;
    return to_word(static_cast<U256>(unsigned_value));
  }

  const Json& types_;
};

// The domain type: as given, or derived from the members the domain has.
Result<Json> domain_types(const Json& typed) {
  const Json& types = typed["types"];
  if (types.contains("EIP712Domain")) return types;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kStandard{{
      {"name", "string"},
      {"version", "string"},
      {"chainId", "uint256"},
      {"verifyingContract", "address"},
      {"salt", "bytes32"},
  }};
  const Json& domain = typed["domain"];
  for (const auto& item : domain.items()) {
    const std::string& key = item.key();
    bool known = std::any_of(kStandard.begin(), kStandard.end(), [&](const auto& s) { return s.first == key; });
    if (!known) return fail("domain", "member " + named(key) + " is not one of name, version, chainId, "
                                      "verifyingContract, salt (list the domain type in types to use it)");
  }
  Json fields = Json::array();
  for (const auto& [name, type] : kStandard) {
    if (domain.contains(std::string(name))) fields.push_back(Json{{"name", std::string(name)}, {"type", std::string(type)}});
  }
  Json out = types;
  out["EIP712Domain"] = std::move(fields);
  return out;
}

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
  try {
    return body();
  } catch (const std::exception&) {
    return std::unexpected(std::string("typed data could not be encoded"));
  }
}

}  // namespace

std::expected<std::string, std::string> encode_type(const util::Json& types, std::string_view type) {
  return guarded([&]() -> Result<std::string> { return Encoder(types).encode_type(type); });
}

std::expected<Hash32, std::string> type_hash(const util::Json& types, std::string_view type) {
  auto text = encode_type(types, type);
  if (!text) return std::unexpected(text.error());
  return keccak256(std::string_view(*text));
}

std::expected<Hash32, std::string> hash_struct(const util::Json& types, std::string_view type,
                                               const util::Json& data) {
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
    auto domain = encoder.hash_struct("EIP712Domain", typed["domain"], "domain");
    if (!domain) return domain;
    const std::string& primary = typed["primaryType"].get_ref<const std::string&>();
    std::vector<std::uint8_t> preimage{0x19, 0x01};
    preimage.insert(preimage.end(), domain->begin(), domain->end());
    if (primary != "EIP712Domain") {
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
  auto signature = signer.sign_digest(*digest);
  if (!signature) return std::unexpected(signature.error());
  return signature_text(*signature);
}

}  // namespace velmora::crypto
