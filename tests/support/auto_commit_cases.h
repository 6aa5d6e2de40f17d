#pragma once
// Statements that write, run in auto-commit (no transaction of the host) beside readers that hold the default
// transaction: the cases of a table, and a host that plays a case through the driver's exports. Shared by the
// driver's tests and the helper program that ends its process in the middle of cases.
//
// A case: what is open beside (nothing, readers of other commands, a catalogue reader) stays open while a statement
// writes one row (a selectable EXECUTE BLOCK or procedure whose row is read and whose reader is closed, a statement
// with RETURNING, a plain INSERT); then a statement fails, a ROLLBACK or COMMIT statement runs, the readers beside are
// closed, the connection is disconnected, or the process ends. The row is the statement's work, committed when the
// statement ended: a second connection finds it then and at the end of the case.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/transaction_end_cases.h"

namespace kes::test::auto_commit {

enum class Writer : int { SelectableBlock, SelectableProcedure, InsertReturning, UpdateOrInsertReturning, Insert };
enum class Beside : int { Nothing, Reader, TwoReaders, CatalogueReader };
enum class Then : int { FailingStatement, RollbackStatement, CommitStatement, ProcessEnd, ReadersClosed, Disconnect };

struct Case {
    int Key = 0;  // the row written carries it
    Writer Write = Writer::Insert;
    Beside Open = Beside::Nothing;
    Then Next = Then::ReadersClosed;
    bool Prepared = true;
};

inline const char* const kSchema[] = {
    "CREATE TABLE WRITTEN (K INTEGER, W VARCHAR(8))", "CREATE TABLE BESIDE (N INTEGER)",
    "INSERT INTO BESIDE SELECT FIRST 3 RDB$RELATION_ID FROM RDB$RELATIONS",
    "CREATE PROCEDURE WRITE_ROW (K INTEGER) RETURNS (X INTEGER) AS BEGIN "
    "INSERT INTO WRITTEN (K, W) VALUES (:K, 'W'); X = 5; SUSPEND; END"};

// Each writes the row W of the key given as parameter 0.
inline const char16_t* WriterSql(Writer w) {
    switch (w) {
        case Writer::SelectableBlock:
            return u"EXECUTE BLOCK (K INTEGER = ?) RETURNS (X INTEGER) AS BEGIN "
                   u"INSERT INTO WRITTEN (K, W) VALUES (:K, 'W'); X = 5; SUSPEND; END";
        case Writer::SelectableProcedure: return u"SELECT X FROM WRITE_ROW(?)";
        case Writer::InsertReturning: return u"INSERT INTO WRITTEN (K, W) VALUES (?, 'W') RETURNING K";
        case Writer::UpdateOrInsertReturning:
            return u"UPDATE OR INSERT INTO WRITTEN (K, W) VALUES (?, 'W') MATCHING (K) RETURNING K";
        case Writer::Insert: return u"INSERT INTO WRITTEN (K, W) VALUES (?, 'W')";
    }
    return u"";
}
// Refused by the engine when it runs (prepared, it is accepted).
inline const char16_t kFailingSql[] = u"INSERT INTO WRITTEN (K, W) VALUES (?, CAST(1 / 0 AS VARCHAR(8)))";
inline const char16_t kBesideSql[] = u"SELECT N FROM BESIDE";

// W and the count of each of a case's committed rows.
inline std::string CountSql(int key) {
    return "SELECT W, COUNT(*) FROM WRITTEN WHERE K = " + std::to_string(key) + " GROUP BY W ORDER BY W";
}
// What a second connection finds, when the statement has ended and at the end of the case, in the form of
// transaction_ends::Format.
inline const char kCommitted[] = "W=1";

inline std::string Name(const Case& c) {
    static const char* const writers[] = {"selectable EXECUTE BLOCK", "selectable procedure", "INSERT ... RETURNING",
                                          "UPDATE OR INSERT ... RETURNING", "INSERT"};
    static const char* const besides[] = {"nothing open beside", "a reader beside", "two readers beside",
                                          "a catalogue reader beside"};
    static const char* const nexts[] = {"then a failing statement", "then a ROLLBACK statement",
                                        "then a COMMIT statement", "then the process end",
                                        "then the readers beside closed", "then a Disconnect"};
    return "case " + std::to_string(c.Key) + ": " + writers[static_cast<int>(c.Write)] + ", " +
           besides[static_cast<int>(c.Open)] + ", " + nexts[static_cast<int>(c.Next)] +
           (c.Prepared ? ", Prepared" : ", not Prepared");
}

// "K.W.B.T.P", cases separated by ",".
inline std::string Encode(const std::vector<Case>& cases) {
    std::string text;
    for (const Case& c : cases)
        transaction_ends::AppendNumbers(text, {c.Key, static_cast<int>(c.Write), static_cast<int>(c.Open),
                                               static_cast<int>(c.Next), c.Prepared ? 1 : 0});
    return text;
}

inline std::vector<Case> Decode(const std::string& text) {
    std::vector<Case> cases;
    for (const auto& v : transaction_ends::NumbersOf<5>(text))
        cases.push_back(
            {v[0], static_cast<Writer>(v[1]), static_cast<Beside>(v[2]), static_cast<Then>(v[3]), v[4] != 0});
    return cases;
}

// Every writer with everything beside it and everything after it, "Prepared" on and off. Keys from 1 on.
inline std::vector<Case> Table() {
    std::vector<Case> cases;
    for (int w = 0; w < 5; ++w)
        for (int b = 0; b < 4; ++b)
            for (int t = 0; t < 6; ++t)
                for (bool prepared : {true, false})
                    cases.push_back({static_cast<int>(cases.size()) + 1, static_cast<Writer>(w),
                                     static_cast<Beside>(b), static_cast<Then>(t), prepared});
    return cases;
}

// Plays cases on connections that the caller made (with "Prepared" as the case has it).
class Player : public transaction_ends::PlayerBase {
public:
    explicit Player(const transaction_ends::Calls& calls) : PlayerBase(calls) {}

