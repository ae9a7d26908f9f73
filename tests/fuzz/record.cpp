// The record reader on the gateway's answers and the chat service's: a JSON
// text read as one of the records (by member name or as an array of members),
// then checked. The selector picks the record. A record that reads is
// written and read again to the same value.

#include <tuple>

#include "fuzz_input.hpp"
#include "gateway/credit_info.hpp"
#include "gateway/disputes.hpp"
#include "gateway/jobs.hpp"
#include "gateway/models.hpp"
#include "gateway/network.hpp"
#include "gateway/nodes.hpp"
#include "gateway/operator.hpp"
#include "gateway/record.hpp"
#include "gateway/sessions.hpp"
#include "gateway/sign_in.hpp"
#include "gateway/spending_cap.hpp"
#include "gateway/usage.hpp"
#include "util/json.hpp"
#include "wallet/account.hpp"

using namespace velmora;
using namespace velmora::gateway;

namespace {

using Records = std::tuple<CreditInfo, ModelList, NodeList, NetworkStatus, TreasuryInfo, NetworkStats, Economics,
                           OperatorOverview, SessionStatusResponse, CreditBalance, RecentJobsList, JobsListResponse,
                           Job, DisputeView, StandardCaseView, NonceResponse, WalletVerifyResponse,
                           SpendingCapSessionResponse, UsageSummary, FaucetResult>;

template <class R>
void read_as(const util::Json& value) {
  auto record = read_record<R>(value);
  if (!record) return;
  if constexpr (CheckedRecord<R>) (void)read_checked<R>(value);
  auto again = decode_record<R>(write_record(*record));
  fuzz::require(again.has_value() && *again == *record);
}

template <std::size_t... I>
void read_by_index(std::size_t index, const util::Json& value, std::index_sequence<I...>) {
  ((index == I ? read_as<std::tuple_element_t<I, Records>>(value) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  constexpr std::size_t kRecords = std::tuple_size_v<Records>;
  unsigned road = in.select(kRecords + 3);
  auto value = util::parse_json(in.rest());
  if (!value) return 0;
  if (road < kRecords) {
    read_by_index(road, *value, std::make_index_sequence<kRecords>());
  } else if (road == kRecords) {
    (void)read_operator_overview(*value);
  } else if (road == kRecords + 1) {
    (void)read_session_status(*value);
  } else {
    (void)wallet::read_poll_answer(*value);
  }
  return 0;
}
