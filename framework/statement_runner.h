#pragma once
// Runs statements and catalogue requests through a driver connection and prints what they give: result
// rows as a table or CSV, rows affected, output parameters, and result codes with kept messages.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/dbx_session.h"

namespace framework {

struct Statement {
    bool IsMetaData = false;  // a catalogue request ("GetTables %") instead of SQL
    std::string Text;
    std::vector<ParamValue> Params;
};

struct RunOptions {
    bool Csv = false;
    bool StopOnError = false;
};

// A driver message as printable lines: the driver separates the lines of a message with carriage
// returns, which a terminal would print over each other.
std::string MessageLines(std::string_view message);

// A script's statements: "META <request>" lines become catalogue requests, the rest SQL.
std::vector<Statement> StatementsFromScript(const std::string& script);

class StatementRunner {
public:
    StatementRunner(DbxConnection& connection, std::ostream& out, std::ostream& err, RunOptions options);

    // Runs one statement; false when it failed (the failure is printed to err).
    bool run(const Statement& statement);
    // Runs them in order; the number that failed.
    int runAll(const std::vector<Statement>& statements);

private:
    void printReader(DbxReader& reader);

    DbxConnection& connection_;
    std::ostream& out_;
    std::ostream& err_;
    RunOptions options_;
};

}  // namespace framework
