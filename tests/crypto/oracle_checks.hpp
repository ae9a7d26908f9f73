#pragma once
// For the tests that compare with the oracle: the keys they sign with, a
// signer from a key that must be good, and the oracle's answer to a request,
// a missing answer failing the test.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "crypto/signer.hpp"
#include "oracle.hpp"

namespace velmora::testing {

// The smallest key, a well-known one, and the largest (the group order less one).
inline const std::string kKeys[] = {
    std::string(63, '0') + "1",
    "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318",
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
};

inline crypto::Signer signer_of(const std::string& hex) {
  auto signer = crypto::signer_from_stored_key(hex);
  EXPECT_TRUE(signer.has_value()) << hex;
  return *signer;
}

inline nlohmann::json ask(const nlohmann::json& request) {
  auto answer = Oracle::shared().ask(request);
  EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
  return answer ? *answer : nlohmann::json();
}

}  // namespace velmora::testing
