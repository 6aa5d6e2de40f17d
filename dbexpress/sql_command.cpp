/*
 * Wraps a command behind an exported handle and keeps a declaration per parameter ordinal in
 * FParameters; SetParameterType must store one before SetCommandParameter, GetCommandParameter or
 * GetCommandParameterBytes can use that ordinal, and each of them returns DBXERR_PARAMNOTSET
 * otherwise. Values and reads are passed on to the command at the 1-based ordinal. Before an
 * execute, SetCommandOutputParameters uses the two output flags kept by SetParameterType to
 * re-declare outputs. The free functions at the end trim a statement and recognise a COMMIT or
 * ROLLBACK statement as the engine reads it.
 */
#include "dbexpress/sql_command.h"

#include <algorithm>

#include "rtl/bcd.h"
#include "rtl/text.h"

namespace dbx {

TVxSQLCommandWrapper::TVxSQLCommandWrapper(std::unique_ptr<TVxSQLCommand> command)
    : TVxSQLObject(otCommand, command->ideVer()), FCommand(std::move(command)) {}

TVxSQLCommandWrapper::~TVxSQLCommandWrapper() = default;

// The command is ended before the handle is marked closed, and it is marked closed even when
// ending fails; the end's result becomes the export code.
std::int32_t TVxSQLCommandWrapper::closeHandle() {
    const TDBXResult16 ended = FCommand->EndForClose();
    MarkClosed();
    return GetErrorCode(ended);
}

// The limit is the prepared parameter count capped at kMaxStatementParameters, or that cap alone
// when the count is negative; with a count of 3, ordinals 0 to 2 pass and 3 is refused.
TDBXResult16 TVxSQLCommandWrapper::CheckOrdinal(std::int32_t ordinal) {
    const std::int32_t count = FCommand->PreparedParameterCount();
    const std::int32_t limit = count >= 0 ? std::min(count, kMaxStatementParameters) : kMaxStatementParameters;
    if (ordinal >= 0 && ordinal < limit) return 0;
    return RefuseOrdinal(ordinal, count, limit);
}

TDBXResult16 TVxSQLCommandWrapper::RefuseOrdinal(std::int32_t ordinal, std::int32_t count, std::int32_t limit) {
    // Refused before anything grows by it.
    const std::u16string reason = count >= 0 ? u"the statement has " + rtl::IntToStr(count) + u" parameters"
                                             : u"a statement has at most " + rtl::IntToStr(limit) + u" parameters";
    FCommand->SetError(u"No parameter at ordinal " + rtl::IntToStr(ordinal) + u": " + reason);
    return static_cast<TDBXResult16>(DBXERR_PARAMNOTSET);
}

// The parameter at the 1-based ordinal is unbound only when a declaration exists for it.
TDBXResult16 TVxSQLCommandWrapper::RefuseValue(std::int32_t ordinal, TDBXResult16 code, std::u16string_view message) {
    FCommand->SetError(message);
    if (Declaration(ordinal)) FCommand->UnbindParameter(ordinal + 1);
    return code;
}

TDBXResult16 TVxSQLCommandWrapper::SetParameterType(std::int32_t ordinal, const TVxSQLParameter& declaration) {
    if (const TDBXResult16 rc = CheckOrdinal(ordinal); rc != 0) return rc;
    const auto index = static_cast<std::size_t>(ordinal);
    // The table grows only after CheckOrdinal, so its size stays within the limit.
    if (FParameters.size() <= index) FParameters.resize(index + 1);
    if (!FParameters[index]) FParameters[index] = std::make_unique<TVxSQLParameter>();
    const bool wasOutput = IsOutputDirection(FParameters[index]->ParamDirection);
    *FParameters[index] = declaration;
    // A declaration that turns an output into a non-output makes SetCommandOutputParameters
    // re-declare it as an input.
    if (wasOutput && !IsOutputDirection(declaration.ParamDirection)) FOutputsRedeclared = true;
    FOutputDeclarations = std::any_of(FParameters.begin(), FParameters.end(),
                                      [](const auto& p) { return p && IsOutputDirection(p->ParamDirection); });
    return 0;
}

const TVxSQLParameter* TVxSQLCommandWrapper::Declaration(std::int32_t ordinal) const noexcept {
    if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= FParameters.size()) return nullptr;
    return FParameters[static_cast<std::size_t>(ordinal)].get();
}

