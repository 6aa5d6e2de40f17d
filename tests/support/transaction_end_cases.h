#pragma once
// Readers that hold a transaction across its end: the cases of a table, what a second connection must find
// committed afterwards for each, and a host that plays a case through the driver's exports. Shared by the driver's
// tests and the helper program that ends its process in the middle of cases.
//
// A case: readers (each an EXECUTE BLOCK that writes a row, returns rows until the case is released and then writes
// a late row) hold the host's transaction A or the default one; the host ends that transaction; the case is
// released; one reader reads on and is closed; its command (run again, prepared again) or a new command writes a
// row, in a transaction the host began meanwhile or not; the other readers read on; the host ends its newest
// transaction, if it has one; the last readers are closed, the connection is disconnected, or the process ends.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbexpress/dbx_exports.h"

namespace kes::test::transaction_ends {

enum class HostEnd : int {
    Commit,                   // DBXConnection_Commit of A
    Rollback,                 // DBXConnection_Rollback of A
    CommitStatement,          // a COMMIT statement, A the newest transaction
    RollbackStatement,        // a ROLLBACK statement, A the newest transaction
    DefaultCommitStatement,   // a COMMIT statement, the readers in the default transaction
    DefaultRollbackStatement  // a ROLLBACK statement, the readers in the default transaction
};
enum class NextStatement : int { SameAgain, PreparedAgain, NewCommand };
enum class RestEnd : int { Commit, Rollback, None };  // of the host's newest transaction still open
enum class LastEnd : int { ReaderClose, Disconnect, ProcessEnd };

struct Case {
    int Key = 0;  // the rows of the case carry it
    int Readers = 1;
    int FirstClosed = 0;
    HostEnd End = HostEnd::Commit;
    NextStatement Next = NextStatement::SameAgain;
    bool NewTransaction = false;  // the host begins B before the next statement
    RestEnd Rest = RestEnd::None;
    LastEnd Last = LastEnd::ReaderClose;
    bool Prepared = true;
};

inline const char* const kSchema[] = {"CREATE TABLE HELD (K INTEGER, W VARCHAR(8))", "CREATE SEQUENCE RELEASED"};

// Each reader's statement: its row W, rows until the sequence reaches its key, then its late row W || 'L'.
inline const char16_t kReaderSql[] =
    u"EXECUTE BLOCK (K INTEGER = ?, W VARCHAR(4) = ?) RETURNS (N INTEGER) AS BEGIN "
    u"INSERT INTO HELD (K, W) VALUES (:K, :W); N = 0; "
    u"WHILE (GEN_ID(RELEASED, 0) < :K AND N < 100000) DO BEGIN N = N + 1; SUSPEND; END "
    u"INSERT INTO HELD (K, W) VALUES (:K, :W || 'L'); N = -1; SUSPEND; END";
inline const char16_t kInsertSql[] = u"INSERT INTO HELD (K, W) VALUES (?, ?)";

// Releases the readers of a case (and of every case before it): run by a second connection.
inline std::string ReleaseSql(int key) {
    return "SELECT GEN_ID(RELEASED, " + std::to_string(key) + " - GEN_ID(RELEASED, 0)) FROM RDB$DATABASE";
}
// W and the count of each of a case's committed rows.
inline std::string CountSql(int key) {
    return "SELECT W, COUNT(*) FROM HELD WHERE K = " + std::to_string(key) + " GROUP BY W ORDER BY W";
}

inline bool ReadersInA(HostEnd end) {
    return end != HostEnd::DefaultCommitStatement && end != HostEnd::DefaultRollbackStatement;
}
inline bool EndCommits(HostEnd end) {
    return end == HostEnd::Commit || end == HostEnd::CommitStatement || end == HostEnd::DefaultCommitStatement;
}
// The statements end the work in A, which stays the host's; the exports end A itself.
inline bool AStaysTheHosts(HostEnd end) { return end == HostEnd::CommitStatement || end == HostEnd::RollbackStatement; }

inline std::string Name(const Case& c) {
    static const char* const ends[] = {"host Commit",          "host Rollback",
                                       "COMMIT statement",     "ROLLBACK statement",
                                       "COMMIT statement in the default transaction",
                                       "ROLLBACK statement in the default transaction"};
    static const char* const nexts[] = {"its command run again", "its command prepared again", "a new command"};
    static const char* const rests[] = {"host commits the rest", "host rolls the rest back", "host ends nothing more"};
    static const char* const lasts[] = {"last readers closed", "Disconnect", "process end"};
    return "case " + std::to_string(c.Key) + ": " + std::to_string(c.Readers) + " readers, reader " +
           std::to_string(c.FirstClosed + 1) + " closed first, " + ends[static_cast<int>(c.End)] + ", then " +
           nexts[static_cast<int>(c.Next)] + (c.NewTransaction ? " in a new transaction" : "") + ", " +
           rests[static_cast<int>(c.Rest)] + ", " + lasts[static_cast<int>(c.Last)] +
           (c.Prepared ? ", Prepared" : ", not Prepared");
}

// Cases as text for the helper program: each case's numbers separated by ".", the cases by ",".
inline void AppendNumbers(std::string& text, std::initializer_list<int> numbers) {
    if (!text.empty()) text += ',';
    for (int v : numbers) text += std::to_string(v) + '.';
    text.pop_back();
}
// Each case's N numbers.
template <std::size_t N>
std::vector<std::array<int, N>> NumbersOf(const std::string& text) {
    std::vector<std::array<int, N>> cases;
    std::size_t at = 0;
    while (at < text.size()) {
        std::array<int, N>& v = cases.emplace_back();
        for (int& x : v) {
            std::size_t used = 0;
            x = std::stoi(text.substr(at), &used);
            at += used + 1;
        }
    }
    return cases;
}

// "K.R.F.E.N.B.Rest.Last.P", cases separated by ",".
inline std::string Encode(const std::vector<Case>& cases) {
    std::string text;
    for (const Case& c : cases)
        AppendNumbers(text, {c.Key, c.Readers, c.FirstClosed, static_cast<int>(c.End), static_cast<int>(c.Next),
                             c.NewTransaction ? 1 : 0, static_cast<int>(c.Rest), static_cast<int>(c.Last),
                             c.Prepared ? 1 : 0});
    return text;
}

inline std::vector<Case> Decode(const std::string& text) {
    std::vector<Case> cases;
    for (const auto& v : NumbersOf<9>(text))
        cases.push_back({v[0], v[1], v[2], static_cast<HostEnd>(v[3]), static_cast<NextStatement>(v[4]), v[5] != 0,
                         static_cast<RestEnd>(v[6]), static_cast<LastEnd>(v[7]), v[8] != 0});
    return cases;
}

// What a second connection finds committed of a case once it is over, by W. The readers' rows R1, R2 ... were
// written before the host's end, their late rows R1L ... after it; N (and NL, when the next statement is the
// reader's own) is the next statement's.
inline std::map<std::string, int> Expected(const Case& c) {
    std::map<std::string, int> rows;
    const bool inA = ReadersInA(c.End);
    const bool aStays = inA && AStaysTheHosts(c.End);
    const bool processEnd = c.Last == LastEnd::ProcessEnd;
    // In the default transaction a reader's statement is committed at its close (or by the next statement that ends
    // the transaction, and at a Disconnect, which closes the readers); the end of the process rolls back the
    // statements still open.
    for (int i = 0; i < c.Readers; ++i) {
        const std::string w = "R" + std::to_string(i + 1);
        if (EndCommits(c.End)) rows[w] = 1;
        bool late = false;
        if (inA && !aStays) {
            // A is kept for its readers only, and ends as the host ended it when the last one lets go.
            late = c.End == HostEnd::Commit && (c.Readers == 1 || !processEnd);
        } else if (aStays) {
            // The host's rest is B when it began one: A is then left to the last end, which rolls it back.
            late = c.Rest == RestEnd::Commit && !c.NewTransaction;
        } else {
            late = !processEnd || i == c.FirstClosed;
        }
        if (late) rows[w + "L"] = 1;
    }
    // In auto-commit the next statement is committed at its end, its execute or its reader's close.
    const bool next = c.NewTransaction || aStays ? c.Rest == RestEnd::Commit : true;
    if (next) {
        rows["N"] = 1;
        if (c.Next == NextStatement::SameAgain) rows["NL"] = 1;
    }
    return rows;
}

inline std::string Format(const std::map<std::string, int>& rows) {
    std::string text;
    for (const auto& [w, n] : rows) text += (text.empty() ? "" : " ") + w + "=" + std::to_string(n);
    return text.empty() ? "none" : text;
}

// Two cases of a host's transactions one after another, then every host's end with every next statement, with and
// without a new transaction, and every pair of values of any two of the case's dimensions in at least one case,
// found greedily. Keys from 1 on.
inline std::vector<Case> Table() {
    // Dimensions: readers and the one closed first (6), host's end (6), next statement (3), new transaction (2),
    // rest (3), last end (3), Prepared (2).
    static const int kSizes[] = {6, 6, 3, 2, 3, 3, 2};
    static const int kReaders[][2] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}};
    constexpr int kDims = 7;
    auto pairIndex = [](int d1, int v1, int d2, int v2) { return ((d1 * 8 + d2) * 8 + v1) * 8 + v2; };
    std::vector<bool> open(8 * 8 * 8 * 8, false);
    int remaining = 0;
    for (int d1 = 0; d1 < kDims; ++d1)
        for (int d2 = d1 + 1; d2 < kDims; ++d2)
            for (int v1 = 0; v1 < kSizes[d1]; ++v1)
                for (int v2 = 0; v2 < kSizes[d2]; ++v2, ++remaining) open[pairIndex(d1, v1, d2, v2)] = true;
    auto isOpen = [&](int d1, int v1, int d2, int v2) {
        return d1 < d2 ? open[pairIndex(d1, v1, d2, v2)] : open[pairIndex(d2, v2, d1, v1)];
    };
    // Seeds a case with the first pair still open.
    auto seed = [&](std::vector<int>& row) {
        for (int d1 = 0; d1 < kDims; ++d1)
            for (int d2 = d1 + 1; d2 < kDims; ++d2)
                for (int v1 = 0; v1 < kSizes[d1]; ++v1)
                    for (int v2 = 0; v2 < kSizes[d2]; ++v2)
                        if (open[pairIndex(d1, v1, d2, v2)]) {
                            row[d1] = v1;
                            row[d2] = v2;
                            return;
                        }
    };
    // The values of the dimensions still unset that cover the most pairs still open with those set.
    auto fill = [&](std::vector<int>& row) {
        for (int d = 0; d < kDims; ++d) {
            if (row[d] >= 0) continue;
            int best = 0, bestCount = -1;
            for (int v = 0; v < kSizes[d]; ++v) {
                int count = 0;
                for (int e = 0; e < kDims; ++e)
                    if (row[e] >= 0 && isOpen(e, row[e], d, v)) ++count;
                if (count > bestCount) {
                    best = v;
                    bestCount = count;
                }
            }
            row[d] = best;
        }
    };
    std::vector<std::vector<int>> rows;
    auto add = [&](std::vector<int> row) {
        fill(row);
        for (int d1 = 0; d1 < kDims; ++d1)
            for (int d2 = d1 + 1; d2 < kDims; ++d2)
                if (open[pairIndex(d1, row[d1], d2, row[d2])]) {
                    open[pairIndex(d1, row[d1], d2, row[d2])] = false;
                    --remaining;
                }
        rows.push_back(std::move(row));
    };
    // Where the next statement runs shows only when the host ends that transaction: every host's end with every
    // next statement, with and without a new transaction, the rest committed or rolled back.
    for (int e = 0; e < kSizes[1]; ++e)
        for (int n = 0; n < kSizes[2]; ++n)
            for (int b = 0; b < kSizes[3]; ++b) add({-1, e, n, b, (e + n + b) % 2, -1, -1});
    while (remaining > 0) {
        std::vector<int> row(kDims, -1);
        seed(row);
        add(std::move(row));
    }
    // Two readers hold A, the host rolls A back, closes the first reader, begins B and uses that reader's command
    // again; then B rolled back and the other reader closed, or B committed and the process ended.
    std::vector<Case> cases = {
        {0, 2, 0, HostEnd::Rollback, NextStatement::PreparedAgain, true, RestEnd::Rollback, LastEnd::ReaderClose, true},
        {0, 2, 0, HostEnd::Rollback, NextStatement::SameAgain, true, RestEnd::Commit, LastEnd::ProcessEnd, false},
    };
    for (const auto& r : rows)
        cases.push_back({0, kReaders[r[0]][0], kReaders[r[0]][1], static_cast<HostEnd>(r[1]),
                         static_cast<NextStatement>(r[2]), r[3] != 0, static_cast<RestEnd>(r[4]),
                         static_cast<LastEnd>(r[5]), r[6] != 0});
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i].Key = static_cast<int>(i) + 1;
    return cases;
}

