#pragma once
// Columns and procedure parameters declared in each way that decides whether they take NULL (their own NOT NULL,
// their domain's, a domain's NOT NULL dropped, system domains, TYPE OF), and what the engine does when given NULL
// for each: the truth that a catalogue's nullable column is checked against.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_database.h"

namespace kes::test {

struct NullabilityCase {
    std::string What;
    std::string Type;  // the declaration after the name
    bool InTables;     // TYPE OF is for parameters only
};

inline const std::vector<NullabilityCase>& NullabilityCases() {
    static const std::vector<NullabilityCase> cases = {
        {"plain", "integer", true},
        {"column NOT NULL", "integer not null", true},
        {"domain NOT NULL", "D_NN", true},
        {"domain NOT NULL dropped", "D_DROPPED", true},
        {"domain NOT NULL dropped, column NOT NULL", "D_DROPPED not null", true},
        {"domain without NOT NULL, column NOT NULL", "D_NULL not null", true},
        {"system domain", "RDB$RELATION_ID", true},
        {"system domain NOT NULL", "RDB$SYSTEM_FLAG", true},
        {"TYPE OF a domain NOT NULL", "type of D_NN", false},
        {"TYPE OF COLUMN of a column NOT NULL", "type of column NT_1.V", false},
    };
    return cases;
}

// Per case i: table NT_i (V), procedures NPI_i (X) with the input and NPO_i returning R, which it sets to NULL.
inline std::vector<std::string> NullabilitySchema() {
    std::vector<std::string> ddl = {"create domain D_NN integer not null",
                                    "create domain D_DROPPED integer not null",
                                    "alter domain D_DROPPED drop not null",
                                    "create domain D_NULL integer"};
    const auto& cases = NullabilityCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].InTables) ddl.push_back("create table NT_" + std::to_string(i) + " (V " + cases[i].Type + ")");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        ddl.push_back("create procedure NPI_" + n + " (X " + cases[i].Type + ") as begin end");
        ddl.push_back("create procedure NPO_" + n + " returns (R " + cases[i].Type +
                      ") as begin R = null; suspend; end");
    }
    return ddl;
}

// Whether the engine runs the statement that gives NULL; false when it refuses the value, a failure of the test
// when it refuses for anything else.
inline bool EngineTakesNull(ClientSession& session, const std::string& sql) {
    try {
        session.query(sql);
        return true;
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        if (what.find("validation error for ") == std::string::npos) ADD_FAILURE() << sql << ": " << what;
        return false;
    }
}

// What the engine does with NULL, by name: "NT_i.V" for the column, "NPI_i.X" and "NPO_i.R" for the parameters.
inline std::map<std::string, bool> EngineNullability(const std::string& path) {
    ClientSession session(path);
    std::map<std::string, bool> takes;
    const auto& cases = NullabilityCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        if (cases[i].InTables)
            takes["NT_" + n + ".V"] = EngineTakesNull(session, "insert into NT_" + n + " (V) values (null)");
        takes["NPI_" + n + ".X"] = EngineTakesNull(session, "execute procedure NPI_" + n + " (null)");
        takes["NPO_" + n + ".R"] = EngineTakesNull(session, "select R from NPO_" + n);
    }
    return takes;
}

// Every column of the system tables as "RELATION.COLUMN", and whether the engine describes it as taking NULL (no
// statement can store into them).
inline std::map<std::string, bool> SystemColumnsNullability(const std::string& path) {
    ClientSession session(path);
    std::map<std::string, bool> takes;
    for (const auto& row : session.query("select trim(rdb$relation_name) from rdb$relations where rdb$system_flag = 1"))
        for (const auto& [column, nullable] : session.describeOutputs("select * from " + *row.at(0)))
            takes[*row.at(0) + "." + column] = nullable;
    return takes;
}

}  // namespace kes::test
