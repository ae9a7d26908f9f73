/*
 * Fetches the requester's credit status with GET /v1/sessions and decodes it; read_session_status
 * is the fetch-free decode-and-check step that get_session_status applies to the answer's JSON
 * body.
 */
#include "gateway/sessions.hpp"

namespace velmora::gateway {

std::expected<SessionStatusResponse, GatewayError> read_session_status(const util::Json& value) {
  return read_checked<SessionStatusResponse>(value);
}

std::expected<SessionStatusResponse, GatewayError> get_session_status(const GatewayClient& client,
                                                                      const GatewayAuth& auth) {
  auto answer = client.send_json(HttpMethod::Get, "/v1/sessions", auth, std::nullopt, true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_session_status(answer->first);
}

}  // namespace velmora::gateway
