#pragma once
// Opening a credit session: a signed spending cap posted to the gateway, and
// the gateway's account of the session it opened.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "gateway/record.hpp"
#include "util/json.hpp"

namespace velmora::gateway {

struct SpendingCapSessionResponse {
  /// Carried through unread: a false `ok` is still a well-formed answer.
  bool ok{};
  std::string requester;
  std::string settler;
  std::string nonce;
  std::string max_spend_wei;
  std::string deadline;

  static constexpr std::string_view kRecordName = "SpendingCapSessionResponse";
  template <class V>
  void members(V& v) {
    v("ok", ok);
    v("requester", requester);
    v("settler", settler);
    v("nonce", nonce);
    v("maxSpendWei", max_spend_wei);
    v("deadline", deadline);
  }
  std::optional<GatewayError> check() const {
    return Checks()
        .non_empty(requester, "requester")
        .wei_decimal(nonce, "nonce")
        .wei_decimal(max_spend_wei, "max_spend_wei")
        .wei_decimal(deadline, "deadline")
        .result();
  }
  /// The reply text of the commands that open a session: the six members in
  /// declaration order.
  std::string serialize() const;
  bool operator==(const SpendingCapSessionResponse&) const = default;
};

/// The caller's cap payload as one JSON value: the text is trimmed of
/// White_Space and must hold exactly one value of any kind, nested at most
/// `util::kMaxJsonDepth` levels. Otherwise invalid_request "cap payload must
/// be valid JSON: {e}", {e} naming the fault with its line and column (bytes,
/// from 1) but never quoting the text.
std::expected<util::Json, GatewayError> parse_cap_payload(std::string_view payload);

/// POST /v1/sessions with the payload, re-written with every object's members
/// in key order, under `auth` as given; sent once only, since a signed cap
/// must not open two sessions. Nothing is sent for a payload that does not
/// parse. An answer that gives a member twice is refused.
std::expected<SpendingCapSessionResponse, GatewayError> create_spending_cap_session(const GatewayClient& client,
                                                                                   const GatewayAuth& auth,
                                                                                   std::string_view cap_payload);

}  // namespace velmora::gateway
