// The ways out of a store and back in for programs that are not KVX: a
// SQLite database of one table, and JSON Lines (one JSON object a line).
#pragma once

#include <string>
#include <string_view>

#include "CommandArgs.h"

// kvx export STORE --sqlite DB [--table NAME] [--replace]
// kvx export STORE --jsonl [--text] [-o FILE]
int RunExport(const TArgs& A);
// kvx import STORE --sqlite DB [--table NAME] [--key COL] [--value COL]
// kvx import STORE --jsonl [FILE]
int RunImport(const TArgs& A);

namespace Base64 {
std::string Encode(std::string_view Bytes);
// False when Text is not base64 of the standard alphabet with its padding.
bool Decode(std::string_view Text, std::string& Bytes);
}  // namespace Base64
