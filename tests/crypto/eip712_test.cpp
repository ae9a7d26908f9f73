// EIP-712 typed data: the standard's own example, a spending cap, every kind
// of member, and faults; digests and signatures against ethers; long chains
// of types and deep values.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/eip712.hpp"
#include "crypto/hex.hpp"
#include "crypto/keccak.hpp"
#include "oracle.hpp"
#include "typed_data_cases.hpp"

namespace velmora::crypto {
namespace {

using util::Json;
using velmora::testing::Oracle;

// Hex private key written without a 0x prefix. The mail test expects the standard's listed
// signature from it, and the oracle test uses it as its first key.
const std::string kCowKey = "c85ef7d79691fe79573b1a7064c19c1a9819ebdbd1faaab1a8ec92344438aaf4";  // keccak("cow")

// The example of EIP-712 itself.
Json mail() {
  // Parsed anew on each call, so a test may change its copy freely. Mail refers to Person twice,
  // yet encodeType must list Person only once, after Mail.
  return Json::parse(R"({
    "types": {
      "EIP712Domain": [{"name": "name", "type": "string"}, {"name": "version", "type": "string"},
                       {"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
      "Person": [{"name": "name", "type": "string"}, {"name": "wallet", "type": "address"}],
      "Mail": [{"name": "from", "type": "Person"}, {"name": "to", "type": "Person"},
               {"name": "contents", "type": "string"}]
    },
    "primaryType": "Mail",
    "domain": {"name": "Ether Mail", "version": "1", "chainId": 1,
               "verifyingContract": "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"},
    "message": {"from": {"name": "Cow", "wallet": "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},
                "to": {"name": "Bob", "wallet": "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"},
                "contents": "Hello, Bob!"}
  })");
}

// The shape of the credit session's cap: nonce in nanoseconds (beyond 2^53,
// so text), a cap of 2^256 - 1 wei, addresses in mixed and upper case.
Json spending_cap() {
  // The deadline stays a plain JSON number so the integer test can swap in other spellings of the
  // same value. The chain ID 421614 is small enough to be exact as a JSON number.
  return Json::parse(R"({
    "types": {
      "EIP712Domain": [{"name": "name", "type": "string"}, {"name": "version", "type": "string"},
                       {"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
      "SpendingCap": [{"name": "requester", "type": "address"}, {"name": "settler", "type": "address"},
                      {"name": "maxSpendWei", "type": "uint256"}, {"name": "nonce", "type": "uint256"},
                      {"name": "deadline", "type": "uint256"}]
    },
    "primaryType": "SpendingCap",
    "domain": {"name": "Velmora CreditAccount", "version": "1", "chainId": 421614,
               "verifyingContract": "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"},
    "message": {"requester": "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf",
                "settler": "0xFB6916095CA1DF60BB79CE92CE3EA74C37C5D359",
                "maxSpendWei": "115792089237316195423570985008687907853269984665640564039457584007913129639935",
                "nonce": "1767323045123456789", "deadline": 1767326645}
  })");
}

// Every kind of member: arrays of structs and of arrays, fixed arrays,
// dynamic and fixed bytes, signed and unsigned integers at their limits,
// integers as hexadecimal text, booleans, Unicode text, nested structs.
Json everything() {
  // The domain leaves out version and verifyingContract, carries a salt, and gives chainId as
  // hexadecimal text. This exercises a partial domain and hex integers together. big is -2^255,
  // the least int256, and the second item's id is 2^64 - 1. grid holds an empty inner array, and
  // empty is an empty string[].
  return Json::parse(R"({
    "types": {
      "EIP712Domain": [{"name": "name", "type": "string"}, {"name": "chainId", "type": "uint256"},
                       {"name": "salt", "type": "bytes32"}],
      "Node": [{"name": "label", "type": "string"}, {"name": "children", "type": "Leaf[]"}],
      "Leaf": [{"name": "label", "type": "string"}, {"name": "weight", "type": "int32"}],
      "Item": [{"name": "id", "type": "uint64"}, {"name": "tags", "type": "bytes4[2]"}],
      "Bundle": [{"name": "flag", "type": "bool"}, {"name": "small", "type": "int8"}, {"name": "big", "type": "int256"},
                 {"name": "byte", "type": "uint8"}, {"name": "hexed", "type": "uint128"},
                 {"name": "data", "type": "bytes"}, {"name": "one", "type": "bytes1"}, {"name": "word", "type": "bytes32"},
                 {"name": "text", "type": "string"}, {"name": "items", "type": "Item[]"},
                 {"name": "grid", "type": "uint16[][3]"}, {"name": "owners", "type": "address[]"},
                 {"name": "tree", "type": "Node"}, {"name": "empty", "type": "string[]"}]
    },
    "primaryType": "Bundle",
    "domain": {"name": "All kinds", "chainId": "0xa4b1",
               "salt": "0x0102030405060708091011121314151617181920212223242526272829303132"},
    "message": {
      "flag": true, "small": -128,
      "big": "-57896044618658097711785492504343953926634992332820282019728792003956564819968",
      "byte": 255, "hexed": "0xFFffFFffFFffFFffFFffFFffFFffFFff",
      "data": "0x00ff10", "one": "0x7f", "word": "0x0000000000000000000000000000000000000000000000000000000000000001",
      "text": "caf\u00e9 \u2615 \ud83d\udd11",
      "items": [{"id": 1, "tags": ["0xdeadbeef", "0x00000000"]}, {"id": "18446744073709551615", "tags": ["0x01020304", "0x0a0b0c0d"]}],
      "grid": [[1, 2], [], [65535]],
      "owners": ["0x7e5f4552091a69125d5dfcb7b8c2659029395bdf", "0x2B5AD5C4795C026514F8317C7A215E218DCCD6CF"],
      "tree": {"label": "root", "children": [{"label": "a", "weight": -1}, {"label": "b", "weight": 2147483647}]},
      "empty": []
    }
  })");
}

// The oracle's answer to a request in typed data's own JSON, members kept in the order written.
Json ask_keeping_order(const Json& request) {
  // Converts by dumping and reparsing text, because Oracle::ask takes and returns nlohmann::json
  // while these tests build util::Json.
  auto answer = Oracle::shared().ask(nlohmann::json::parse(request.dump()));
  // A failed request fails the current test but still returns an empty Json, so the caller's
  // comparison also runs and reports the mismatch.
  EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
  return answer ? Json::parse(answer->dump()) : Json();
}

// The full digest as 0x-prefixed hex, the same form as the oracle's answer. An error fails the
// test and yields an empty string.
std::string hash_text(const Json& typed) {
  auto digest = typed_data_hash(typed);
  EXPECT_TRUE(digest.has_value()) << (digest ? "" : digest.error());
  return digest ? to_hex_0x(*digest) : std::string();
}

// Walks the standard's worked example stage by stage: encodeType lists Mail first and then the
// Person it references, followed by the type hash, domain separator, struct hash and final digest.
TEST(TypedData, TheMailExampleGivesTheStandardsValues) {
  const Json typed = mail();
  EXPECT_EQ(*encode_type(typed["types"], "Mail"),
            "Mail(Person from,Person to,string contents)Person(string name,address wallet)");
  EXPECT_EQ(to_hex(*type_hash(typed["types"], "Mail")),
            "a0cedeb2dc280ba39b857546d74f5549c3a1d7bdc2dd96bf881f76108e23dac2");
  EXPECT_EQ(to_hex(*domain_separator(typed)), "f2cee375fa42b42143804025fc449deafd50cc031ca257e0b194a650a912090f");
  EXPECT_EQ(to_hex(*hash_struct(typed["types"], "Mail", typed["message"])),
            "c52c0ee5d84264471806290a3f2c4cecfc5490626bf912d01f240d7a274b371e");
  // hash_text adds the 0x prefix, unlike the bare to_hex comparisons above.
  EXPECT_EQ(hash_text(typed), "0xbe609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");

  // signer_from_stored_key takes the bare 64-digit hex of the key.
  auto signer = signer_from_stored_key(kCowKey);
  ASSERT_TRUE(signer.has_value());
  // r, s and v as the standard lists them.
  EXPECT_EQ(*sign_typed_data(*signer, typed),
            "0x4355c47d63924e8a72e509b65029052eb6c299d53a04e167c5775fd466751c9d"
            "07299936d304c153f6443dfa05f40ff007d72911b6f72307f996231605b91562"
            "1c");
}

// Compares three documents with ethers, once for the digest and once for signatures under each of
// three keys.
TEST(TypedData, DigestsAndSignaturesAgreeWithTheOracle) {
  // The second key is the integer 1 written out as 64 hex digits.
  const std::string keys[] = {kCowKey, std::string(63, '0') + "1",
                              "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"};
  struct Row {
    const char* name;
    Json typed;
  } rows[] = {{"mail", mail()}, {"spending cap", spending_cap()}, {"everything", everything()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The oracle gets the same typed data unchanged, so both sides must accept the same spellings,
    // such as hex chain IDs and decimal-text integers.
    EXPECT_EQ(hash_text(row.typed), ask_keeping_order({{"op", "hashTypedData"}, {"typed", row.typed}}));
    for (const std::string& key : keys) {
      // The first eight digits tell which key failed without printing the whole key.
      SCOPED_TRACE(key.substr(0, 8));
      // Dereferenced without a check. A bad key would be undefined behaviour here rather than a
      // clean failure.
      auto signature = sign_typed_data(*signer_from_stored_key(key), row.typed);
      ASSERT_TRUE(signature.has_value()) << signature.error();
      EXPECT_EQ(*signature, ask_keeping_order({{"op", "signTypedData"}, {"key", key}, {"typed", row.typed}}));
    }
  }
}

// Each explicit domain type in these documents lists its members in the standard's order (name,
// version, chainId, verifyingContract, salt) and omits absent ones. The digest can only match if
// the derived type does the same from the domain's own keys.
TEST(TypedData, TheDomainTypeIsDerivedWhenTypesLeaveItOut) {
  // Taken by value, so erasing from types changes only this copy.
  for (Json typed : {mail(), spending_cap(), everything()}) {
    const std::string given = hash_text(typed);
    typed["types"].erase("EIP712Domain");
    EXPECT_EQ(hash_text(typed), given);
  }
}

TEST(TypedData, TheSpendingCapEncodesItsMembersInOrder) {
  // Built word by word: type hash, then requester, settler, maxSpendWei,
  // nonce, deadline as 32-byte words.
  const Json typed = spending_cap();
  // The type hash is keccak of the encodeType text. SpendingCap references no other struct, so the
  // text is just its own signature.
  std::string words = to_hex(keccak256(std::string_view(
      "SpendingCap(address requester,address settler,uint256 maxSpendWei,uint256 nonce,uint256 deadline)")));
  // An address fills the low 20 bytes of its word: 24 zero digits pad it to 64. The input's letter
  // case does not change the bytes, which are written here in lower case.
  words += std::string(24, '0') + "7e5f4552091a69125d5dfcb7b8c2659029395bdf";
  words += std::string(24, '0') + "fb6916095ca1df60bb79ce92ce3ea74c37c5d359";
  // 2^256 - 1 is 64 f digits, a full word with no padding.
  words += std::string(64, 'f');
  // 48 zero digits plus 16 significant digits make one 64-digit word.
  words += std::string(48, '0') + "1886caf223f1ff15";  // 1767323045123456789
  words += std::string(56, '0') + "695743b5";          // 1767326645
  // from_hex takes bare digits, which is why the words are built with to_hex and no prefix.
  EXPECT_EQ(to_hex(*hash_struct(typed["types"], "SpendingCap", typed["message"])),
            to_hex(keccak256(*from_hex(words))));
}

TEST(TypedData, IntegersReadAsJsonNumbersDecimalOrHexText) {
  Json typed = spending_cap();
  const std::string base = hash_text(typed);
  // Each spelling of the deadline should hash exactly like the base except the last row, which is
  // one more. The accepted spellings include upper-case 0X hex, decimal with leading zeros and a
  // whole-valued double.
  struct Row {
    Json deadline;
    bool same;
  } rows[] = {
      {1767326645, true},   {"1767326645", true}, {"0x695743b5", true}, {"0X695743B5", true},
      {"0001767326645", true}, {1767326645.0, true}, {1767326646, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.deadline.dump());
    // The same copy is overwritten each row. Only the deadline differs, so the hash equals base
    // exactly when the value reads as 1767326645.
    typed["message"]["deadline"] = row.deadline;
    EXPECT_EQ(hash_text(typed) == base, row.same);
  }
  // Negative values of intN in decimal and hexadecimal text are the same number.
  Json a = everything(), b = everything();
  // A minus sign before the 0x prefix is accepted, so "-0x5" reads as -5, just as "-5" does.
  a["message"]["small"] = "-5";
  b["message"]["small"] = "-0x5";
  EXPECT_EQ(hash_text(a), hash_text(b));
}

TEST(TypedData, FaultsAreErrorsThatNameThePlace) {
  // Error paths start at message and follow member names. Faults in the types name the type and
  // member instead, and top-level shape faults use fixed sentences. The unknown-domain-key row
  // erases the domain type first, because without it only the five standard domain names are
  // allowed.
  struct Row {
    const char* name;
    std::function<void(Json&)> change;
    std::string error;
  } rows[] = {
      {"primary type undefined", [](Json& t) { t["primaryType"] = "Letter"; },
       "primaryType: type 'Letter' is not defined in types"},
      {"member type unknown", [](Json& t) { t["types"]["Person"][1]["type"] = "wallet"; },
       "unknown type 'wallet' of member 'wallet' of 'Person'"},
      {"member missing", [](Json& t) { t["message"]["to"].erase("wallet"); },
       "message.to.wallet: missing value of type 'address'"},
      {"short address", [](Json& t) { t["message"]["to"]["wallet"] = "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBb"; },
       "message.to.wallet: address must be 40 hexadecimal digits"},
      {"string for a struct", [](Json& t) { t["message"]["from"] = "Cow"; },
       "message.from: expected an object for struct 'Person'"},
      {"number for a string", [](Json& t) { t["message"]["contents"] = 5; }, "message.contents: expected text"},
      {"message not an object", [](Json& t) { t["message"] = Json::array(); }, "typed data needs a message object"},
      {"no types", [](Json& t) { t.erase("types"); }, "typed data needs a types object"},
      {"bad member shape", [](Json& t) { t["types"]["Person"][0] = Json{{"name", "name"}}; },
       "every member of type 'Person' needs a text name and a text type"},
      {"unknown domain key", [](Json& t) { t["types"].erase("EIP712Domain"); t["domain"]["flavour"] = "x"; },
       "domain: member 'flavour' is not one of name, version, chainId, verifyingContract, salt (list the domain "
       "type in types to use it)"},
      {"chain id not a number", [](Json& t) { t["domain"]["chainId"] = "one"; },
       "domain.chainId: expected an integer, decimal text or 0x-prefixed hexadecimal text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy of the mail example for each row, so only that row's change is at fault.
    Json typed = mail();
    row.change(typed);
    auto digest = typed_data_hash(typed);
    // ASSERT_FALSE ends the test before error() could be read on a success.
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error(), row.error);
  }
}

// An empty error means the value must be accepted. Examples are "-0" for uint8, 127 as the int8
// maximum, a uint128 in hex behind 200 leading zeros, and the empty bytes "0x".
TEST(TypedData, ValuesOutsideTheirTypeAreRefused) {
  struct Row {
    const char* member;
    Json value;
    std::string error;
  } rows[] = {
      {"byte", 256, "message.byte: value out of range for type 'uint8'"},
      {"byte", -1, "message.byte: value out of range for type 'uint8'"},
      {"byte", "-0", ""},
      {"small", -129, "message.small: value out of range for type 'int8'"},
      {"small", 128, "message.small: value out of range for type 'int8'"},
      {"small", 127, ""},
      {"big", "57896044618658097711785492504343953926634992332820282019728792003956564819968",
       "message.big: value out of range for type 'int256'"},
      {"hexed", "0x100000000000000000000000000000000", "message.hexed: value out of range for type 'uint128'"},
      {"hexed", "0x" + std::string(200, '0') + "1", ""},
      {"hexed", "1" + std::string(90, '0'), "message.hexed: integer out of range"},
      {"hexed", 1e20, "message.hexed: expected an exact integer (write large values as decimal text)"},
      {"hexed", 1.5, "message.hexed: expected an exact integer (write large values as decimal text)"},
      {"hexed", "1.5", "message.hexed: expected an integer, decimal text or 0x-prefixed hexadecimal text"},
      {"hexed", "", "message.hexed: expected an integer, decimal text or 0x-prefixed hexadecimal text"},
      {"hexed", "0x", "message.hexed: expected an integer, decimal text or 0x-prefixed hexadecimal text"},
      {"hexed", " 1", "message.hexed: expected an integer, decimal text or 0x-prefixed hexadecimal text"},
      {"hexed", true, "message.hexed: expected an integer, decimal text or 0x-prefixed hexadecimal text"},
      {"flag", "true", "message.flag: expected true or false"},
      {"flag", 1, "message.flag: expected true or false"},
      {"one", "0x7f7f", "message.one: expected 1 bytes for type 'bytes1', got 2"},
      {"one", "0x", "message.one: expected 1 bytes for type 'bytes1', got 0"},
      {"data", "00ff", "message.data: expected 0x-prefixed hexadecimal text"},
      {"data", "0x0ff", "message.data: odd number of hexadecimal digits"},
      {"data", "0x", ""},
      {"grid", Json::parse("[[1], [2]]"), "message.grid: expected 3 elements for type 'uint16[][3]', got 2"},
      {"grid", Json::parse("[[1], [2], [65536]]"), "message.grid[2][0]: value out of range for type 'uint16'"},
      {"owners", Json::parse(R"(["0x7e5f4552091a69125d5dfcb7b8c2659029395bdf", 5])"),
       "message.owners[1]: expected address text"},
      {"items", Json::parse(R"([{"id": 1, "tags": ["0xdeadbeef"]}])"),
       "message.items[0].tags: expected 2 elements for type 'bytes4[2]', got 1"},
      {"tree", Json::parse(R"({"label": "x", "children": [{"label": "y"}]})"),
       "message.tree.children[0].weight: missing value of type 'int32'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.member) + " = " + row.value.dump());
    Json typed = everything();
    // Only one member of a fresh everything() is replaced and the rest stay valid, so any error
    // comes from that member. The grid row shows paths index into nested arrays, as in grid[2][0].
    typed["message"][row.member] = row.value;
    auto digest = typed_data_hash(typed);
    // Rows with no expected error must hash successfully. Any other row must fail with exactly its
    // text.
    if (row.error.empty()) {
      EXPECT_TRUE(digest.has_value()) << digest.error();
    } else {
      ASSERT_FALSE(digest.has_value());
      EXPECT_EQ(digest.error(), row.error);
    }
  }
}

// The checks are hand-built from the definition because the oracle cannot produce this value.
TEST(TypedData, RecursiveTypesHashEveryLevel) {
  // The standard allows a type to contain itself (ethers refuses it, so the
  // value is built here from its definition).
  Json types = Json::parse(R"({"Node": [{"name": "label", "type": "string"}, {"name": "children", "type": "Node[]"}]})");
  Json tree = Json::parse(R"({"label": "root", "children": [{"label": "leaf", "children": []}]})");
  // A self-referencing type appears once in encodeType and is not listed again as its own
  // dependency.
  EXPECT_EQ(*encode_type(types, "Node"), "Node(string label,Node[] children)");
  const Hash32 type = keccak256(std::string_view("Node(string label,Node[] children)"));
  // Builds hashStruct by hand. It joins the type hash, keccak of the label's bytes, and keccak of
  // the child struct hashes laid end to end. A node with no children therefore hashes an empty
  // byte string for its list.
  auto node = [&](std::string_view label, const std::vector<Hash32>& children) {
    std::vector<std::uint8_t> bytes(type.begin(), type.end());
    Hash32 l = keccak256(label);
    bytes.insert(bytes.end(), l.begin(), l.end());
    std::vector<std::uint8_t> list;
    for (const Hash32& child : children) list.insert(list.end(), child.begin(), child.end());
    Hash32 c = keccak256(list);
    bytes.insert(bytes.end(), c.begin(), c.end());
    return keccak256(bytes);
  };
  // The leaf's hash is computed first and becomes the root's only child entry, so both levels must
  // match.
  EXPECT_EQ(*hash_struct(types, "Node", tree), node("root", {node("leaf", {})}));
}

TEST(TypedData, MalformedTypeNamesAreRefused) {
  // Each name must be refused. The cases are a bare uint, a size that is not a multiple of 8, a
  // size above 256, a zero size, bytes sizes outside 1 to 32 or with a leading zero, a non-numeric
  // array length, a bracket with no base type, and an unmatched bracket.
  for (const char* type : {"uint", "uint7", "uint264", "int0", "bytes0", "bytes33", "bytes01", "uint256[x]", "[]",
                           "uint256]"}) {
    SCOPED_TRACE(type);
    Json typed = mail();
    // Member 2 of Mail is contents. Its value is still a string, so only the type name can cause
    // the refusal.
    typed["types"]["Mail"][2]["type"] = type;
    EXPECT_FALSE(typed_data_hash(typed).has_value());
  }
}

TEST(TypedData, LongChainsOfTypesAndManyValuesAgreeWithTheOracle) {
  // Each value of a struct type starts with its type hash, which covers
  // every type the chain reaches from there.
  const Json typed = velmora::testing::chained_typed_data(1200, 4000);
  // Makes sure the generated document is large, over 90,000 characters of JSON text, before
  // comparing it with the oracle.
  EXPECT_GT(util::json_text(typed).size(), 90'000u);
  EXPECT_EQ(hash_text(typed), ask_keeping_order({{"op", "hashTypedData"}, {"typed", typed}}));
}

TEST(TypedData, AChainOfFourteenThousandTypesHashes) {
  constexpr std::size_t kTypes = 14'000;
  // With a second argument of 0, the message's next array is empty, which the hand-built hash
  // below relies on.
  const Json typed = velmora::testing::chained_typed_data(kTypes, 0);
  std::set<std::string> rest;  // sorted by name, as encodeType lists them
  for (std::size_t i = 1; i < kTypes; ++i) {
    // Each Ti below the last refers to T(i+1)[]. The last, T13999, has no members and encodes as
    // T13999(). The set sorts as text, so T1 is followed by T10, T100, T1000, T10000, T10001
    // rather than T2.
    rest.insert("T" + std::to_string(i) + (i + 1 < kTypes ? "(T" + std::to_string(i + 1) + "[] next)" : "()"));
  }
  // The primary type comes first, ahead of the sorted rest.
  std::string text = "T0(T1[] next)";
  for (const std::string& type : rest) text += type;
  auto encoded = encode_type(typed["types"], "T0");
  ASSERT_TRUE(encoded.has_value()) << encoded.error();
  EXPECT_EQ(*encoded, text);

  // The message: the type hash, then the hash of the empty array.
  const Hash32 type = keccak256(std::string_view(text));
  std::vector<std::uint8_t> words(type.begin(), type.end());
  // The hash of an empty array is keccak of zero bytes.
  const Hash32 empty = keccak256(std::vector<std::uint8_t>());
  words.insert(words.end(), empty.begin(), empty.end());
  const Hash32 message = keccak256(words);
  EXPECT_EQ(*hash_struct(typed["types"], "T0", typed["message"]), message);
  // The final digest is keccak over 66 bytes: 0x19, 0x01, the 32-byte domain separator and the
  // 32-byte message hash.
  std::vector<std::uint8_t> preimage{0x19, 0x01};
  const Hash32 domain = *domain_separator(typed);
  preimage.insert(preimage.end(), domain.begin(), domain.end());
  preimage.insert(preimage.end(), message.begin(), message.end());
  EXPECT_EQ(hash_text(typed), to_hex_0x(keccak256(preimage)));

  // A break at the far end of the chain is found and named.
  Json broken = typed;
  // The undefined type sits at the last link, 13,999 references away from T0. It must still be
  // found, and the error names it as T13999.
  broken["types"]["T" + std::to_string(kTypes - 1)] = Json::array({Json{{"name", "x"}, {"type", "Missing"}}});
  auto digest = typed_data_hash(broken);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error(), "unknown type 'Missing' of member 'x' of 'T13999'");
}

TEST(TypedData, ValuesNestedAsDeepAsARecursiveTypeHash) {
  // A list of 100,000 levels, each one's `next` holding the level below.
  constexpr std::size_t kLevels = 100'000;
  const Json types = Json::parse(R"({"List": [{"name": "next", "type": "List[]"}]})");
  const Hash32 type = keccak256(std::string_view("List(List[] next)"));
  // Builds one level's hash: the type hash, then keccak of the concatenated hashes of the array's
  // elements. Here that is zero or one element.
  auto level = [&](const std::vector<std::uint8_t>& below) {
    std::vector<std::uint8_t> words(type.begin(), type.end());
    const Hash32 list = keccak256(below);
    words.insert(words.end(), list.begin(), list.end());
    return keccak256(words);
  };
  // The innermost level has an empty next, hashing like level({}).
  Json value = Json{{"next", Json::array()}};
  Hash32 expected = level({});
  for (std::size_t i = 1; i < kLevels; ++i) {
    Json outer = Json::object();
    outer["next"] = Json::array();
    // Moving rather than copying keeps each step from duplicating the growing tree, so building
    // all levels stays linear.
    outer["next"].push_back(std::move(value));
    value = std::move(outer);
    expected = level(std::vector<std::uint8_t>(expected.begin(), expected.end()));
  }
  // The test expects hash_struct to succeed through all 100,000 levels rather than stop at a depth
  // limit.
  auto digest = hash_struct(types, "List", value);
  ASSERT_TRUE(digest.has_value()) << digest.error();
  EXPECT_EQ(*digest, expected);

  // A fault at the bottom names every level above it.
  Json* bottom = &value;
  while (!(*bottom)["next"].empty()) bottom = &(*bottom)["next"][0];
  (*bottom)["next"] = "none";
  // The bottom level's next is now text instead of an array.
  digest = hash_struct(types, "List", value);
  ASSERT_FALSE(digest.has_value());
  std::string place;
  // The path has kLevels - 1 segments of next[0], the first without a leading dot, and then the
  // final .next.
  for (std::size_t i = 1; i < kLevels; ++i) place += (i == 1 ? "next[0]" : ".next[0]");
  EXPECT_EQ(digest.error(), place + ".next: expected an array for type 'List[]'");
}

}  // namespace
}  // namespace velmora::crypto