    // Plays the case to its end (the process end excepted, which is the caller's); atItsEnd(key) is called once the
    // writing statement has ended. Empty, or what failed.
    std::string Play(const Case& c, DBXConnectionHandle connection, const std::function<void(int)>& atItsEnd) {
        return FailureOf([&] { PlayOrThrow(c, connection, atItsEnd); });
    }

private:
    DBXCommandHandle Prepared(DBXConnectionHandle connection, const char16_t* sql, const char16_t* type = u"Dbx.SQL") {
        const DBXCommandHandle command = NewCommand(connection, type);
        Check(x_.DBXCommand_Prepare(command, sql, 0), command, "prepare " + Ascii(sql));
        return command;
    }
    void BindKey(DBXCommandHandle command, int key) const {
        Check(x_.DBXParameterRow_SetParameterType(command, 0, u"K", 0, 1, 6, 0, 4, 0, 0), command, "declare K");
        Check(x_.DBXWritableRow_SetInt32(command, 0, key), command, "set K");
    }
    // Its reader on its first row.
    DBXReaderHandle Open(DBXConnectionHandle connection, const char16_t* sql, const char16_t* type) {
        const DBXCommandHandle command = Prepared(connection, sql, type);
        DBXReaderHandle reader = nullptr;
        Check(x_.DBXCommand_Execute(command, &reader), command, "execute " + Ascii(sql));
        if (!reader) throw std::runtime_error("no reader for " + Ascii(sql));
        Check(x_.DBXReader_Next(reader), reader, "first row of " + Ascii(sql));
        return reader;
    }
    static std::string Ascii(const char16_t* text) {
        std::string out;
        for (; *text; ++text) out.push_back(*text < 128 ? static_cast<char>(*text) : '?');
        return out;
    }

    void PlayOrThrow(const Case& c, DBXConnectionHandle connection, const std::function<void(int)>& atItsEnd) {
        std::vector<DBXReaderHandle> beside;
        switch (c.Open) {
            case Beside::Nothing: break;
            case Beside::Reader: beside.push_back(Open(connection, kBesideSql, u"Dbx.SQL")); break;
            case Beside::TwoReaders:
                beside.push_back(Open(connection, kBesideSql, u"Dbx.SQL"));
                beside.push_back(Open(connection, kBesideSql, u"Dbx.SQL"));
                break;
            case Beside::CatalogueReader: beside.push_back(Open(connection, u"GetTables", u"Dbx.MetaData")); break;
        }
        // The writing statement, to its end: its execute, or the close of its reader once its row was read.
        const DBXCommandHandle writer = Prepared(connection, WriterSql(c.Write));
        BindKey(writer, c.Key);
        DBXReaderHandle reader = nullptr;
        Check(x_.DBXCommand_Execute(writer, &reader), writer, "the writing statement");
        const bool selectable = c.Write == Writer::SelectableBlock || c.Write == Writer::SelectableProcedure;
        if (selectable != (reader != nullptr)) throw std::runtime_error("a reader where none was expected, or none");
        if (reader) {
            Check(x_.DBXReader_Next(reader), reader, "the written row's row");
            int32_t x = 0;
            DBXBool isNull = 0;
            Check(x_.DBXRow_GetInt32(reader, 0, &x, &isNull), reader, "its value");
            if (x != 5) throw std::runtime_error("the row read is not the statement's");
            Check(x_.DBXBase_Close(reader), reader, "closing the writing statement's reader");
        }
        if (atItsEnd) atItsEnd(c.Key);
        switch (c.Next) {
            case Then::FailingStatement: {
                const DBXCommandHandle failing = Prepared(connection, kFailingSql);
                BindKey(failing, c.Key);
                DBXReaderHandle none = nullptr;
                if (x_.DBXCommand_Execute(failing, &none) != 65535)
                    throw std::runtime_error("the failing statement did not fail");
                break;
            }
            case Then::RollbackStatement:
            case Then::CommitStatement: {
                const DBXCommandHandle end = Prepared(connection, c.Next == Then::CommitStatement ? u"COMMIT" : u"ROLLBACK");
                DBXReaderHandle none = nullptr;
                Check(x_.DBXCommand_Execute(end, &none), end, "the transaction statement");
                break;
            }
            case Then::ProcessEnd: return;
            case Then::ReadersClosed: break;
            case Then::Disconnect: Check(x_.DBXConnection_Disconnect(connection), connection, "Disconnect"); break;
        }
        // The host's closes of the readers beside, owed also after a Disconnect.
        for (DBXReaderHandle r : beside) Check(x_.DBXBase_Close(r), r, "closing a reader beside");
    }

};

}  // namespace kes::test::auto_commit
