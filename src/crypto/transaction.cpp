#include "crypto/transaction.hpp"

#include "crypto/hex.hpp"
#include "crypto/keccak.hpp"
#include "crypto/rlp.hpp"

namespace velmora::crypto {
namespace {

constexpr std::uint8_t kEip1559Type = 0x02;

// Room for every field but the call data at their largest (four 256-bit
// integers, two 64-bit ones, the address, r, s, v and the list headers), so
// that one buffer holds first the signed digest's input and then the
// transaction without growing.
constexpr std::size_t kFixedRoom = 320;

void add_to(rlp::Encoder& encoder, const std::optional<Address>& to) {
  if (to) {
    encoder.add_bytes(*to);
  } else {
    encoder.add_bytes({});
  }
}

void add_signature(rlp::Encoder& encoder, const U256& v, const Signature& signature) {
  encoder.add_uint(v);
  // r and s are integers here, so their leading zero bytes go.
  const ByteView r(signature.r), s(signature.s);
  const auto first_non_zero = [](ByteView bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] == 0) ++i;
    return bytes.subspan(i);
  };
  encoder.add_bytes(first_non_zero(r));
  encoder.add_bytes(first_non_zero(s));
}

// The transaction into `buffer` (cleared first): without a signature, the
// input of the signed digest; with one, the raw transaction.
void encode(const TransactionRequest& request, const Signature* signature, std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  const auto* eip1559 = std::get_if<Eip1559Fees>(&request.fees);
  if (eip1559 != nullptr) buffer.push_back(kEip1559Type);
  rlp::Encoder encoder(std::move(buffer));
  auto list = encoder.begin_list();
  if (eip1559 != nullptr) {
    encoder.add_uint(request.chain_id);
    encoder.add_uint(request.nonce);
    encoder.add_uint(eip1559->max_priority_fee_per_gas);
    encoder.add_uint(eip1559->max_fee_per_gas);
  } else {
    encoder.add_uint(request.nonce);
    encoder.add_uint(std::get<LegacyGasPrice>(request.fees).gas_price);
  }
  encoder.add_uint(request.gas_limit);
  add_to(encoder, request.to);
  encoder.add_uint(request.value);
  encoder.add_bytes(request.data);
  if (eip1559 != nullptr) {
    encoder.end_list(encoder.begin_list());  // the access list, empty
    if (signature != nullptr) add_signature(encoder, signature->v - 27, *signature);
  } else if (signature != nullptr) {
    add_signature(encoder, U256(request.chain_id) * 2 + 35 + (signature->v - 27), *signature);
  } else {
    // EIP-155: the chain id and two empty integers stand where v, r, s go.
    encoder.add_uint(request.chain_id);
    encoder.add_uint(std::uint64_t{0});
    encoder.add_uint(std::uint64_t{0});
  }
  encoder.end_list(list);
  buffer = encoder.take();
}

}  // namespace

std::string SignedTransaction::hash_text() const { return to_hex_0x(hash); }

Hash32 signing_hash(const TransactionRequest& request) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(kFixedRoom + request.data.size());
  encode(request, nullptr, buffer);
  return keccak256(buffer);
}

std::expected<SignedTransaction, std::string> sign_transaction(const TransactionRequest& request, const Signer& signer) {
  if (request.chain_id == 0) return std::unexpected(std::string("chain id must not be 0"));
  SignedTransaction out;
  out.raw.reserve(kFixedRoom + request.data.size());
  encode(request, nullptr, out.raw);
  auto signature = signer.sign_digest(keccak256(out.raw));
  if (!signature) return std::unexpected(std::move(signature.error()));
  encode(request, &*signature, out.raw);
  out.hash = keccak256(out.raw);
  return out;
}

}  // namespace velmora::crypto