TDBXResult16 TVxSQLCommandWrapper::SetCommandParameter(std::int32_t ordinal, const TSetterValue& value,
                                                       std::int64_t size, bool sizeGiven) {
    const TVxSQLParameter* p = Declaration(ordinal);
    if (!p) return static_cast<TDBXResult16>(DBXERR_PARAMNOTSET);
    if (value.Length < 0) {
        return RefuseValue(ordinal, kResultFailure,
                           u"The length " + rtl::IntToStr(value.Length) + u" given for the value of parameter " +
                               rtl::IntToStr(ordinal) + u" is negative");
    }
    if (value.Length > 0 && !value.Data)
        return RefuseValue(ordinal, kResultFailure, u"No buffer for the value of parameter " + rtl::IntToStr(ordinal));
    if (value.Type == TSetterType::Bcd) {
        // Whatever type the parameter is declared with: a record without digits is a null, one with a digit above
        // 9 or more than 64 digits no number at all.
        const auto& bcd = *static_cast<const rtl::TBcd*>(value.Data);
        // A record without digits re-enters as a null value of the same parameter.
        if (bcd.Precision == 0) return SetCommandParameter(ordinal, TSetterValue::Null(), size, sizeGiven);
        if (!rtl::BcdIsValid(bcd)) {
            // An ordinal beyond the statement is refused before the BCD record is, so it gives
            // DBXERR_PARAMNOTSET.
            if (const TDBXResult16 rc = CheckOrdinal(ordinal); rc != 0) return rc;
            return RefuseValue(ordinal, kResultFailure, rtl::InvalidBcdMessage(bcd));
        }
    }
    const bool fits = size <= kMaxParameterValueSize;
    // The given size is used when it is positive or explicitly given, even as 0; otherwise the
    // declared size is used. For example, size 0 not given with a declared size of 20 gives 20. A
    // size above the maximum gives 0 and skips the path below.
    const auto length = fits ? static_cast<std::int32_t>(size > 0 || sizeGiven ? size : p->Size) : 0;
    TDBXResult16 rc = 0;
    // SetKnownInput returning true means it took the value and reported its result in rc; a
    // failure leaves the parameter unbound.
    if (fits && FCommand->SetKnownInput(ordinal + 1, *p, length, value, rc)) {
        if (rc != 0) FCommand->UnbindParameter(ordinal + 1);
        return rc;
    }
    // A declaration made before the statement was prepared may lie beyond its parameters.
    if (rc = CheckOrdinal(ordinal); rc != 0) return rc;
    // An oversized value is refused only after the ordinal check, so a bad ordinal reports that
    // first.
    if (!fits)
        return RefuseValue(ordinal, kResultFailure,
                           u"A value of " + rtl::IntToStr(size) + u" bytes is longer than a parameter can hold");
    rc = FCommand->setParameter(ordinal + 1, p->ChildPosition, static_cast<std::uint8_t>(p->ParamDirection),
                                p->DBXType, p->DBXSubType, static_cast<std::int32_t>(p->Precision), p->Scale, length,
                                value);
    if (rc != 0) FCommand->UnbindParameter(ordinal + 1);
    return rc;
}

TDBXResult16 TVxSQLCommandWrapper::SetCommandOutputParameters() {
    // An output of an execute before, declared as an input since without a value, is not read as an output again.
    if (FOutputsRedeclared) {
        FOutputsRedeclared = false;
        // DeclaredAsInput takes the 1-based ordinal, hence i + 1.
        for (std::size_t i = 0; i < FParameters.size(); ++i)
            if (FParameters[i] && !IsOutputDirection(FParameters[i]->ParamDirection))
                FCommand->DeclaredAsInput(static_cast<std::int32_t>(i + 1));
    }
    // Without declared outputs there is none to read.
    if (!FOutputDeclarations) return 0;
    // Outputs of an earlier execute are forgotten first; each declared output is then bound with a
    // null value, and the first failure stops the loop.
    FCommand->ForgetOutputs();
    for (std::size_t i = 0; i < FParameters.size(); ++i) {
        const TVxSQLParameter* p = FParameters[i].get();
        if (!p || !IsOutputDirection(p->ParamDirection)) continue;
        const TDBXResult16 rc = SetCommandParameter(static_cast<std::int32_t>(i), TSetterValue::Null(), 0);
        if (rc != 0) return rc;
    }
    return 0;
}

