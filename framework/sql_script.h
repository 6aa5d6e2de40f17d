#pragma once
// Splits an SQL script into statements the way isql does: ";" ends a statement outside quotes and
// comments, and "SET TERM x ;" changes the terminator (for procedure bodies).

#include <string>
#include <string_view>
#include <vector>

namespace framework {

// The statements of the script, trimmed, without their terminators; empty statements are dropped.
std::vector<std::string> SplitSqlScript(std::string_view script);

}  // namespace framework
