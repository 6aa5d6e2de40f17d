#pragma once
// The output texts of a procedure call as the engine describes them, so that output parameters are declared as
// long as their values may be: the driver's exports describe no parameters of a prepared statement, the
// procedure's entries in the catalogue do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/dbx_session.h"

namespace framework {

// A procedure as the catalogue names it: an unquoted name in capitals, a quoted one as it stands.
struct ProcedureName {
    std::optional<std::string> Package;
    std::string Name;
};

// The procedure that "EXECUTE PROCEDURE [package.]name ..." calls; nullopt for any other statement.
std::optional<ProcedureName> CalledProcedure(std::string_view sql);

// A CHAR or VARCHAR output: its characters, the bytes it takes in the connection's character set and the most
// bytes of UTF-8 those bytes give.
struct DescribedText {
    std::int64_t Characters = 0;
    std::int64_t Bytes = 0;
    std::int64_t Utf8Bytes = 0;
    bool Octets = false;  // of character set OCTETS: bytes
};

// The procedure's outputs in order, each a text or nullopt for another type; empty when the catalogue does not
// say (no such procedure, or a server without what the query asks).
std::vector<std::optional<DescribedText>> ProcedureOutputTexts(DbxConnection& connection, const ProcedureName& name);

// Gives each output text parameter (the n-th output parameter stands for the n-th output) a length that every value
// of its output fits, in the unit its getter counts: bytes of UTF-8 for str, UTF-16 units for wstr. One of an OCTETS
// output is read as the bytes it is, as long as the output.
void DeclareDescribedLengths(std::vector<ParamValue>& params,
                             const std::vector<std::optional<DescribedText>>& outputs);

}  // namespace framework
