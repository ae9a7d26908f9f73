#pragma once
// The chain commands: where the user's funds live and how a sent transaction
// ended. The chain and its contracts always come from the default gateway.

#include <optional>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "crypto/bytes.hpp"

namespace velmora::commands {

CommandTable chain_commands();

/// A transaction hash as the interface sends it: trimmed, an optional
/// "0x"/"0X", then exactly 64 hexadecimal digits.
std::optional<crypto::Hash32> parse_tx_hash(std::string_view text);

}  // namespace velmora::commands
