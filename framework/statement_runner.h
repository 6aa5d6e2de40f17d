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

// How messages name a statement: its number among those of the run (the first is 1) and its first words, blanks
// and line breaks each as one blank: statement 2 "SELECT NAME, CITY FROM CUSTOMER WHERE ...".
std::string StatementCaption(const Statement& statement, std::size_t number);

// Why a text is not UTF-8 ("not UTF-8: byte E9 at offset 3 starts no character"); empty when it is.
std::string Utf8Fault(std::string_view text);

// Refuses, with std::invalid_argument naming the statement and the parameter, the first statement text or text
// parameter value that is not UTF-8: the host reads UTF-8, and nothing of the run is to start with such input.
void CheckUtf8Input(const std::vector<Statement>& statements);

class StatementRunner {
public:
    StatementRunner(DbxConnection& connection, std::ostream& out, std::ostream& err, RunOptions options);

    // Runs one statement, the run's number-th; false when it failed (the failure is printed to err).
    bool run(const Statement& statement, std::size_t number);
    // Runs them in order; the number that failed.
    int runAll(const std::vector<Statement>& statements);

private:
    void printReader(DbxReader& reader);
    void printOutputs(DbxCommand& command, const std::vector<ParamValue>& params);

    DbxConnection& connection_;
    std::ostream& out_;
    std::ostream& err_;
    RunOptions options_;
};

}  // namespace framework
