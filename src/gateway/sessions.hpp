#pragma once
// The state of a requester's spending-cap credit, for the credential sent:
// the current session if any, the deposited balance, the debits not yet
// settled and the headroom. Never cached: every read is a fresh answer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/auth.hpp"
#include "gateway/client.hpp"
#include "gateway/error.hpp"
#include "gateway/record.hpp"

namespace velmora::gateway {

/// The current spending-cap session. Every member is a whole number in decimal
/// text; the amounts' messages name them in snake_case, nonce and deadline by key.
struct CreditSessionInfo {
  std::string nonce;
  std::string max_spend_wei;
  std::string deadline;
  std::string spent_against_wei;
  std::string cap_remaining_wei;

  static constexpr std::string_view kRecordName = "CreditSessionInfo";
  template <class V>
  void members(V& v) {
    v("nonce", nonce);
    v("maxSpendWei", max_spend_wei);
    v("deadline", deadline);
    v("spentAgainstWei", spent_against_wei);
    v("capRemainingWei", cap_remaining_wei);
  }
  std::optional<GatewayError> check() const {
    return Checks()
        .wei_decimal(nonce, "nonce")
        .wei_decimal(max_spend_wei, "max_spend_wei")
        .wei_decimal(deadline, "deadline")
        .wei_decimal(spent_against_wei, "spent_against_wei")
        .wei_decimal(cap_remaining_wei, "cap_remaining_wei")
        .result();
  }
  bool operator==(const CreditSessionInfo&) const = default;
};

/// The deposited credit.
struct CreditBalance {
  std::string balance_wei;

  static constexpr std::string_view kRecordName = "CreditBalance";
  template <class V>
  void members(V& v) {
    v("balanceWei", balance_wei);
  }
  std::optional<GatewayError> check() const { return Checks().wei_decimal(balance_wei, "balance_wei").result(); }
  bool operator==(const CreditBalance&) const = default;
};

/// The debits not yet settled.
struct PendingDebits {
  std::uint64_t count{};
  std::string total_wei;

  static constexpr std::string_view kRecordName = "PendingDebits";
  template <class V>
  void members(V& v) {
    v("count", count);
    v("totalWei", total_wei);
  }
  std::optional<GatewayError> check() const { return Checks().wei_decimal(total_wei, "total_wei").result(); }
  bool operator==(const PendingDebits&) const = default;
};

struct SessionStatusResponse {
  std::string requester;
  std::string settler;
  std::optional<CreditSessionInfo> session;  // none: no current session
  CreditBalance credit;
  PendingDebits pending_debits;
  std::optional<std::string> headroom_wei;

  static constexpr std::string_view kRecordName = "SessionStatusResponse";
  template <class V>
  void members(V& v) {
    v("requester", requester);
    v("settler", settler);
    v("session", session);
    v("credit", credit);
    v("pendingDebits", pending_debits);
    v("headroomWei", headroom_wei);
  }
  /// Not in member order: the parties, then the required amounts, then the
  /// optional session and headroom.
  std::optional<GatewayError> check() const {
    return Checks()
        .non_empty(requester, "requester")
        .non_empty(settler, "settler")
        .record(credit)
        .record(pending_debits)
        .record(session)
        .wei_decimal(headroom_wei, "headroomWei")
        .result();
  }
  bool operator==(const SessionStatusResponse&) const = default;
};

/// Decodes and checks an answer of GET /v1/sessions; never fetches.
std::expected<SessionStatusResponse, GatewayError> read_session_status(const util::Json& value);

/// GET /v1/sessions with `auth`, retry on, past the response cache, then
/// `read_session_status` of the answer.
std::expected<SessionStatusResponse, GatewayError> get_session_status(const GatewayClient& client,
                                                                      const GatewayAuth& auth);

}  // namespace velmora::gateway
