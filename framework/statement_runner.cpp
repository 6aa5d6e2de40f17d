/*
 * Runs a script's statements through a driver connection and prints what each gives.
 * StatementsFromScript splits the script and marks "META " lines as catalogue requests, and
 * CheckUtf8Input can refuse the whole run before any statement starts. runAll then calls run for
 * each statement in order. run prepares the command, lengthens procedure output texts from the
 * catalogue, executes it, and prints result rows (printReader) or rows affected, then output
 * parameters (printOutputs). run catches each failure and prints it to err under StatementCaption,
 * so runAll only counts failures.
 */
#include "framework/statement_runner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "framework/procedure_outputs.h"
#include "framework/result_table.h"
#include "framework/sql_script.h"
#include "rtl/text.h"

namespace framework {

namespace {

// Decides right alignment in the aligned table; the BCD types count as numbers as well.
bool IsNumericType(std::int32_t type) {
    switch (type) {
        case dbxInt8: case dbxUInt8: case dbxInt16: case dbxUInt16: case dbxInt32: case dbxUInt32: case dbxInt64:
        case dbxDouble: case dbxSingle: case dbxBcd: case dbxFmtBcd:
            return true;
        default:
            return false;
    }
}

// The message of a catalogue request that the driver does not answer (result 5): its metadata handle keeps
// none. The driver's request word is the text before the first blank.
std::string CatalogueRefusal(std::string_view request) {
    // With no blank, find gives npos and substr takes the whole request, so "GetTables" alone is
    // its own word; a request that begins with a blank gives an empty word.
    const std::string_view word = request.substr(0, request.find(' '));
    if (word.empty()) return "no request word at the start of the catalogue request \"" + std::string(request) + "\"";
    return "unknown or unsupported catalogue request word \"" + std::string(word) + "\"";
}

constexpr std::size_t kCaptionCharacters = 40;

// The text with each run of blanks and line breaks as one blank, without blanks around it.
std::string OneLine(std::string_view text) {
    // Blanks before the first word add nothing because out is still empty, and a run adds one
    // blank only once; e.g. "  SELECT\n\t1 " gives "SELECT 1".
    std::string out;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
        else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The words of a one-line text that fit the caption's characters; a first word longer than that is cut.
std::string FirstWords(const std::string& line) {
    std::size_t characters = 0, end = 0, lastBlank = std::string::npos;
    for (; end < line.size(); ++end) {
        // Continuation bytes are skipped, so the loop stops on the lead byte of the 41st character
        // and a character is never split.
        if ((static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) continue;
        if (characters == kCaptionCharacters) break;
        if (line[end] == ' ') lastBlank = end;
        ++characters;
    }
    // A line of at most 40 characters is returned whole, with no " ...".
    if (end == line.size()) return line;
    // When the cut would fall inside a word, it moves back to the last blank within the 40
    // characters; e.g. "SELECT NAME, CITY FROM CUSTOMER WHERE ID = 1" is cut after "WHERE".
    if (line[end] != ' ' && lastBlank != std::string::npos) end = lastBlank;
    return line.substr(0, end) + " ...";
}

// A value that goes to the engine as text.
bool IsTextParameter(const ParamValue& p) {
    // Null and output values send no text, so they are not checked; a memo blob is sent as text.
    return !p.IsNull && p.Direction != dbxParamOut &&
           (p.Type == dbxString || p.Type == dbxWideString || (p.Type == dbxBlob && p.SubType == dbxSubMemo));
}

// Output texts of a procedure call are declared as long as the procedure describes them.
std::vector<ParamValue> DeclaredParams(DbxConnection& connection, const Statement& statement) {
    // A copy, so the statement keeps the sizes it was given.
    std::vector<ParamValue> params = statement.Params;
    const bool outputText = std::any_of(params.begin(), params.end(), [](const ParamValue& p) {
        return p.Direction == dbxParamOut && (p.Type == dbxString || p.Type == dbxWideString);
    });
    // The catalogue is only queried when some output is a str or wstr.
    if (!outputText) return params;
    // Comments are removed first because CalledProcedure expects EXECUTE after blanks only. With
    // no procedure, or an empty description, the sizes stay as given.
    if (const auto procedure = CalledProcedure(WithoutComments(statement.Text)))
        DeclareDescribedLengths(params, ProcedureOutputTexts(connection, *procedure));
    return params;
}

}  // namespace

std::string MessageLines(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        // A lone carriage return becomes a line break, and one before a line feed is dropped:
        // "a\rb\r\nc" gives "a\nb\nc".
        if (message[i] != '\r') {
            out += message[i];
        } else if (i + 1 >= message.size() || message[i + 1] != '\n') {
            out += '\n';
        }
    }
    return out;
}

std::vector<Statement> StatementsFromScript(const std::string& script) {
    std::vector<Statement> out;
    for (std::string& text : SplitSqlScript(script)) {
        Statement s;
        // Only "META " or "meta " exactly; "Meta " stays SQL. The size check needs a request after
        // the blank.
        if (text.size() > 5 && (text.compare(0, 5, "META ") == 0 || text.compare(0, 5, "meta ") == 0)) {
            s.IsMetaData = true;
            text.erase(0, 5);
        }
        s.Text = std::move(text);
        out.push_back(std::move(s));
    }
    return out;
}

std::string StatementCaption(const Statement& statement, std::size_t number) {
    const std::string line =
        OneLine(statement.IsMetaData ? "META " + statement.Text : WithoutComments(statement.Text));
    // A text that is not UTF-8 is named with U+FFFD in place of its wrong bytes.
    return "statement " + std::to_string(number) + " \"" + rtl::Utf16ToUtf8(rtl::Utf8ToUtf16(FirstWords(line))) +
           "\"";
}

std::string Utf8Fault(std::string_view text) {
    const std::size_t at = rtl::InvalidUtf8At(text);
    if (at == std::string_view::npos) return {};
    // 96 bytes hold the fixed words, two hex digits and the widest size_t offset.
    char fault[96];
    std::snprintf(fault, sizeof fault, "not UTF-8: byte %02X at offset %zu starts no character",
                  static_cast<unsigned>(static_cast<unsigned char>(text[at])), at);
    return fault;
}

void CheckUtf8Input(const std::vector<Statement>& statements) {
    // Statements are numbered from 1 as in run; parameters by their zero-based index k.
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const Statement& s = statements[i];
        if (const std::string fault = Utf8Fault(s.Text); !fault.empty())
            throw std::invalid_argument(StatementCaption(s, i + 1) + ": " + fault);
        for (std::size_t k = 0; k < s.Params.size(); ++k) {
            if (!IsTextParameter(s.Params[k])) continue;
            if (const std::string fault = Utf8Fault(s.Params[k].Text); !fault.empty())
                throw std::invalid_argument(StatementCaption(s, i + 1) + ": " +
                                            ParameterCaption(static_cast<int>(k), s.Params[k]) + ": " + fault);
        }
    }
}

StatementRunner::StatementRunner(DbxConnection& connection, std::ostream& out, std::ostream& err, RunOptions options)
    : connection_(connection), out_(out), err_(err), options_(options) {}

void StatementRunner::printReader(DbxReader& reader) {
    ResultTable table;
    // Every row is read before anything is printed, because column widths depend on all rows;
    // reader.text gives nullopt for a null.
    for (const ColumnInfo& c : reader.columns()) {
        table.Headers.push_back(c.Name);
        table.RightAligned.push_back(IsNumericType(c.Type));
    }
    try {
        while (reader.next()) {
            decltype(table.Rows)::value_type row;
            for (std::size_t i = 0; i < reader.columns().size(); ++i) row.push_back(reader.text(static_cast<int>(i)));
            table.Rows.push_back(std::move(row));
        }
    } catch (...) {
        // What was read before the failure is printed, as isql prints it, and out before the failure's message.
        out_ << (options_.Csv ? FormatCsv(table) : FormatAligned(table));
        out_.flush();
        throw;
    }
    // CSV gets no row count, and run prints no "Rows affected" line in CSV mode, so the output
    // stays plain CSV.
    if (options_.Csv) {
        out_ << FormatCsv(table);
    } else {
        out_ << FormatAligned(table);
        out_ << "(" << table.Rows.size() << (table.Rows.size() == 1 ? " row)\n" : " rows)\n");
    }
}

void StatementRunner::printOutputs(DbxCommand& command, const std::vector<ParamValue>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const ParamValue& p = params[i];
        if (p.Direction != dbxParamOut) continue;
        // The ordinal and the printed number are the index among all parameters, not among outputs
        // only.
        const auto ordinal = static_cast<int>(i);
        std::optional<std::string> value;
        try {
            value = command.outputText(ordinal, p);
        } catch (const DbxError& e) {
            // The parameter's caption is added, and run prints the error under the statement's
            // caption.
            throw Captioned(e, ParameterCaption(ordinal, p));
        }
        out_ << "Output parameter " << i << ": " << (value ? *value : "<null>") << "\n";
    }
}

