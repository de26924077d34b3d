#pragma once
// Reader of the plugin's execution result document (UTF-8 or UTF-16).
#include <optional>
#include <string>
#include <string_view>

#include "qr_context_evaluator/update/execution_document.h"

// Reads and parses the file; nullopt with *err = the operating-system error
// when it cannot be opened or read.
std::optional<ExecutionDocument> read_execution_document(const std::string& path, std::string* err);

// Parses the bytes as UTF-8; if the very first reader event is an error, they
// are read again as UTF-16 text. A later reader error prints "Error: {error}"
// on standard output; what was read before it is returned.
ExecutionDocument parse_execution_document(std::string_view bytes);
