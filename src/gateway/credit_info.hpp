#pragma once
// The chain the gateway settles on and the contracts it uses.

#include <cstdint>
#include <optional>
#include <string>

#include "gateway/record.hpp"

namespace velmora::gateway {

struct CreditInfo {
  std::uint64_t chain_id{};
  /// The addresses stay as received; their users check them.
  std::string credit_account;
  std::string token;
  std::string settler;
  std::optional<std::string> standard_arbitration;

  static constexpr std::string_view kRecordName = "CreditInfo";
  template <class V>
  void members(V& v) {
    v("chainId", chain_id);
    v("creditAccount", credit_account);
    v("token", token);
    v("settler", settler);
    v("standardArbitration", standard_arbitration);
  }
  std::optional<GatewayError> check() const {
    return Checks().non_empty(credit_account, "creditAccount").non_empty(token, "token").non_empty(settler, "settler")
        .result();
  }
  bool operator==(const CreditInfo&) const = default;
};

}  // namespace velmora::gateway
