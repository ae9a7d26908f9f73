#pragma once
// The node commands: the node settings file and the checks of the local
// Ollama server. Like every `node_` and `ollama_` command they reject with a
// plain message string, never the command error record; the two Ollama
// commands never reject once their argument is read, reporting Ollama's
// failures inside their replies.

#include "commands/dispatcher.hpp"

namespace velmora::commands {

/// `node_config_get`, `node_config_save` (sync: on the event-loop thread),
/// `ollama_preflight`, `ollama_models` (async).
CommandTable node_commands();

}  // namespace velmora::commands