bool StatementRunner::run(const Statement& statement, std::size_t number) {
    try {
        auto command = connection_.createCommand(statement.IsMetaData ? u"Dbx.MetaData" : u"Dbx.SQL");
        command->prepare(statement.Text);
        // Parameters are declared after prepare and set only when there are any.
        const std::vector<ParamValue> params = DeclaredParams(connection_, statement);
        if (!params.empty()) command->setParams(params);
        auto reader = command->execute();
        if (reader) {
            printReader(*reader);
        } else if (!statement.IsMetaData) {
            const std::int64_t rows = command->rowsAffected();
            if (!options_.Csv) out_ << "Rows affected: " << rows << "\n";
        }
        printOutputs(*command, params);
        return true;
    } catch (const DbxError& e) {
        std::string message = e.message();
        // The driver gives no message for an unknown catalogue request, so the request's first
        // word is named instead.
        if (message.empty() && statement.IsMetaData && e.code() == DBX_NOT_SUPPORTED)
            message = CatalogueRefusal(statement.Text);
        err_ << "Error " << e.code() << ": " << StatementCaption(statement, number)
             << (message.empty() ? "" : ": " + MessageLines(message)) << "\n";
    } catch (const std::exception& e) {
        // Other exceptions, such as an invalid_argument from parameter text, carry no code.
        err_ << "Error: " << StatementCaption(statement, number) << ": " << MessageLines(e.what()) << "\n";
    }
    return false;
}

int StatementRunner::runAll(const std::vector<Statement>& statements) {
    int failed = 0;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        // The engine runs in this process, and a statement may end it: what the ones before printed is out first.
        out_.flush();
        err_.flush();
        // With StopOnError, statements after the first failure are not run and not counted as
        // failed.
        if (!run(statements[i], i + 1)) {
            ++failed;
            if (options_.StopOnError) break;
        }
    }
    return failed;
}

}  // namespace framework
