/*
 * Tests the chain side: choosing and parsing the RPC endpoint, reading addresses, hashes and hex
 * quantities, and sorting node answers into results and failures. Most tests walk a table of cases
 * through one function and compare the result, or the error's text, kind and fields.
 * read_rpc_answer turns an HTTP status and body into either the JSON result or an RpcFailure.
 * broadcast_may_have_landed then judges from that failure whether a broadcast may still have gone
 * through, and the last broadcast test drives the two together.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/chain_commands.hpp"
#include "onchain/endpoint.hpp"
#include "onchain/transactions.hpp"

namespace velmora::onchain {
namespace {

TEST(ChainEndpoint, OverrideOrThePublicEndpointOfTheChain) {
  struct Case {
    std::optional<std::string_view> override_url;
    std::uint64_t chain;
    const char* url;  // null: the "no known public RPC" error
  };
  // The override is trimmed of surrounding whitespace, including the ideographic space U+3000. An
  // override that is empty after trimming falls back to the chain's public endpoint. A non-empty
  // override is not checked as a URL here: "not a url" comes back as given, and it wins even for
  // chain 5, which has no public endpoint.
  const Case cases[] = {
      {std::nullopt, 42161, "https://arbitrum-one.rpc.velmora.ai/rpc"},
      {std::nullopt, 421614, "https://arbitrum-sepolia.rpc.velmora.ai/rpc"},
      {"  http://127.0.0.1:8545 \u3000", 42161, "http://127.0.0.1:8545"},
      {" \t\n", 421614, "https://arbitrum-sepolia.rpc.velmora.ai/rpc"},
      {"", 42161, "https://arbitrum-one.rpc.velmora.ai/rpc"},
      {"not a url", 5, "not a url"},
      {std::nullopt, 5, nullptr},
      {"  ", 1, nullptr},
  };
  for (const auto& c : cases) {
    auto url = default_rpc_url(c.override_url, c.chain);
    if (c.url == nullptr) {
      ASSERT_FALSE(url);
      // The message names the chain in decimal, e.g. chain 5 gives "gateway reports chain 5, ...",
      // and the error is classed as InternalError.
      EXPECT_EQ(url.error().message(),
                "gateway reports chain " + std::to_string(c.chain) + ", which has no known public RPC — set VELMORA_RPC_URL");
      EXPECT_EQ(url.error().kind(), GatewayErrorKind::InternalError);
    } else {
      ASSERT_TRUE(url) << c.chain;
      EXPECT_EQ(*url, c.url);
    }
  }
}

// setenv changes the whole test process, so each read_rpc_override call must see the current
// value, not a cached one. A value that is not valid UTF-8 reads as absent, just like an unset
// variable.
TEST(ChainEndpoint, OverrideIsReadOnEveryUseAndMustBeUtf8) {
  ::setenv("VELMORA_RPC_URL", "http://127.0.0.1:1", 1);
  EXPECT_EQ(read_rpc_override(), "http://127.0.0.1:1");
  ::setenv("VELMORA_RPC_URL", "http://127.0.0.1:2", 1);
  EXPECT_EQ(read_rpc_override(), "http://127.0.0.1:2");
  ::setenv("VELMORA_RPC_URL", "http://\xff\xfe/", 1);
  EXPECT_EQ(read_rpc_override(), std::nullopt);
  ::unsetenv("VELMORA_RPC_URL");
  EXPECT_EQ(read_rpc_override(), std::nullopt);
}

TEST(ChainEndpoint, LocalEndpointsArePolledQuickly) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"http://localhost:8545", true},        {"http://LOCALHOST:8545", true},
      {"http://127.0.0.1:8545", true},        {"http://0x7f.0.0.1:8545", true},
      {"http://[::1]:8545", false},           {"http://192.168.1.10:8545", false},
      {"https://localhost.example/rpc", false}, {"https://arbitrum-one.rpc.velmora.ai/rpc", false},
      {"ws://localhost:8545", true},  // parses; the first request finds the scheme unusable
  };
  for (const auto& c : cases) {
    auto provider = build_rpc_transport(c.url);
    ASSERT_TRUE(provider) << c.url;
    EXPECT_EQ(provider->local(), c.local) << c.url;
    EXPECT_EQ(provider->poll_interval(), c.local ? kLocalPollInterval : kRemotePollInterval) << c.url;
  }
  // Rejected here: a missing scheme, empty text, a scheme with no host, and a space inside the
  // host. Each error starts with the quoted URL and "is invalid: "; the parser's reason that
  // follows is left unchecked.
  for (const char* bad : {"127.0.0.1:8545", "", "http://", "http://exa mple.com"}) {
    auto provider = build_rpc_transport(bad);
    ASSERT_FALSE(provider) << bad;
    EXPECT_TRUE(provider.error().message().starts_with("configured rpc url '" + std::string(bad) + "' is invalid: "))
        << provider.error().message();
  }
}

// An address is exactly 40 hex digits of either case, with an optional 0x or 0X prefix and no
// surrounding whitespace. The second argument names the field in the error text, as "settler"
// shows.
TEST(ChainEndpoint, CreditAddresses) {
  const std::string digits(40, 'a');
  for (const std::string& good : {"0x" + digits, "0X" + digits, digits, "0x" + std::string(40, 'F')}) {
    EXPECT_TRUE(parse_credit_address(good, "token")) << good;
  }
  for (const std::string& bad : {"0x" + digits.substr(1), "0x" + digits + "a", " 0x" + digits, std::string("0x"),
                                 "0x" + digits.substr(1) + "g"}) {
    auto parsed = parse_credit_address(bad, "settler");
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(), "settler from gateway credit info is not a valid address");
  }
}

TEST(ChainEndpoint, DisplayNames) {
  EXPECT_EQ(chain_display_name(42161), "Arbitrum One");
  EXPECT_EQ(chain_display_name(421614), "Arbitrum Sepolia");
  // A chain without a known name falls back to "chain " plus its decimal id.
  EXPECT_EQ(chain_display_name(7), "chain 7");
}

// parse_quantity wants a JSON string of "0x" and 1 to 64 hex digits, read into a U256, so 64 f's
// give the all-ones value and 65 digits fail. Numbers, null, a bare "0x" and unprefixed text all
// fail. parse_quantity_u64 also fails on values above 2^64−1. quantity_text writes 255 as "0xff"
// and 0 as "0x0".
TEST(ChainRpc, QuantitiesAndData) {
  EXPECT_EQ(parse_quantity(util::Json("0x0")).value(), 0);
  EXPECT_EQ(parse_quantity(util::Json("0x1a")).value(), 26);
  EXPECT_EQ(parse_quantity(util::Json("0x" + std::string(64, 'f'))).value(), ~crypto::U256(0));
  for (const util::Json& bad : {util::Json("0x"), util::Json("1a"), util::Json("0x" + std::string(65, '1')),
                                util::Json("0xg"), util::Json(26), util::Json(nullptr)}) {
    EXPECT_FALSE(parse_quantity(bad)) << bad.dump();
  }
  EXPECT_FALSE(parse_quantity_u64(util::Json("0x10000000000000000")));
  EXPECT_EQ(quantity_text(0), "0x0");
  EXPECT_EQ(quantity_text(255), "0xff");
  // parse_data, unlike parse_quantity, needs whole bytes: "0x" is empty data, and an odd digit
  // count such as "0x0" fails.
  EXPECT_EQ(parse_data(util::Json("0x")).value(), std::vector<std::uint8_t>{});
  EXPECT_EQ(parse_data(util::Json("0x00ff")).value(), (std::vector<std::uint8_t>{0, 255}));
  EXPECT_FALSE(parse_data(util::Json("0x0")));
}

// A string status decides the outcome: "0x1" succeeds and "0x0" fails, even with a root present.
// With the status missing or null, a root counts as success. With neither, the receipt counts as
// failed.
TEST(ChainRpc, ReceiptOutcomes) {
  using util::Json;
  EXPECT_EQ(receipt_outcome(Json::parse(R"({"status":"0x1"})")), ReceiptOutcome::Success);
  EXPECT_EQ(receipt_outcome(Json::parse(R"({"status":"0x0","root":"0x01"})")), ReceiptOutcome::Failed);
  EXPECT_EQ(receipt_outcome(Json::parse(R"({"root":"0x)" + std::string(64, '1') + R"("})")), ReceiptOutcome::Success);
  EXPECT_EQ(receipt_outcome(Json::parse(R"({"status":null,"root":"0x01"})")), ReceiptOutcome::Success);
  EXPECT_EQ(receipt_outcome(Json::parse(R"({})")), ReceiptOutcome::Failed);
}

// A body carrying a JSON-RPC error object is a refusal only under a 2xx status; the same body
// under 199, 300, 429 or 502 gets refused=false, with the same description. A non-integer code
// prints "unknown" and leaves code empty. A non-string message prints "no message" and leaves
// node_message empty. An error that is a bare string is quoted and is no refusal. Outside 2xx, a
// body that is not an error object becomes "HTTP error N with body: ...". Inside 2xx, a body with
// neither result nor error object is a deserialization error.
TEST(ChainRpc, AnswersAndWhetherTheNodeRefused) {
  const std::string error_object = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"nonce too low"}})";
  const std::string described = "server returned an error response: error code -32000: nonce too low";
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string description;  // empty: the result
    bool refused = false;
    std::string node_message;
    std::optional<std::int64_t> code;
  };
  const Case cases[] = {
      {200, R"({"jsonrpc":"2.0","id":1,"result":"0x1"})", ""},
      {200, error_object, described, true, "nonce too low", -32000},
      {299, error_object, described, true, "nonce too low", -32000},
      {204, R"({"error":{"code":3,"message":"execution reverted","data":"0x08"}})",
       R"(server returned an error response: error code 3: execution reverted, data: "0x08")", true,
       "execution reverted", 3},
      {200, R"({"error":{"message":7}})", "server returned an error response: error code unknown: no message", true,
       ""},
      {200, R"({"error":{"code":"-32602","message":"bad"}})", "server returned an error response: error code unknown: bad",
       true, "bad"},
      // Outside 2xx the node may have acted whatever the body says.
      {199, error_object, described, false, "nonce too low", -32000},
      {300, error_object, described, false, "nonce too low", -32000},
      {429, error_object, described, false, "nonce too low", -32000},
      {502, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"upstream request timed out"}})",
       "server returned an error response: error code -32603: upstream request timed out", false,
       "upstream request timed out", -32603},
      {502, "bad gateway", "HTTP error 502 with body: bad gateway"},
      {307, "", "HTTP error 307 with body: "},
      {500, R"({"busy":true})", R"(HTTP error 500 with body: {"busy":true})"},
      {200, R"({"error":"busy"})", R"(server returned an error response: "busy")"},
      {200, R"({"busy":true})", "deserialization error: the answer is not a JSON-RPC response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto answer = read_rpc_answer(c.status, c.body);
    // An empty description marks the one success row, whose result must be "0x1".
    if (c.description.empty()) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, util::Json("0x1"));
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().description, c.description);
    EXPECT_EQ(answer.error().refused, c.refused);
    EXPECT_EQ(answer.error().node_message, c.node_message);
    EXPECT_EQ(answer.error().code, c.code);
  }
  // Text that is not JSON at all fails as a deserialization error, with the parser's own wording
  // after the prefix, and never as a refusal.
  auto not_json = read_rpc_answer(200, "<html>");
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().description.starts_with("deserialization error: ")) << not_json.error().description;
  EXPECT_FALSE(not_json.error().refused);
}

// The second value of each pair tells whether the hash must be kept. It is false only for a 2xx
// answer whose message, not data, carries a refusal's words, or whose code is one of the parse,
// request, method or params codes in the table. Timeouts, unknown or partial wording, a missing
// message, "already known" and "nonce too low" all keep the hash.
TEST(ChainBroadcast, OnlyAPlainRefusalDropsTheHash) {
  // The error objects of broadcast answers, as they come in a 200.
  const std::pair<std::string, bool> answers[] = {
      // Fronts that passed the transaction on and gave up waiting on the node,
      // or lost it on the way: each may have let it through.
      {R"({"code":-32603,"message":"read ETIMEDOUT"})", true},
      {R"({"code":-32000,"message":"504 Gateway Time-out"})", true},
      {R"({"code":-32000,"message":"RPCTimeout"})", true},
      {R"({"code":-32603,"message":"Internal error","data":"upstream request timed out after 10000ms"})", true},
      {R"({"code":-32000,"message":"socket hang up"})", true},
      {R"({"code":-32603,"message":"request timed out"})", true},
      {R"({"code":-32000,"message":"context deadline exceeded"})", true},
      {R"({"code":-32603,"message":"Internal error"})", true},
      {R"({"code":-32000,"message":"node is syncing"})", true},
      // A refusal's words found only in `data` are no refusal.
      {R"({"code":-32603,"message":"Internal error","data":"insufficient funds for gas * price + value"})", true},
      {R"({"message":"busy"})", true},
      {R"({"code":-32000})", true},
      // The node holds the transaction, or its nonce is taken (ours, mined).
      {R"({"code":-32000,"message":"already known"})", true},
      {R"({"code":-32000,"message":"AlreadyKnown"})", true},
      {R"({"code":-32010,"message":"Transaction with the same hash was already imported."})", true},
      {R"({"code":-32000,"message":"nonce too low: next nonce 5, tx nonce 4"})", true},
      {R"({"code":-32000,"message":"OldNonce, Current nonce: 5, nonce of rejected tx: 4"})", true},
      // Never seen, or only parts of a refusal's words.
      {R"({"code":-32000,"message":"the relay lost its way"})", true},
      {R"({"code":-32000,"message":"max initcode size exceeded"})", true},
      {R"({"code":-32000,"message":"txpool is full"})", true},
      {R"({"code":-32000,"message":"insufficientfunds"})", true},
      {R"({"code":-32000,"message":"insufficient balance"})", true},
      {R"({"code":-32000,"message":"invalid transaction"})", true},
      {R"({"code":-32000,"message":"nonce too"})", true},
      {R"({"code":-32000,"message":"gas limit exceeded"})", true},
      {R"({"code":-32000,"message":"fee too"})", true},
      // A call the node never read.
      {R"({"code":-32700,"message":"Parse error"})", false},
      {R"({"code":-32600,"message":"Invalid Request"})", false},
      {R"({"code":-32601,"message":"the method eth_sendRawTransaction does not exist/is not available"})", false},
      {R"({"code":-32602,"message":"unknown transaction type"})", false},
      {R"({"code":-32602})", false},
      // The refusals nodes give, each in its own spellings.
      {R"({"code":-32000,"message":"insufficient funds for gas * price + value"})", false},
      {R"({"code":-32010,"message":"InsufficientFunds, Account balance: 0, cumulative cost: 21000"})", false},
      {R"({"code":-32000,"message":"INSUFFICIENT_FUNDS"})", false},
      {R"({"code":-32000,"message":"transaction underpriced: tip needed 1, tip permitted 0"})", false},
      {R"({"code":-32000,"message":"replacement transaction underpriced"})", false},
      {R"({"code":-32000,"message":"fee too low"})", false},
      {R"({"code":-32000,"message":"max fee per gas less than block base fee: address 0x12ab, maxFeePerGas: 1, baseFee: 7"})",
       false},
      {R"json({"code":-32000,"message":"tx fee (1.50 ether) exceeds the configured cap (1.00 ether)"})json", false},
      {R"({"code":-32000,"message":"max priority fee per gas higher than max fee per gas"})", false},
      {R"({"code":-32000,"message":"intrinsic gas too low: gas 21000, minimum needed 53000"})", false},
      {R"({"code":-32000,"message":"IntrinsicGas"})", false},
      {R"({"code":-32000,"message":"exceeds block gas limit"})", false},
      {R"({"code":-32000,"message":"intrinsic gas too high -- tx.gas_limit > env.cfg.tx_gas_limit_cap"})", false},
      {R"({"code":-32010,"message":"gas limit reached"})", false},
      {R"({"code":-32000,"message":"invalid sender"})", false},
      {R"({"code":-32010,"message":"failed to recover sender"})", false},
      {R"({"code":-32000,"message":"invalid transaction v, r, s values"})", false},
      {R"({"code":-32000,"message":"Invalid signature"})", false},
      {R"({"code":-32010,"message":"InvalidTxSignature: Signature is invalid."})", false},
      {R"({"code":-32000,"message":"invalid chain id for signer"})", false},
      {R"({"code":-32010,"message":"InvalidTxChainId: Expected 421614, got 1."})", false},
      {R"({"code":-32000,"message":"nonce too high"})", false},
      {R"({"code":-32010,"message":"NonceTooHigh: Nonce exceeds max nonce"})", false},
      {R"({"code":-32010,"message":"nonce too far in future"})", false},
      {R"({"code":-32000,"message":"oversized data: transaction size 131073, limit 131072"})", false},
      {R"({"code":-32010,"message":"transaction too large"})", false},
      {R"({"code":3,"message":"execution reverted: locked","data":"0x08c379a0"})", false},
  };
  for (const auto& [error, landed] : answers) {
    // Each error object is wrapped in a JSON-RPC envelope so that read_rpc_answer parses it as a
    // node's error.
    const std::string body = R"({"jsonrpc":"2.0","id":1,"error":)" + error + "}";
    auto refused = read_rpc_answer(200, body);
    ASSERT_FALSE(refused) << error;
    EXPECT_EQ(broadcast_may_have_landed(refused.error()), landed) << error;
    // Outside 2xx the answer may be a front's, whatever it says.
    auto outside = read_rpc_answer(502, body);
    ASSERT_FALSE(outside) << error;
    EXPECT_TRUE(broadcast_may_have_landed(outside.error())) << error;
  }
  // A failure built from a bare transport description, with no node answer behind it, also counts
  // as possibly landed.
  EXPECT_TRUE(broadcast_may_have_landed(RpcFailure{"error sending request: connection reset"}));
}

// parse_tx_hash, unlike parse_credit_address, trims surrounding whitespace. It then wants exactly
// 64 hex digits after an optional 0x or 0X, so a doubled "0x0x" prefix fails on the stray 'x'.
TEST(ChainCommands, TransactionHashes) {
  const std::string digits(64, 'A');
  for (const std::string& good : {"0x" + digits, "0X" + digits, digits, " \t0xab" + std::string(62, '0') + "\n"}) {
    EXPECT_TRUE(commands::parse_tx_hash(good)) << good;
  }
  for (const std::string& bad : {"0x" + digits.substr(1), "0x" + digits + "0", std::string("0x"), std::string(""),
                                 "0x" + digits.substr(1) + "z", "0x0x" + digits.substr(2)}) {
    EXPECT_FALSE(commands::parse_tx_hash(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmora::onchain
