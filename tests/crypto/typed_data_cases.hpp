#pragma once
// Large typed data for the EIP-712 tests and bench: struct types chained
// T0 → T1 → … → T{n-1}, each one's single member an array of the next
// (so a value may stop at any level with an empty array), and a message of
// T0 holding `values` instances of T1.

#include <cstddef>
#include <string>

#include "util/json.hpp"

namespace velmora::testing {

inline util::Json chained_typed_data(std::size_t types, std::size_t values) {
  util::Json typed = util::Json::object();
  util::Json& defined = typed["types"] = util::Json::object();
  defined["EIP712Domain"] = util::Json::array({util::Json{{"name", "name"}, {"type", "string"}}});
  for (std::size_t i = 0; i < types; ++i) {
    util::Json members = util::Json::array();
    if (i + 1 < types) members.push_back(util::Json{{"name", "next"}, {"type", "T" + std::to_string(i + 1) + "[]"}});
    defined["T" + std::to_string(i)] = std::move(members);
  }
  typed["primaryType"] = "T0";
  typed["domain"] = util::Json{{"name", "chain"}};
  util::Json items = util::Json::array();
  for (std::size_t i = 0; i < values; ++i) items.push_back(util::Json{{"next", util::Json::array()}});
  typed["message"] = util::Json{{"next", std::move(items)}};
  return typed;
}

}  // namespace velmora::testing