// The exports a case calls.
#define KES_TRANSACTION_END_CALLS(X)                                                                              \
    X(DBXBase_Close) X(DBXBase_GetErrorMessageLength) X(DBXBase_GetErrorMessage) X(DBXConnection_BeginTransaction) \
    X(DBXConnection_Commit) X(DBXConnection_Rollback) X(DBXConnection_Disconnect) X(DBXConnection_CreateCommand)    \
    X(DBXCommand_Prepare) X(DBXCommand_Execute) X(DBXParameterRow_SetParameterType) X(DBXWritableRow_SetInt32)      \
    X(DBXWritableRow_SetString) X(DBXReader_Next) X(DBXRow_GetInt32)

struct Calls {
#define KES_TRANSACTION_END_MEMBER(name) decltype(&::name) name = nullptr;
    KES_TRANSACTION_END_CALLS(KES_TRANSACTION_END_MEMBER)
#undef KES_TRANSACTION_END_MEMBER
};

// What a player of cases has: the exports, the commands it made, and checks that throw what failed with the message
// the driver kept.
class PlayerBase {
public:
    PlayerBase(const PlayerBase&) = delete;
    PlayerBase& operator=(const PlayerBase&) = delete;
    // The case's handles are left for the end of the process.
    void LeaveOpen() { commands_.clear(); }

protected:
    explicit PlayerBase(const Calls& calls) : x_(calls) {}
    // Closes the commands of the cases played, unless the process is to end with them.
    ~PlayerBase() {
        for (DBXCommandHandle c : commands_) x_.DBXBase_Close(c);
    }

