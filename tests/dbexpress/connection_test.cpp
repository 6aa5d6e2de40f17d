// The connection and transaction exports, driven through the loaded library as a host would, against
// real embedded databases (and the TCP server where a login or a lost connection matters).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbexpress/sql_connection.h"
#include "rtl/text.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/firebird_server.h"
#include "tests/support/temp_database.h"

namespace {

using framework::DriverProperties;
using kes::test::Driver;

// As in the command tests, each member is typed after its export and looked up by name.
#define KES_EXPORT(member, name) decltype(&::name) member = Driver().get<decltype(&::name)>(#name)

// The exports these tests use, looked up once.
struct Api {
    KES_EXPORT(driverCreateConnection, DBXDriver_CreateConnection);
    KES_EXPORT(connectionConnect, DBXConnection_Connect);
    KES_EXPORT(connectionDisconnect, DBXConnection_Disconnect);
    KES_EXPORT(connectionSetCallbackEvent, DBXConnection_SetCallbackEvent);
    KES_EXPORT(connectionGetMetaData, DBXConnection_GetMetaData);
    KES_EXPORT(connectionGetVendorProperty, DBXConnection_GetVendorProperty);
    KES_EXPORT(connectionBeginTransaction, DBXConnection_BeginTransaction);
    KES_EXPORT(connectionCommit, DBXConnection_Commit);
    KES_EXPORT(connectionRollback, DBXConnection_Rollback);
    KES_EXPORT(connectionGetIsolation, DBXConnection_GetIsolation);
    KES_EXPORT(baseGetErrorMessageLength, DBXBase_GetErrorMessageLength);
    KES_EXPORT(baseGetErrorMessage, DBXBase_GetErrorMessage);
    KES_EXPORT(baseClose, DBXBase_Close);
};

// The exports are looked up once per process, on first use.
const Api& api() {
    static const Api instance;
    return instance;
}

// A driver and one of its connections, closed as the framework closes them.
class HostConnection {
public:
    // Any failure throws, so the test ends with an exception instead of going on with a half-made
    // connection.
    HostConnection() {
        const DBXResult r = Driver().getDriver(
            {{u"GetDriverFunc", u"getSQLDriverInterBase"},
             {u"DriverPackageLoader", u"TDBXDynalinkDriverLoader,DbxQuorixInterBaseDriver250.bpl"}},
            driver_);
        if (r != 0 || !driver_) throw std::runtime_error("no driver");
        if (api().driverCreateConnection(driver_, &handle_) != 0 || !handle_)
            throw std::runtime_error("no connection");
    }
    // The connection is closed before the driver that made it.
    ~HostConnection() {
        if (handle_) api().baseClose(handle_);
        api().baseClose(driver_);
    }
    // Two owners would close the same handles twice.
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    DBXConnectionHandle handle() const { return handle_; }
    DBXDriverHandle driver() const { return driver_; }

    // Names and values go as parallel arrays of pointers into the strings of props, which live
    // until the call returns.
    DBXResult connect(const DriverProperties& props) {
        std::vector<const DBXWideChar*> names, values;
        for (const auto& [n, v] : props) {
            names.push_back(n.c_str());
            values.push_back(v.c_str());
        }
        return api().connectionConnect(handle_, static_cast<int32_t>(props.size()), names.data(), values.data());
    }
    DBXResult disconnect() { return api().connectionDisconnect(handle_); }

