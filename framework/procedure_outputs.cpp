#include "framework/procedure_outputs.h"

#include <algorithm>
#include <cctype>

namespace framework {

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void SkipBlanks(std::string_view s, std::size_t& at) {
    while (at < s.size() && IsBlank(s[at])) ++at;
}

// The keyword at s[at] in any case, followed by a blank; at moves past both.
bool SkipKeyword(std::string_view s, std::size_t& at, std::string_view word) {
    if (s.size() - at <= word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
    if (!IsBlank(s[at + word.size()])) return false;
    at += word.size();
    SkipBlanks(s, at);
    return true;
}

// A quoted identifier as it stands (doubled quotes inside), an unquoted one in capitals.
std::optional<std::string> ReadIdentifier(std::string_view s, std::size_t& at) {
    std::string name;
    if (at < s.size() && s[at] == '"') {
        for (++at; at < s.size(); ++at) {
            if (s[at] != '"') {
                name += s[at];
            } else if (at + 1 < s.size() && s[at + 1] == '"') {
                name += '"';
                ++at;
            } else {
                ++at;
                return name.empty() ? std::nullopt : std::optional(name);
            }
        }
        return std::nullopt;
    }
    const auto isNameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    if (at >= s.size() || !std::isalpha(static_cast<unsigned char>(s[at]))) return std::nullopt;
    for (; at < s.size() && isNameChar(s[at]); ++at)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(s[at])));
    return name;
}

constexpr std::int32_t kCharType = 14, kVarcharType = 37;
constexpr std::int64_t kNone = 0, kOctets = 1, kUnicodeFss = 3, kUtf8 = 4;

// The bytes of UTF-8 that one byte of a connection's character set gives at most: a UTF-8 or UNICODE_FSS text is
// handed on as the UTF-8 it is (a UNICODE_FSS pair of surrogates, six bytes, as four), a NONE or OCTETS one as its
// bytes; in any other set a character of one byte is in the basic plane (three bytes of UTF-8), and one of more
// bytes takes at most four.
std::int64_t Utf8PerByte(std::int64_t connectionCharset) {
    switch (connectionCharset) {
        case kNone: case kOctets: case kUnicodeFss: case kUtf8: return 1;
        default: return 3;
    }
}

std::int64_t IntegerOf(const std::optional<std::string>& text) {
    return text ? std::stoll(*text) : 0;
}

}  // namespace

std::optional<ProcedureName> CalledProcedure(std::string_view sql) {
    std::size_t at = 0;
    SkipBlanks(sql, at);
    if (!SkipKeyword(sql, at, "EXECUTE") || !SkipKeyword(sql, at, "PROCEDURE")) return std::nullopt;
    ProcedureName name;
    std::optional<std::string> first = ReadIdentifier(sql, at);
    if (!first) return std::nullopt;
    if (at < sql.size() && sql[at] == '.') {
        ++at;
        std::optional<std::string> second = ReadIdentifier(sql, at);
        if (!second) return std::nullopt;
        name.Package = std::move(first);
        name.Name = std::move(*second);
    } else {
        name.Name = std::move(*first);
    }
    if (at < sql.size() && !IsBlank(sql[at]) && sql[at] != '(' && sql[at] != '?') return std::nullopt;
    return name;
}

std::vector<std::optional<DescribedText>> ProcedureOutputTexts(DbxConnection& connection, const ProcedureName& name) {
    // The engine describes a text output in the connection's character set: its characters times that set's
    // longest character, or the column's own bytes where the connection's set (NONE) does not convert.
    static const std::string kQuery =
        "SELECT F.RDB$FIELD_TYPE, COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH), F.RDB$FIELD_LENGTH, "
        "C.RDB$BYTES_PER_CHARACTER, C.RDB$CHARACTER_SET_ID, F.RDB$CHARACTER_SET_ID "
        "FROM RDB$PROCEDURE_PARAMETERS P JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = P.RDB$FIELD_SOURCE "
        "CROSS JOIN MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID "
        "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION AND P.RDB$PROCEDURE_NAME = ? "
        "AND P.RDB$PACKAGE_NAME IS NOT DISTINCT FROM ? AND P.RDB$PARAMETER_TYPE = 1 "
        "ORDER BY P.RDB$PARAMETER_NUMBER";
    std::vector<std::optional<DescribedText>> outputs;
    try {
        auto command = connection.createCommand();
        command->prepare(kQuery);
        ParamValue procedure, package;
        procedure.Type = package.Type = dbxWideString;
        procedure.Text = name.Name;
        package.IsNull = !name.Package;
        package.Text = name.Package.value_or("");
        command->setParams({procedure, package});
        auto reader = command->execute();
        if (!reader) return {};
        while (reader->next()) {
            const std::int64_t type = IntegerOf(reader->text(0));
            if (type != kCharType && type != kVarcharType) {
                outputs.emplace_back();
                continue;
            }
            DescribedText text;
            text.Characters = IntegerOf(reader->text(1));
            const std::int64_t perCharacter = std::max<std::int64_t>(IntegerOf(reader->text(3)), 1);
            text.Bytes = std::max(IntegerOf(reader->text(2)), text.Characters * perCharacter);
            text.Utf8Bytes = text.Bytes * Utf8PerByte(IntegerOf(reader->text(4)));
            text.Octets = IntegerOf(reader->text(5)) == kOctets;
            outputs.push_back(text);
        }
    } catch (const std::exception&) {
        return {};  // not described: the outputs keep the default length
    }
    return outputs;
}

void DeclareDescribedLengths(std::vector<ParamValue>& params,
                             const std::vector<std::optional<DescribedText>>& outputs) {
    std::size_t output = 0;
    for (ParamValue& p : params) {
        if (p.Direction != dbxParamOut) continue;
        const std::size_t n = output++;
        if (n >= outputs.size() || !outputs[n]) continue;
        if (outputs[n]->Octets && (p.Type == dbxString || p.Type == dbxWideString)) {
            p.Octets = true;
            p.Size = outputs[n]->Bytes;
            continue;
        }
        if (p.Type == dbxString) p.Size = outputs[n]->Utf8Bytes;
        // A character takes at most two UTF-16 units, and a unit at least one byte.
        if (p.Type == dbxWideString) p.Size = std::min(2 * outputs[n]->Characters, outputs[n]->Bytes);
    }
}

}  // namespace framework
