#pragma once
// Table helpers for record tests: edits of a good answer and the outcome each
// edited answer must come to; reads through a client and their credentials.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/auth.hpp"
#include "gateway/client.hpp"
#include "gateway/record.hpp"
#include "util/json.hpp"
#include "util/secret.hpp"

namespace velmora::gateway::test_edits {

/// One edit of a good answer: the member at `pointer` set to the JSON `value`, or removed.
struct Edit {
  std::string pointer;
  std::optional<std::string> value;
};

inline util::Json edited(std::string_view base, const std::vector<Edit>& edits) {
  auto json = util::Json::parse(base);
  for (const auto& e : edits) {
    util::Json::json_pointer at(e.pointer);
    if (e.value) {
      json[at] = util::Json::parse(*e.value);
    } else {
      json.at(at.parent_pointer()).erase(at.back());
    }
  }
  return json;
}

/// A row of a record table: edits of the good answer and the read's outcome,
/// "" when it reads and passes its checks.
struct Variant {
  const char* name;
  std::vector<Edit> edits;
  std::string message;
};

template <CheckedRecord R>
void expect_variants(std::string_view base, const std::vector<Variant>& variants) {
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    auto read = read_checked<R>(edited(base, v.edits));
    if (v.message.empty()) {
      EXPECT_TRUE(read) << read.error().message();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), GatewayError::unexpected_shape(v.message));
    }
  }
}

inline const std::string kShape = "unexpected response shape: ";

/// A read on a client, as the written form of what it read.
using Read = std::function<std::expected<util::Json, GatewayError>(const GatewayClient&)>;

template <class R>
std::expected<util::Json, GatewayError> written(std::expected<R, GatewayError> read) {
  if (!read) return std::unexpected(read.error());
  return write_value(*read);
}

/// A session cookie or a bearer token for a read.
inline GatewayAuth cookie(std::string_view token) { return GatewayAuth::cookie(util::Secret(token)); }
inline GatewayAuth bearer(std::string_view token) { return GatewayAuth::bearer(util::Secret(token)); }

}  // namespace velmora::gateway::test_edits
