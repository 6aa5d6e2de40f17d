#pragma once
// Splits an SQL script into statements the way isql does: ";" ends a statement outside quotes, Q-literals and
// comments, and "SET TERM x ;" changes the terminator (for procedure bodies).

#include <string>
#include <string_view>
#include <vector>

namespace framework {

// The statements of the script, trimmed, without their terminators; empty statements are dropped. A statement
// keeps the comments inside it and after it, as isql sends them; the comments before it are left out.
std::vector<std::string> SplitSqlScript(std::string_view script);

// The statement with each comment as one blank; its quoted texts and names as they are.
std::string WithoutComments(std::string_view statement);

}  // namespace framework