    // The kept message, read the way the framework reads it.
    std::u16string message() {
        int32_t length = -1;
        EXPECT_EQ(0, api().baseGetErrorMessageLength(handle_, 0, &length));
        EXPECT_GE(length, 0);
        // Two extra units, all '#', so that the check below can see the terminator sits exactly at
        // index length.
        std::vector<DBXWideChar> buffer(static_cast<std::size_t>(std::max(length, 0)) + 2, u'#');
        EXPECT_EQ(0, api().baseGetErrorMessage(handle_, 0, buffer.data()));
        EXPECT_EQ(u'\0', buffer[static_cast<std::size_t>(length)]) << "terminated right after Length units";
        return std::u16string(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
    }

    // The buffer has maxLength + 1 units filled with '#'. The value is taken up to the first null
    // unit, so even an unanswered name must leave a terminator at the start.
    std::pair<DBXResult, std::u16string> vendor(const std::u16string& name, int32_t maxLength = 128) {
        std::vector<DBXWideChar> buffer(static_cast<std::size_t>(std::max(maxLength, 0)) + 1, u'#');
        const DBXResult r = api().connectionGetVendorProperty(handle_, name.c_str(), buffer.data(), maxLength);
        return {r, std::u16string(buffer.data())};
    }

    DBXResult begin(int32_t level, DBXTransactionHandle& tx) {
        return api().connectionBeginTransaction(handle_, &tx, level);
    }
    DBXResult commit(DBXTransactionHandle tx) { return api().connectionCommit(handle_, tx); }
    DBXResult rollback(DBXTransactionHandle tx) { return api().connectionRollback(handle_, tx); }

private:
    DBXDriverHandle driver_ = nullptr;
    DBXConnectionHandle handle_ = nullptr;
};

std::string Utf8(const std::u16string& s) { return rtl::Utf16ToUtf8(s); }
std::u16string U16(const std::string& s) { return rtl::Utf8ToUtf16(s); }

class ConnectionExports : public kes::test::TempDatabaseTest {
protected:
    // The extra properties are appended after the base three, so a name repeated in extra comes
    // second.
    DriverProperties props(DriverProperties extra = {}) const {
        DriverProperties p = {{u"Database", U16(databasePath())}, {u"User_Name", u"SYSDBA"}, {u"Password", u"x"}};
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    }
    // Transactions of the driver's attachments (every attachment but the query's own), as
    // "isolation mode,lock time-out,read-only" joined by ";"; "<null>" when there are none.
    std::string driverTransactions() {
        // The query's own attachment is left out so that its transaction isn't counted. Ordering
        // by transaction id lists the older first, as in "2,0,0;2,0,1".
        return scalar(
            "select cast(list(x, ';') as varchar(2000)) from ("
            "select t.mon$isolation_mode || ',' || t.mon$lock_timeout || ',' || t.mon$read_only x "
            "from mon$transactions t join mon$attachments a on a.mon$attachment_id = t.mon$attachment_id "
            "where a.mon$system_flag = 0 and a.mon$attachment_id <> current_connection "
            "order by t.mon$transaction_id)");
    }
    // Counted as text: "1" while the driver is attached, "0" after it detaches.
    std::string driverAttachments() {
        return scalar(
            "select count(*) from mon$attachments where mon$system_flag = 0 and "
            "mon$attachment_id <> current_connection");
    }
};

// Connect, disconnect and connect again on one handle. ProductVersion must begin with the engine's
// own version and a ".", and "Database" echoes the path as given. Once disconnected,
// ProductVersion answers 5, and a second disconnect still answers 0.
TEST_F(ConnectionExports, ConnectDisconnectAndConnectAgain) {
    HostConnection c;
    ASSERT_EQ(0, c.connect(props()));
    EXPECT_EQ("1", driverAttachments());
    auto [r, version] = c.vendor(u"ProductVersion");
    EXPECT_EQ(0, r);
    const std::string engine = scalar("select rdb$get_context('SYSTEM', 'ENGINE_VERSION') from rdb$database");
    EXPECT_EQ(0u, Utf8(version).rfind(engine + ".", 0)) << Utf8(version) << " vs " << engine;
    EXPECT_EQ(std::make_pair(0, U16(databasePath())), c.vendor(u"Database"));

    EXPECT_EQ(0, c.disconnect());
    EXPECT_EQ("0", driverAttachments());
    EXPECT_EQ(5, c.vendor(u"ProductVersion").first) << "not connected: no version, no escaping failure";
    EXPECT_EQ(0, c.disconnect()) << "disconnecting twice is harmless";

    ASSERT_EQ(0, c.connect(props()));
    EXPECT_EQ("1", driverAttachments());
    EXPECT_EQ(0, c.vendor(u"ProductVersion").first);
}

TEST_F(ConnectionExports, MissingFileKeepsTheClientsMessage) {
    HostConnection c;
    // A fresh handle has an empty message.
    EXPECT_EQ(0, c.message().size()) << "no failure yet";
    const std::string missing = (dir_.path() / "missing.fdb").string();
    // The failure answers 65535, and the kept message carries the missing path.
    EXPECT_EQ(65535, c.connect({{u"Database", U16(missing)}, {u"User_Name", u"SYSDBA"}}));
    const std::string msg = Utf8(c.message());
    EXPECT_NE(std::string::npos, msg.find(missing)) << msg;
    EXPECT_EQ(5, c.vendor(u"ProductVersion").first);
    // The message stays until the next failure; a success does not clear it.
    ASSERT_EQ(0, c.connect(props()));
    EXPECT_EQ(msg, Utf8(c.message()));
}

// The name reaches the client as given: a colon in a folder's name, or first, never turns it into another file (the
// client reads a server before such a colon, and a folder called ":" after a first one); blanks around it are the
// client's to drop.
TEST_F(ConnectionExports, TheDatabaseNameReachesTheClientAsGiven) {
    // The first two names must fail and leave no attachment, and the blank-padded one must
    // connect.
    const std::pair<std::string, bool> names[] = {
        {(dir_.path() / "x:").string() + databasePath(), false},
        {":" + databasePath(), false},
        {"  " + databasePath() + " ", true},
    };
    for (const auto& [name, connects] : names) {
        // Each name gets a fresh handle, so one name's attachment can't count for the next.
        HostConnection c;
        EXPECT_EQ(connects ? 0 : 65535, c.connect({{u"Database", U16(name)}, {u"User_Name", u"SYSDBA"}}))
            << name << ": " << Utf8(c.message());
        EXPECT_EQ(connects ? "1" : "0", driverAttachments()) << name;
    }
}

// No value can be converted for its property. Connect fails with 65535, the message quotes the
// value, and no attachment appears, so conversion comes before any attempt to attach.
TEST_F(ConnectionExports, OptionConversionFailureEndsConnectWithItsMessage) {
    const std::pair<std::u16string, std::u16string> bad[] = {
        {u"Server Port", u"abc"}, {u"SqlDialect", u"x3"}, {u"LockTimeout", u"ten"}, {u"RequiredFields", u"maybe"}};
    for (const auto& [name, value] : bad) {
        HostConnection c;
        EXPECT_EQ(65535, c.connect(props({{name, value}}))) << Utf8(name);
        EXPECT_NE(std::string::npos, Utf8(c.message()).find(Utf8(value))) << Utf8(c.message());
        EXPECT_EQ("0", driverAttachments()) << "no attempt to connect";
    }
}

// If the later duplicates were taken, "SQLDIALECT" would fail as in the conversion test and
// "DATABASE" would point at a missing file. A successful connect with one attachment shows the
// first occurrence counts, and the unknown name is passed over.
TEST_F(ConnectionExports, FirstOccurrenceOfANameWinsAndUnknownNamesAreIgnored) {
    HostConnection c;
    ASSERT_EQ(0, c.connect(props({{u"DATABASE", u"/nowhere/else.fdb"},
                                  {u"SqlDialect", u"3"},
                                  {u"SQLDIALECT", u"not a number"},
                                  {u"NoSuchProperty", u"whatever"},
                                  {u"SkipTransError", u"True"},
                                  {u"AutoCommit", u"False"}})))
        << Utf8(c.message());
    EXPECT_EQ("1", driverAttachments());
}

TEST_F(ConnectionExports, ConnectionPropertiesReachTheAttachment) {
    struct Case {
        DriverProperties extra;
        std::string seen;  // character set id, role
    } cases[] = {
        {{}, "0,NONE"},  // no character set asked for
        {{{u"ServerCharSet", u"WIN1252"}}, "53,NONE"},
        {{{u"Charset", u"ISO8859_1"}, {u"RoleName", u"MANAGER"}}, "21,MANAGER"},
        {{{u"UseUnicode", u"True"}}, "3,NONE"},  // Unicode mode without a UTF8 set talks UNICODE_FSS
        {{{u"UseUnicode", u"True"}, {u"ServerCharSet", u"utf8"}}, "4,NONE"},
    };
    // The role has to exist and be granted before a connection can ask for it.
    exec({"create role MANAGER", "grant MANAGER to SYSDBA"});
    for (const auto& k : cases) {
        HostConnection c;
        ASSERT_EQ(0, c.connect(props(k.extra))) << Utf8(c.message());
        // trim drops the padding of the role column, giving for example "21,MANAGER".
        EXPECT_EQ(k.seen, scalar("select mon$character_set_id || ',' || trim(mon$role) from mon$attachments "
                                 "where mon$system_flag = 0 and mon$attachment_id <> current_connection"));
    }
    // The client library named by "VendorLibOSx" is the one used.
    HostConnection c;
    // Connect fails with 65535, the message names the library path, and no attachment is made.
    EXPECT_EQ(65535, c.connect(props({{u"VendorLibOSx", u"/nonexistent/libfbclient.so"}})));
    EXPECT_NE(std::string::npos, Utf8(c.message()).find("/nonexistent/libfbclient.so")) << Utf8(c.message());
    EXPECT_EQ("0", driverAttachments());
}

// Levels 0, 3 and -1 give read committed, 1 and 4 give concurrency, and 7 and 100 give read-only
// read committed; none of them waits on locks.
TEST_F(ConnectionExports, IsolationLevelsAsTheServerSeesThem) {
    struct Case {
        int32_t level;
        std::string seen;  // isolation mode (1 concurrency, 2 read committed), lock time-out, read-only
    } cases[] = {
        {0, "2,0,0"}, {1, "1,0,0"}, {3, "2,0,0"}, {4, "1,0,0"}, {7, "2,0,1"}, {100, "2,0,1"}, {-1, "2,0,0"},
    };
    // One connection serves every level, and each transaction ends before the next begins, so the
    // list holds at most one.
    HostConnection c;
    ASSERT_EQ(0, c.connect(props()));
    // Alternating commit and rollback checks that each of them ends the transaction.
    bool useCommit = true;
    for (const auto& k : cases) {
        DBXTransactionHandle tx = nullptr;
        ASSERT_EQ(0, c.begin(k.level, tx)) << k.level << ": " << Utf8(c.message());
        ASSERT_NE(nullptr, tx);
        EXPECT_EQ(k.seen, driverTransactions()) << "level " << k.level;
        EXPECT_EQ(0, useCommit ? c.commit(tx) : c.rollback(tx));
        EXPECT_EQ("<null>", driverTransactions()) << "level " << k.level;
        useCommit = !useCommit;
    }
}

// A time-out, when given, is the wait, with or without WaitOnLocks. WaitOnLocks alone shows -1,
// and a time-out of 0 stays 0. Every case begins at level 1, hence mode 1.
TEST_F(ConnectionExports, LockWaitAndTimeoutReachExplicitTransactions) {
    struct Case {
        DriverProperties extra;
        std::string seen;
    } cases[] = {
        {{{u"WaitOnLocks", u"True"}, {u"LockTimeout", u"10"}}, "1,10,0"},
        {{{u"WaitOnLocks", u"true"}}, "1,-1,0"},
        // A time-out given asks for waiting that long, also without "WaitOnLocks".
        {{{u"WaitOnLocks", u"False"}, {u"LockTimeout", u"10"}}, "1,10,0"},
        {{{u"LockTimeout", u"32767"}}, "1,32767,0"},
        {{{u"LockTimeout", u"0"}}, "1,0,0"},
    };
    // Each case gets a new connection, because the lock settings are given at connect.
    for (const auto& k : cases) {
        HostConnection c;
        ASSERT_EQ(0, c.connect(props(k.extra)));
        DBXTransactionHandle tx = nullptr;
        ASSERT_EQ(0, c.begin(1, tx));
        EXPECT_EQ(k.seen, driverTransactions());
        EXPECT_EQ(0, c.commit(tx));
    }
}

// 32767 is accepted above. From 32768 up, connect fails before attaching, with a message naming
// the property and its value.
TEST_F(ConnectionExports, ALockTimeoutBeyondWhatTheServerAcceptsIsRefusedAtConnect) {
    for (const char16_t* value : {u"32768", u"100000", u"2147483647"}) {
        HostConnection c;
        EXPECT_EQ(65535, c.connect(props({{u"LockTimeout", value}})));
        const std::string message = Utf8(c.message());
        EXPECT_NE(std::string::npos, message.find("LockTimeout")) << message;
        EXPECT_NE(std::string::npos, message.find(Utf8(value))) << message;
        EXPECT_EQ("0", driverAttachments()) << "no attempt to connect";
    }
}

// The message is compared in full; 65536 and -1 lie just outside the range it names.
TEST_F(ConnectionExports, AVigilPortOutsideTheTcpRangeIsRefusedAtConnect) {
    for (const char16_t* value : {u"70000", u"65536", u"-1"}) {
        HostConnection c;
        EXPECT_EQ(65535, c.connect(props({{u"VigilPort", value}})));
        EXPECT_EQ("VigilPort " + Utf8(value) + " is out of range: a TCP port lies between 0 and 65535",
                  Utf8(c.message()));
        EXPECT_EQ("0", driverAttachments()) << "no attempt to connect";
    }
}

// Two transactions of different levels run side by side and end independently, with the older
// listed first.
TEST_F(ConnectionExports, SeveralTransactionsAtOnce) {
    HostConnection c;
    ASSERT_EQ(0, c.connect(props()));
    DBXTransactionHandle a = nullptr, b = nullptr;
    ASSERT_EQ(0, c.begin(0, a));
    ASSERT_EQ(0, c.begin(7, b));
    EXPECT_EQ("2,0,0;2,0,1", driverTransactions());
    EXPECT_EQ(0, c.rollback(a));
    EXPECT_EQ("2,0,1", driverTransactions());
    EXPECT_EQ(0, c.commit(b));
    EXPECT_EQ("<null>", driverTransactions());
}

// Level 2 is refused with 65535 and the message, yet a record is still written to refused and the
// server starts nothing. A later begin still works.
TEST_F(ConnectionExports, DirtyReadIsRefusedAndLeavesTheConnectionUsable) {
    HostConnection c;
    ASSERT_EQ(0, c.connect(props()));
    DBXTransactionHandle refused = nullptr;
    EXPECT_EQ(65535, c.begin(2, refused));
    EXPECT_EQ(u"InterBase does not support the \"Dirty Read\" transaction isolation level.", c.message());
    ASSERT_NE(nullptr, refused) << "the record is handed over also when the start fails";
    EXPECT_EQ("<null>", driverTransactions());

    DBXTransactionHandle tx = nullptr;
    ASSERT_EQ(0, c.begin(4, tx));
    EXPECT_EQ("1,0,0", driverTransactions());
    // Ending the refused record is harmless and does not touch the running transaction.
    EXPECT_EQ(0, c.rollback(refused));
    EXPECT_EQ("1,0,0", driverTransactions());
    EXPECT_EQ(0, c.commit(tx));
    EXPECT_EQ("<null>", driverTransactions());
}

// Each connection finds only its own records. b answers 65535 with the message for both commit and
// rollback, and a can still commit afterwards.
TEST_F(ConnectionExports, ARecordOfAnotherConnectionIsNotFound) {
    HostConnection a, b;
    ASSERT_EQ(0, a.connect(props()));
    ASSERT_EQ(0, b.connect(props()));
    DBXTransactionHandle tx = nullptr;
    ASSERT_EQ(0, a.begin(1, tx));
    EXPECT_EQ(65535, b.commit(tx));
    EXPECT_EQ(u"Unable to find transaction", b.message());
    EXPECT_EQ(65535, b.rollback(tx));
    EXPECT_EQ("1,0,0", driverTransactions()) << "the transaction still runs and its record is still valid";
    EXPECT_EQ(0, a.commit(tx));
    EXPECT_EQ("<null>", driverTransactions());
}

// Disconnect rolls back both transactions and detaches, and a later commit on one of their records
// answers 65535. The same handle then connects again, and the close in its destructor detaches, so
// no attachment is left after the block.
TEST_F(ConnectionExports, DisconnectRollsBackOpenTransactionsAndCloseDisconnects) {
    DBXTransactionHandle a = nullptr, b = nullptr;
    {
        HostConnection c;
        ASSERT_EQ(0, c.connect(props()));
        ASSERT_EQ(0, c.begin(0, a));
        ASSERT_EQ(0, c.begin(1, b));
        EXPECT_EQ("2,0,0;1,0,0", driverTransactions());
        EXPECT_EQ(0, c.disconnect());
        EXPECT_EQ("0", driverAttachments());
        // The transactions are gone with the attachment; their records are no longer known.
        EXPECT_EQ(65535, c.commit(a));
        EXPECT_EQ(u"Unable to find transaction", c.message());

        // Closing a connected handle detaches as well.
        ASSERT_EQ(0, c.connect(props()));
        DBXTransactionHandle open = nullptr;
        ASSERT_EQ(0, c.begin(0, open));
        EXPECT_EQ("1", driverAttachments());
        ASSERT_EQ(0, c.commit(open));
    }
    EXPECT_EQ("0", driverAttachments());
    // The records of the transactions that the disconnect ended went with the close of their connection.
}

// Every record that DBXConnection_BeginTransaction hands out is freed once: by the Commit or Rollback that ends its
// transaction, by one that finds its transaction gone with a Disconnect, or at the latest by the close of its
// connection. A call with a record that its connection freed is answered from the connection's own transactions,
// without reading the record, as is a call on another connection. In a process of its own, whose end the leak
// checker of the sanitizer build checks (a read of a freed record is a fault there too); the process reports what
// else it found wrong on its error output.
TEST_F(ConnectionExports, EveryTransactionRecordIsFreedOnce) {
    enum class Before { Nothing, Disconnect, Close };
    enum class After { Nothing, Commit, Rollback, EndTwice, OnAnotherConnection };
    struct Case {
        const char* name;
        Before before;  // what comes while the transactions are open
        After after;    // what the host then does with their records (EndTwice: a commit, then a rollback)
    };
    // Seven cases, each pairing what happens while three transactions are open with what the host
    // later does with their records.
    static constexpr Case kCases[] = {
        {"ended twice while connected", Before::Nothing, After::EndTwice},
        {"left open at Disconnect and at Close", Before::Disconnect, After::Nothing},
        {"left open at Close", Before::Close, After::Nothing},
        {"committed after Disconnect", Before::Disconnect, After::Commit},
        {"rolled back after Disconnect", Before::Disconnect, After::Rollback},
        {"ended twice after Disconnect", Before::Disconnect, After::EndTwice},
        {"ended on another connection after Close", Before::Close, After::OnAnotherConnection},
    };
    // Checks go into faults instead of gtest assertions, because the body runs in a child process
    // whose verdict is its exit code. The faults are printed to its error output.
    std::vector<std::string> faults;
    auto check = [&](bool holds, const Case& k, const std::string& what) {
        if (!holds) faults.push_back(std::string(k.name) + ": " + what);
    };
    auto run = [&] {
        for (const Case& k : kCases) {
            // The other connection is opened before c and outlives it, so records freed with the
            // close of c can still be handed to a live connection.
            HostConnection other;
            check(other.connect(props()) == 0, k, "the other connection's connect");
            // Record 0 is read committed, record 1 is concurrency, and record 2 is the refused
            // level 2.
            std::vector<DBXTransactionHandle> records(3, nullptr);
            {
                HostConnection c;
                check(c.connect(props()) == 0, k, "connect");
                check(c.begin(0, records[0]) == 0, k, "begin");
                check(c.begin(1, records[1]) == 0, k, "begin");
                // A record whose start was refused is the connection's as well.
                check(c.begin(2, records[2]) == 65535 && records[2], k, "a refused begin hands out its record");
                if (k.before == Before::Disconnect) {
                    check(c.disconnect() == 0, k, "disconnect");
                    check(driverAttachments() == "1", k, "only the other connection attached");
                }
                // There is no round when c is about to close or when the host does nothing, two
                // rounds for EndTwice and one otherwise. For example, Disconnect with Commit runs
                // one round of commits.
                const int rounds = k.before == Before::Close      ? 0
                                   : k.after == After::EndTwice ? 2
                                   : k.after == After::Nothing  ? 0
                                                                : 1;
                for (int round = 0; round < rounds; ++round) {
                    // Round 1 is always a rollback, so EndTwice commits first and then rolls back.
                    const bool rollback = k.after == After::Rollback || round == 1;
                    for (std::size_t i = 0; i < records.size(); ++i) {
                        const DBXResult r = rollback ? c.rollback(records[i]) : c.commit(records[i]);
                        const std::string which =
                            "round " + std::to_string(round) + ", record " + std::to_string(i) + ": ";
                        // The first end succeeds where the transaction is there, and where a refused start left
                        // nothing to end.
                        if (round == 0 && (i == 2 || k.before == Before::Nothing)) {
                            check(r == 0, k, which + "result " + std::to_string(r) + ", " + Utf8(c.message()));
                            continue;
                        }
                        // Everything else must fail with the message. For example, round 1 of
                        // EndTwice fails for all three records, the refused one included.
                        check(r == 65535, k, which + "result " + std::to_string(r));
                        check(c.message() == u"Unable to find transaction", k, which + Utf8(c.message()));
                    }
                }
            }
            // These records belonged to c, which is now closed, and other must answer without
            // reading them.
            if (k.after == After::OnAnotherConnection) {
                for (DBXTransactionHandle t : records) {
                    check(other.commit(t) == 65535, k, "commit on the other connection");
                    check(other.message() == u"Unable to find transaction", k, Utf8(other.message()));
                    check(other.rollback(t) == 65535, k, "rollback on the other connection");
                }
            }
            // The other connection's own transactions are untouched by all this.
            DBXTransactionHandle own = nullptr;
            check(other.begin(0, own) == 0 && other.commit(own) == 0, k, "a transaction of the other connection");
        }
    };
    // The threadsafe style runs the child as a new run of the test binary instead of a fork, so
    // the child sets up its own fixture.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 means no fault was found, and the empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            run();
            for (const std::string& fault : faults) std::fprintf(stderr, "%s\n", fault.c_str());
            // The folder of this process's copy of the fixture, which no destructor removes after the exit.
            std::error_code ignored;
            std::filesystem::remove_all(dir_.path(), ignored);
            std::exit(faults.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Names must match exactly: "productversion" in lower case is not answered, and each unanswered
// name gives 5 with an empty value. A limit of 3 cuts ProductVersion to its first 3 units with
// success, while a limit of 0 or a null buffer gives 5.
TEST_F(ConnectionExports, VendorProperties) {
    HostConnection c;
    ASSERT_EQ(0, c.connect(props({{u"UseQuoteChar", u"True"}})));
    EXPECT_EQ(std::make_pair(0, std::u16string(u"True")), c.vendor(u"UseQuoteChar"));
    EXPECT_EQ(std::make_pair(0, std::u16string(u"False")), c.vendor(u"UseUnicode"));
    EXPECT_EQ(std::make_pair(0, std::u16string(u"False")), c.vendor(u"UnicodeEncoding"));
    for (const char16_t* unanswered : {u"productversion", u"SchemaName", u"ParamPrefix", u"IsSQLAzureEdition",
                                       u"NoSuchProperty", u""}) {
        const auto [r, value] = c.vendor(unanswered);
        EXPECT_EQ(5, r) << Utf8(unanswered);
        EXPECT_EQ(u"", value) << Utf8(unanswered);
    }
    const std::u16string full = c.vendor(u"ProductVersion").second;
    ASSERT_GT(full.size(), 3u);
    EXPECT_EQ(std::make_pair(0, full.substr(0, 3)), c.vendor(u"ProductVersion", 3));
    // No room for text: nothing is written beyond the terminator.
    EXPECT_EQ(5, c.vendor(u"ProductVersion", 0).first);
    EXPECT_EQ(5, api().connectionGetVendorProperty(c.handle(), u"ProductVersion", nullptr, 128));

    // A second connection turns UseUnicode on and leaves UseQuoteChar at its default, False.
    HostConnection d;
    ASSERT_EQ(0, d.connect(props({{u"UseUnicode", u"True"}, {u"SqlDialect", u"3"}})));
    EXPECT_EQ(std::make_pair(0, std::u16string(u"True")), d.vendor(u"UseUnicode"));
    EXPECT_EQ(std::make_pair(0, std::u16string(u"False")), d.vendor(u"UseQuoteChar"));
}

// Every export answers 4 to a null handle, and the failed BeginTransaction leaves tx as it was.
TEST_F(ConnectionExports, NullAndWrongHandles) {
    const Api& a = api();
    DBXTransactionHandle tx = reinterpret_cast<DBXTransactionHandle>(0x55);
    const DBXWideChar* names[] = {u"Database"};
    const DBXWideChar* values[] = {u"x"};
    DBXWideChar buffer[8] = {};
    EXPECT_EQ(4, a.connectionConnect(nullptr, 1, names, values));
    EXPECT_EQ(4, a.connectionDisconnect(nullptr));
    EXPECT_EQ(4, a.connectionSetCallbackEvent(nullptr, nullptr, nullptr));
    EXPECT_EQ(4, a.connectionGetMetaData(nullptr, nullptr));
    EXPECT_EQ(4, a.connectionGetVendorProperty(nullptr, u"ProductVersion", buffer, 7));
    EXPECT_EQ(4, a.connectionBeginTransaction(nullptr, &tx, 0));
    EXPECT_EQ(reinterpret_cast<DBXTransactionHandle>(0x55), tx);
    EXPECT_EQ(4, a.connectionCommit(nullptr, tx));
    EXPECT_EQ(4, a.connectionRollback(nullptr, tx));
    EXPECT_EQ(4, a.connectionGetIsolation(nullptr, nullptr));
    DBXConnectionHandle conn = nullptr;
    EXPECT_EQ(4, a.driverCreateConnection(nullptr, &conn));
    EXPECT_EQ(nullptr, conn);

    HostConnection c;
    // On a handle that was never connected, a null record or a null out-pointer answers 4.
    // GetIsolation answers 0 without writing, and GetMetaData answers 5 and writes a null.
    EXPECT_EQ(4, a.connectionCommit(c.handle(), nullptr));
    EXPECT_EQ(4, a.connectionBeginTransaction(c.handle(), nullptr, 0));
    int32_t isolation = 77;
    EXPECT_EQ(0, a.connectionGetIsolation(c.handle(), &isolation));
    EXPECT_EQ(77, isolation);
    DBXHandle meta = nullptr;
    EXPECT_EQ(5, a.connectionGetMetaData(c.handle(), &meta));
    EXPECT_EQ(nullptr, meta);
    EXPECT_EQ(65535, a.connectionConnect(c.handle(), 0, nullptr, nullptr)) << "no database name";
    EXPECT_FALSE(c.message().empty());
    // A handle of another kind.
    EXPECT_EQ(4, a.connectionConnect(c.driver(), 1, names, values));
    EXPECT_EQ(4, a.connectionDisconnect(c.driver()));
    EXPECT_EQ(4, a.connectionBeginTransaction(c.driver(), &tx, 0));
    // A null callback and a null handle are accepted on a real connection.
    EXPECT_EQ(0, a.connectionSetCallbackEvent(c.handle(), nullptr, nullptr));
}

// What the framework's trace callback received.
struct TraceLog {
    std::vector<std::pair<int32_t, std::u16string>> events;
    static int32_t Record(DBXCallbackHandle handle, int32_t category, const DBXWideChar* message) {
        static_cast<TraceLog*>(handle)->events.emplace_back(category, message ? message : u"<null>");
        return 0;
    }
};

// A connect and disconnect made before the callback is set leave the log empty. Connection steps
// arrive with 16 and transaction steps with 32, each as the step starts. So the refused begin is
// logged, the rollback of its record is not, and the failed connect without a user logs an empty
// name.
TEST_F(ConnectionExports, TraceCallbackReceivesTheStartOfEachStep) {
    TraceLog log;
    HostConnection c;
    const std::u16string user = u"user \"SYSDBA\", server \"\"";
    // Before a callback is set nothing is traced.
    ASSERT_EQ(0, c.connect(props()));
    ASSERT_EQ(0, c.disconnect());
    ASSERT_EQ(0, api().connectionSetCallbackEvent(c.handle(), &log, &TraceLog::Record));
    EXPECT_TRUE(log.events.empty());

    ASSERT_EQ(0, c.connect(props()));
    DBXTransactionHandle a = nullptr, b = nullptr, refused = nullptr;
    ASSERT_EQ(0, c.begin(0, a));
    ASSERT_EQ(0, c.commit(a));
    ASSERT_EQ(0, c.begin(1, b));
    ASSERT_EQ(0, c.rollback(b));
    EXPECT_EQ(65535, c.begin(2, refused));
    EXPECT_EQ(0, c.rollback(refused));
    ASSERT_EQ(0, c.disconnect());
    EXPECT_EQ(65535, c.connect({{u"Database", U16((dir_.path() / "missing.fdb").string())}}));
    const std::vector<std::pair<int32_t, std::u16string>> expected = {
        {16, u"Connect: " + user},
        {32, u"Begin transaction: " + user},
        {32, u"Commit: " + user},
        {32, u"Begin transaction: " + user},
        {32, u"Rollback: " + user},
        {32, u"Begin transaction: " + user},  // refused after its start was announced
        {16, u"Disconnect: " + user},
        {16, u"Connect: user \"\", server \"\""},  // a failed connect reaches the framework only as its result
    };
    // The sizes are compared first, so a missing or extra event fails before the loop indexes out
    // of range.
    ASSERT_EQ(expected.size(), log.events.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, log.events[i].first) << i;
        // The texts are compared as UTF-8 so that a mismatch prints readably.
        EXPECT_EQ(Utf8(expected[i].second), Utf8(log.events[i].second)) << i;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The default transaction that statements use, started in-process (the command layer starts it).

class DefaultTransaction : public ConnectionExports {};

// The connection object is made in-process and connected through the export, so its default
// transaction can be started directly. The unprefixed name matches in any letter case, while the
// prefixed one matches only as written. ReadCommitted with WaitOnLocks shows a time-out of -1.
TEST_F(DefaultTransaction, TakesTransIsolationWaitOnLocksAndLockTimeoutFromTheProperties) {
    struct Case {
        DriverProperties extra;
        std::string seen;
    } cases[] = {
        {{}, "2,0,0"},
        {{{u"QuorixInterBase TransIsolation", u"RepeatableRead"}}, "1,0,0"},
        {{{u"TransIsolation", u"Snapshot"}, {u"WaitOnLocks", u"True"}, {u"LockTimeout", u"5"}}, "1,5,0"},
        {{{u"transisolation", u"snapshot"}}, "1,0,0"},
        {{{u"QuorixInterBase transisolation", u"snapshot"}}, "2,0,0"},  // not a recognised name
        {{{u"TransIsolation", u"ReadCommitted"}, {u"WaitOnLocks", u"True"}}, "2,-1,0"},
    };
    for (const auto& k : cases) {
        dbx::TQelSQLConnection conn(0);
        const DriverProperties p = props(k.extra);
        std::vector<const char16_t*> names, values;
        for (const auto& [n, v] : p) {
            names.push_back(n.c_str());
            values.push_back(v.c_str());
        }
        ASSERT_EQ(0, DBXConnection_Connect(static_cast<dbx::TVxSQLObject*>(&conn), static_cast<int32_t>(p.size()), names.data(), values.data()));
        conn.GetDefaultTransaction().StartTransaction(false);
        EXPECT_EQ(k.seen, driverTransactions());
        conn.GetDefaultTransaction().Commit(false);
        EXPECT_EQ("<null>", driverTransactions());
        EXPECT_EQ(0, conn.disconnect());
    }
}

// Disconnect rolls back the running default transaction, clears its in-transaction flag and
// detaches.
TEST_F(DefaultTransaction, DisconnectRollsItBack) {
    dbx::TQelSQLConnection conn(0);
    const DriverProperties p = props();
    std::vector<const char16_t*> names, values;
    for (const auto& [n, v] : p) {
        names.push_back(n.c_str());
        values.push_back(v.c_str());
    }
    ASSERT_EQ(0, DBXConnection_Connect(static_cast<dbx::TVxSQLObject*>(&conn), static_cast<int32_t>(p.size()), names.data(), values.data()));
    conn.GetDefaultTransaction().StartTransaction(false);
    EXPECT_EQ("2,0,0", driverTransactions());
    EXPECT_EQ(0, conn.disconnect());
    EXPECT_FALSE(conn.GetDefaultTransaction().GetInTransaction());
    EXPECT_EQ("0", driverAttachments());
}

// ---------------------------------------------------------------------------------------------------------
// Through the TCP server: logins are checked there, and connections can be lost.

class ServerConnection : public kes::test::ServerDatabaseTest {
protected:
    // The server name and the password are passed in, and the rest matches the embedded set.
    DriverProperties props(const std::string& database, const std::u16string& pass,
                           DriverProperties extra = {}) const {
        DriverProperties p = {{u"Database", U16(database)}, {u"User_Name", u"SYSDBA"}, {u"Password", pass}};
        p.insert(p.end(), extra.begin(), extra.end());
        return p;
    }
};

// A wrong password and an unknown user without a password both answer 12 with a message. The same
// handle then connects with the right password, and the server's version is expected to start with
// '3'.
TEST_F(ServerConnection, RefusedLoginGivesTwelve) {
    HostConnection c;
    EXPECT_EQ(12, c.connect(props(remoteName(), u"wrong password")));
    EXPECT_FALSE(c.message().empty());
    EXPECT_EQ(12, c.connect({{u"Database", U16(remoteName())}, {u"User_Name", u"NOBODY"}}));
    EXPECT_EQ(0, c.connect(props(remoteName(), U16(password())))) << Utf8(c.message());
    const auto [r, version] = c.vendor(u"ProductVersion");
    EXPECT_EQ(0, r);
    EXPECT_EQ(u'3', version[0]);
}

// ForceUsingDefaultPort writes the port into a "host:path" name, and leaves the client's protocol forms as they are.
TEST_F(ServerConnection, TheDefaultPortForcedKeepsEveryFormOfTheName) {
    // After the host of a protocol form, the first "/" ends the host: an absolute path takes a second one.
    for (const std::string& name : {"127.0.0.1:" + databasePath(), "inet://127.0.0.1/" + databasePath(),
                                    "inet4://127.0.0.1/" + databasePath(), "inet://127.0.0.1:3050/" + databasePath(),
                                    "inet://" + databasePath()}) {
        // Every name must connect, so forcing the port leaves each form readable by the client.
        HostConnection c;
        EXPECT_EQ(0, c.connect(props(name, U16(password()), {{u"ForceUsingDefaultPort", u"True"}})))
            << name << ": " << Utf8(c.message());
    }
}

// The relay sits between client and server. Dropping its one connection makes the next step fail
// with 65535 and a message, while the driver attaches again behind it, which the relay counts as a
// second accepted connection. The next begin then works, and the failed record rolls back with 0.
TEST_F(ServerConnection, LostConnectionIsReestablished) {
    kes::test::ConnectionRelay relay;
    HostConnection c;
    ASSERT_EQ(0, c.connect(props(remoteName(relay.port()), U16(password())))) << Utf8(c.message());
    ASSERT_EQ(1, relay.accepted());
    ASSERT_EQ(1, relay.dropConnections());

    // The failing step still fails, but the connection is attached again behind it.
    DBXTransactionHandle failed = nullptr;
    EXPECT_EQ(65535, c.begin(0, failed));
    EXPECT_FALSE(c.message().empty());
    EXPECT_EQ(2, relay.accepted());
    DBXTransactionHandle tx = nullptr;
    ASSERT_EQ(0, c.begin(0, tx)) << Utf8(c.message());
    EXPECT_EQ(0, c.commit(tx));
    EXPECT_EQ(0, c.rollback(failed));
    EXPECT_EQ(0, c.vendor(u"ProductVersion").first);
}

// With Reconnect off, both begins fail, the relay sees no second connection, and both records
// still roll back with 0. With a transaction open, the driver doesn't reconnect either.
TEST_F(ServerConnection, NoReconnectionWhenSwitchedOffOrInsideATransaction) {
    kes::test::ConnectionRelay relay;
    {
        HostConnection c;
        ASSERT_EQ(0, c.connect(props(remoteName(relay.port()), U16(password()), {{u"Reconnect", u"False"}})));
        ASSERT_EQ(1, relay.dropConnections());
        DBXTransactionHandle t1 = nullptr, t2 = nullptr;
        EXPECT_EQ(65535, c.begin(0, t1));
        EXPECT_EQ(65535, c.begin(0, t2));
        EXPECT_EQ(1, relay.accepted());
        EXPECT_EQ(0, c.rollback(t1));
        EXPECT_EQ(0, c.rollback(t2));
    }
    {
        HostConnection c;
        ASSERT_EQ(0, c.connect(props(remoteName(relay.port()), U16(password()))));
        const int before = relay.accepted();
        DBXTransactionHandle open = nullptr, next = nullptr;
        ASSERT_EQ(0, c.begin(0, open));
        ASSERT_EQ(1, relay.dropConnections());
        // A transaction is open: reconnecting would silently lose it.
        EXPECT_EQ(65535, c.begin(0, next));
        EXPECT_EQ(before, relay.accepted());
        EXPECT_EQ(0, c.rollback(next));
        // The client lets go of a transaction whose connection is lost: its rollback succeeds.
        EXPECT_EQ(0, c.rollback(open)) << Utf8(c.message());
    }
}

}  // namespace
