#include "framework/statement_runner.h"

#include <cctype>

#include "framework/result_table.h"
#include "framework/sql_script.h"

namespace framework {

namespace {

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
    const std::string_view word = request.substr(0, request.find(' '));
    if (word.empty()) return "no request word at the start of the catalogue request \"" + std::string(request) + "\"";
    return "unknown or unsupported catalogue request word \"" + std::string(word) + "\"";
}

}  // namespace

std::string MessageLines(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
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
        if (text.size() > 5 && (text.compare(0, 5, "META ") == 0 || text.compare(0, 5, "meta ") == 0)) {
            s.IsMetaData = true;
            text.erase(0, 5);
        }
        s.Text = std::move(text);
        out.push_back(std::move(s));
    }
    return out;
}

StatementRunner::StatementRunner(DbxConnection& connection, std::ostream& out, std::ostream& err, RunOptions options)
    : connection_(connection), out_(out), err_(err), options_(options) {}

void StatementRunner::printReader(DbxReader& reader) {
    ResultTable table;
    for (const ColumnInfo& c : reader.columns()) {
        table.Headers.push_back(c.Name);
        table.RightAligned.push_back(IsNumericType(c.Type));
    }
    while (reader.next()) {
        auto& row = table.Rows.emplace_back();
        for (std::size_t i = 0; i < reader.columns().size(); ++i) row.push_back(reader.text(static_cast<int>(i)));
    }
    if (options_.Csv) {
        out_ << FormatCsv(table);
    } else {
        out_ << FormatAligned(table);
        out_ << "(" << table.Rows.size() << (table.Rows.size() == 1 ? " row)\n" : " rows)\n");
    }
}

bool StatementRunner::run(const Statement& statement) {
    try {
        auto command = connection_.createCommand(statement.IsMetaData ? u"Dbx.MetaData" : u"Dbx.SQL");
        command->prepare(statement.Text);
        if (!statement.Params.empty()) command->setParams(statement.Params);
        auto reader = command->execute();
        if (reader) {
            printReader(*reader);
        } else if (!statement.IsMetaData) {
            const std::int64_t rows = command->rowsAffected();
            if (!options_.Csv) out_ << "Rows affected: " << rows << "\n";
        }
        for (std::size_t i = 0; i < statement.Params.size(); ++i) {
            const ParamValue& p = statement.Params[i];
            if (p.Direction != dbxParamOut) continue;
            const auto value = command->outputText(static_cast<int>(i), p);
            out_ << "Output parameter " << i << ": " << (value ? *value : "<null>") << "\n";
        }
        return true;
    } catch (const DbxError& e) {
        std::string message = e.message();
        if (message.empty() && statement.IsMetaData && e.code() == DBX_NOT_SUPPORTED)
            message = CatalogueRefusal(statement.Text);
        err_ << "Error " << e.code() << (message.empty() ? "" : ": " + MessageLines(message)) << "\n";
    } catch (const std::exception& e) {
        err_ << "Error: " << MessageLines(e.what()) << "\n";
    }
    return false;
}

int StatementRunner::runAll(const std::vector<Statement>& statements) {
    int failed = 0;
    for (const Statement& s : statements) {
        if (!run(s)) {
            ++failed;
            if (options_.StopOnError) break;
        }
    }
    return failed;
}

}  // namespace framework
