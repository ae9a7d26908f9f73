#pragma once
// EIP-712 typed structured data: hashing and signing of the JSON form that
// wallets take (eth_signTypedData_v4):
//
//   {"types": {"EIP712Domain": [...], "Mail": [{"name": "from", "type": "Person"}, ...], ...},
//    "primaryType": "Mail", "domain": {...}, "message": {...}}
//
// Atomic types: address, bool, string, bytes, bytes1..bytes32, uint8..uint256
// and int8..int256 (widths in steps of 8); arrays T[] and T[n] of any type;
// structs by name, nested and recursive. Integers are JSON integers, decimal
// text (with "-" for intN) or "0x" hexadecimal text; JSON cannot carry more
// than 53 bits exactly in a number, so larger values must be text. Bytes are
// "0x" hexadecimal text, addresses 40 hexadecimal digits with an optional
// "0x" in either case. When `types` has no EIP712Domain, it is derived from
// the members the domain has, in the standard order name, version, chainId,
// verifyingContract, salt.
//
// Every function answers with a value or an error text that names the place
// of the fault (for example "message.to.wallet: …"); none throws.

#include <expected>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"
#include "crypto/signer.hpp"
#include "util/json.hpp"

namespace velmora::crypto {

/// "Mail(Person from,Person to,string contents)Person(string name,address wallet)":
/// the type itself, then every struct type it references, sorted by name.
std::expected<std::string, std::string> encode_type(const util::Json& types, std::string_view type);

/// keccak-256 of `encode_type`.
std::expected<Hash32, std::string> type_hash(const util::Json& types, std::string_view type);

/// keccak-256 of the type hash followed by the encoded members of `data`.
std::expected<Hash32, std::string> hash_struct(const util::Json& types, std::string_view type, const util::Json& data);

/// hashStruct of the typed data's domain.
std::expected<Hash32, std::string> domain_separator(const util::Json& typed);

/// The digest that is signed: keccak-256 of 0x19 0x01, the domain separator
/// and hashStruct of the message (just the first two when the primary type is
/// EIP712Domain itself).
std::expected<Hash32, std::string> typed_data_hash(const util::Json& typed);

/// The signature text ("0x" + 130 lower-case digits, v = 27/28) of
/// `typed_data_hash`, or the hashing or signing error.
std::expected<std::string, std::string> sign_typed_data(const Signer& signer, const util::Json& typed);

}  // namespace velmora::crypto