    // Empty, or what failed.
    template <class F>
    static std::string FailureOf(F&& play) {
        try {
            play();
            return {};
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    void Check(DBXResult rc, void* handle, const std::string& what) const {
        if (rc != 0) throw std::runtime_error(what + ": " + std::to_string(rc) + " " + Kept(handle));
    }
    DBXCommandHandle NewCommand(DBXConnectionHandle connection, const char16_t* type = u"Dbx.SQL") {
        DBXCommandHandle command = nullptr;
        Check(x_.DBXConnection_CreateCommand(connection, type, &command), connection, "CreateCommand");
        commands_.push_back(command);
        return command;
    }

    Calls x_;

private:
    std::string Kept(void* handle) const {
        int32_t length = 0;
        if (x_.DBXBase_GetErrorMessageLength(handle, 0, &length) != 0 || length <= 0) return {};
        std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
        x_.DBXBase_GetErrorMessage(handle, 0, text.data());
        std::string out;
        for (char16_t ch : text)
            if (ch) out.push_back(ch < 128 ? static_cast<char>(ch) : '?');
        return out;
    }

    std::vector<DBXCommandHandle> commands_;
};

// Plays cases on connections that the caller made (with "Prepared" as the case has it); release(key) lets the
// readers of a case run to their end, from another connection.
class Player : public PlayerBase {
public:
    Player(const Calls& calls, std::function<void(int)> release) : PlayerBase(calls), release_(std::move(release)) {}

    // Plays the case to its last end (the process end excepted, which is the caller's); empty, or what failed.
    std::string Play(const Case& c, DBXConnectionHandle connection) {
        return FailureOf([&] { PlayOrThrow(c, connection); });
    }

private:
    void Bind(DBXCommandHandle command, int key, const std::string& w) const {
        Check(x_.DBXParameterRow_SetParameterType(command, 0, u"K", 0, 1, 6, 0, 4, 0, 0), command, "declare K");
        Check(x_.DBXWritableRow_SetInt32(command, 0, key), command, "set K");
        Check(x_.DBXParameterRow_SetParameterType(command, 1, u"W", 0, 1, 1, 0, 4, 4, 0), command, "declare W");
        Check(x_.DBXWritableRow_SetString(command, 1, w.c_str(), static_cast<int64_t>(w.size())), command, "set W");
    }
    DBXReaderHandle Execute(DBXCommandHandle command, const std::string& what) const {
        DBXReaderHandle reader = nullptr;
        Check(x_.DBXCommand_Execute(command, &reader), command, what);
        return reader;
    }
    void Next(DBXReaderHandle reader, const std::string& what) const {
        Check(x_.DBXReader_Next(reader), reader, what);
    }
    // To the reader's last row, which comes after its late row.
    void ReadOn(DBXReaderHandle reader, const std::string& what) const {
        for (;;) {
            Next(reader, what);
            int32_t n = 0;
            DBXBool isNull = 0;
            Check(x_.DBXRow_GetInt32(reader, 0, &n, &isNull), reader, what);
            if (n == -1) return;
        }
    }

    void PlayOrThrow(const Case& c, DBXConnectionHandle connection) {
        const std::string key = std::to_string(c.Key);
        DBXTransactionHandle a = nullptr, b = nullptr;
        if (ReadersInA(c.End)) Check(x_.DBXConnection_BeginTransaction(connection, &a, 0), connection, "begin A");
        std::vector<DBXCommandHandle> commands;
        std::vector<DBXReaderHandle> readers;
        for (int i = 0; i < c.Readers; ++i) {
            const std::string w = "R" + std::to_string(i + 1);
            commands.push_back(NewCommand(connection));
            Check(x_.DBXCommand_Prepare(commands.back(), kReaderSql, 0), commands.back(), "prepare " + w);
            Bind(commands.back(), c.Key, w);
            readers.push_back(Execute(commands.back(), "execute " + w));
            if (!readers.back()) throw std::runtime_error("no reader for " + w);
            Next(readers.back(), "first row of " + w);
        }
        switch (c.End) {
            case HostEnd::Commit: Check(x_.DBXConnection_Commit(connection, a), connection, "Commit A"); break;
            case HostEnd::Rollback: Check(x_.DBXConnection_Rollback(connection, a), connection, "Rollback A"); break;
            default: {
                const DBXCommandHandle s = NewCommand(connection);
                const bool commit = EndCommits(c.End);
                Check(x_.DBXCommand_Prepare(s, commit ? u"COMMIT" : u"ROLLBACK", 0), s, "prepare the end");
                Execute(s, commit ? "COMMIT" : "ROLLBACK");
                break;
            }
        }
        if (!AStaysTheHosts(c.End)) a = nullptr;
        release_(c.Key);
        const auto f = static_cast<std::size_t>(c.FirstClosed);
        ReadOn(readers[f], "reading on R" + std::to_string(f + 1));
        Check(x_.DBXBase_Close(readers[f]), readers[f], "close R" + std::to_string(f + 1));
        readers[f] = nullptr;
        if (c.NewTransaction) Check(x_.DBXConnection_BeginTransaction(connection, &b, 0), connection, "begin B");
        switch (c.Next) {
            case NextStatement::SameAgain: {
                Bind(commands[f], c.Key, "N");
                const DBXReaderHandle again = Execute(commands[f], "execute again");
                if (!again) throw std::runtime_error("no reader from the execute again");
                ReadOn(again, "reading the execute again");
                Check(x_.DBXBase_Close(again), again, "close the execute again");
                break;
            }
            case NextStatement::PreparedAgain:
                Check(x_.DBXCommand_Prepare(commands[f], kInsertSql, 0), commands[f], "prepare again");
                Bind(commands[f], c.Key, "N");
                Execute(commands[f], "execute the insert");
                break;
            case NextStatement::NewCommand: {
                const DBXCommandHandle n = NewCommand(connection);
                Check(x_.DBXCommand_Prepare(n, kInsertSql, 0), n, "prepare the insert");
                Bind(n, c.Key, "N");
                Execute(n, "execute the insert");
                break;
            }
        }
        for (std::size_t i = 0; i < readers.size(); ++i)
            if (readers[i]) ReadOn(readers[i], "reading on R" + std::to_string(i + 1));
        // The host's newest transaction; an older one that the host still has is left to the last end.
        if (const DBXTransactionHandle newest = b ? b : a; newest && c.Rest != RestEnd::None)
            Check(c.Rest == RestEnd::Commit ? x_.DBXConnection_Commit(connection, newest)
                                            : x_.DBXConnection_Rollback(connection, newest),
                  connection, c.Rest == RestEnd::Commit ? "Commit the rest" : "Rollback the rest");
        switch (c.Last) {
            case LastEnd::ReaderClose:
                for (DBXReaderHandle r : readers)
                    if (r) Check(x_.DBXBase_Close(r), r, "close a last reader");
                break;
            case LastEnd::Disconnect: Check(x_.DBXConnection_Disconnect(connection), connection, "Disconnect"); break;
            case LastEnd::ProcessEnd: break;
        }
    }

    std::function<void(int)> release_;
};

}  // namespace kes::test::transaction_ends