TDBXResult16 TVxSQLCommandWrapper::GetCommandParameter(std::int32_t ordinal, void* value, core::TDataType dataType,
                                                       bool& isNull, std::int64_t room) {
    const TVxSQLParameter* p = Declaration(ordinal);
    if (!p) return static_cast<TDBXResult16>(DBXERR_PARAMNOTSET);
    return FCommand->getParameter(ordinal + 1, p->ChildPosition, value, static_cast<std::int32_t>(p->Size), isNull,
                                  dataType, room);
}

TDBXResult16 TVxSQLCommandWrapper::GetCommandParameterBytes(std::int32_t ordinal, TBytePart& part, bool& isNull) {
    const TVxSQLParameter* p = Declaration(ordinal);
    if (!p) return static_cast<TDBXResult16>(DBXERR_PARAMNOTSET);
    return FCommand->getParameterBytes(ordinal + 1, static_cast<std::int32_t>(p->Size), part, isNull);
}

// Only space, tab, CR and LF are trimmed, from both ends.
std::u16string_view WithoutEngineBlanks(std::u16string_view sql) noexcept {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    std::size_t begin = 0, end = sql.size();
    while (begin < end && blank(sql[begin])) ++begin;
    while (end > begin && blank(sql[end - 1])) --end;
    return sql.substr(begin, end - begin);
}

// An all-blank text gives an empty view; any other text is returned untrimmed.
std::u16string_view StatementText(std::u16string_view sql) noexcept {
    return WithoutEngineBlanks(sql).empty() ? std::u16string_view() : sql;
}

namespace {

// The next word of a text as the engine reads it, past its blanks and comments: its letters, or the one character
// that is no letter; empty at the end.
std::u16string_view NextEngineWord(std::u16string_view sql, std::size_t& at) noexcept {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    for (;;) {
        while (at < sql.size() && blank(sql[at])) ++at;
        // A line comment runs to the line end, which the next pass skips as a blank.
        if (sql.substr(at, 2) == u"--") {
            at = sql.find_first_of(u"\r\n", at);
            if (at == std::u16string_view::npos) at = sql.size();
        } else if (sql.substr(at, 2) == u"/*") {
            const std::size_t end = sql.find(u"*/", at + 2);
            // Returning the rest as a non-empty word makes TransactionStatementKind give 0.
            if (end == std::u16string_view::npos) return sql.substr(at);  // unclosed: the engine refuses it
            at = end + 2;
        } else {
            break;
        }
    }
    const std::size_t begin = at;
    const auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    while (at < sql.size() && letter(sql[at])) ++at;
    // A character that is not an ASCII letter is a word of its own, so "COMMIT;" yields "COMMIT",
    // then ";".
    if (at == begin && at < sql.size()) ++at;
    return sql.substr(begin, at - begin);
}

bool SameLetters(std::u16string_view word, std::u16string_view upper) noexcept {
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((word[i] & ~u'\x20') != upper[i]) return false;
    return true;
}

}  // namespace

// Returns 1 for COMMIT, 2 for ROLLBACK and 0 for any other text. For "rollback work ; ;", the last
// ";" is dropped, and the words read are "rollback", "work", ";" and then an empty word, which
// gives 2.
int TransactionStatementKind(std::u16string_view sql) {
    // COMMIT or ROLLBACK, with WORK or not, between any blanks and comments of the engine's, and the semicolons the
    // engine allows after a statement: before it reads a text, it drops a last ";" behind spaces (only spaces: a tab
    // or a line end stops it, and a ";" inside a comment goes as well), and its grammar then takes one more.
    std::size_t end = sql.size();
    while (end > 0 && sql[end - 1] == u' ') --end;
    if (end > 0 && sql[end - 1] == u';') sql = sql.substr(0, end - 1);
    std::size_t at = 0;
    const std::u16string_view first = NextEngineWord(sql, at);
    const int kind = SameLetters(first, u"COMMIT") ? 1 : SameLetters(first, u"ROLLBACK") ? 2 : 0;
    if (kind == 0) return 0;
    std::u16string_view next = NextEngineWord(sql, at);
    if (SameLetters(next, u"WORK")) next = NextEngineWord(sql, at);
    // Only one more semicolon is taken: "commit;;" gives 1, but "commit;;;" leaves a second ";"
    // behind and gives 0.
    if (next == u";") next = NextEngineWord(sql, at);
    return next.empty() ? kind : 0;
}

}  // namespace dbx
