// The generic driver connection's transactions: the core connection's internal transaction, the hooks
// around its start and auto-commit switched off while it is open.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/property_ids.h"
#include "core/vx_connection.h"
#include "dbexpress/sql_command.h"
#include "dbexpress/sql_connection.h"
#include "dbexpress/sql_metadata.h"

namespace {

using namespace dbx;

using Journal = std::vector<std::string>;

// Records each start, commit and rollback in the shared journal. A start also notes the owning
// connection's auto-commit setting at that moment, which lets the test see what the driver did to
// it before starting.
class JournalTransaction : public core::TVxTransaction {
public:
    JournalTransaction(Journal& journal, const core::TVxConnection& connection, bool& refuseStart)
        : journal_(journal), connection_(connection), refuseStart_(refuseStart) {}
    void StartTransaction() override {
        // A refused start throws before anything is journaled or FActive is set. The driver must
        // turn this into an error code and a kept message rather than let it escape.
        if (refuseStart_) throw rtl::Exception(u"start refused");
        // The test sets auto-commit on, yet expects "off" here. So the driver switches it off
        // before this call, and the entry proves the order.
        journal_.push_back(std::string("start, auto-commit ") + (connection_.AutoCommit() ? "on" : "off"));
        FActive = true;
    }
    void Commit() override { end("commit"); }
    void Rollback() override { end("rollback"); }

private:
    // Commit and rollback both end the transaction the same way: log the word and mark it
    // inactive.
    void end(const char* what) {
        journal_.push_back(what);
        FActive = false;
    }
    // Held by reference, so the test's journal and flag must outlive the connection. Setting
    // refuseStart later affects every following start.
    Journal& journal_;
    const core::TVxConnection& connection_;
    bool& refuseStart_;
};

// A core connection whose only working part is CreateTransaction. The remaining overrides do
// nothing or return empty strings.
class JournalConnection : public core::TVxConnection {
public:
    JournalConnection(Journal& journal, bool& refuseStart) : journal_(journal), refuseStart_(refuseStart) {}
    std::unique_ptr<core::TVxTransaction> CreateTransaction() override {
        // Each transaction gets this connection, so its start reads the live auto-commit setting.
        return std::make_unique<JournalTransaction>(journal_, *this, refuseStart_);
    }
    void Disconnect() override {}
    void Ping() override {}
    void AssignConnect(core::TVxConnection*) override {}
    void CheckIsValid() override {}
    std::u16string GetServerVersion() override { return {}; }
    std::u16string GetServerVersionFull() override { return {}; }
    std::u16string GetClientVersion() override { return {}; }

private:
    Journal& journal_;
    bool& refuseStart_;
};

// A driver connection that keeps the generic transaction operations and records its hooks.
class GenericConnection : public TVxSQLConnection {
public:
    // The driver connection owns the core connection it is given. The journal is shared by both,
    // so hook entries and transaction entries land in one ordered list.
    GenericConnection(Journal& journal, bool& refuseStart)
        : TVxSQLConnection(0, std::make_unique<JournalConnection>(journal, refuseStart)), journal_(journal) {}
    void BeforeStartTransaction(const TTransactionDesc& desc) override {
        journal_.push_back("before " + std::to_string(desc.TransactionID));
    }
    void AfterStartTransaction(const TTransactionDesc& desc) override {
        journal_.push_back("after " + std::to_string(desc.TransactionID));
    }
    // The test issues no statements, so no command or metadata object is needed.
    std::unique_ptr<TVxSQLCommand> CreateCommand() override { return nullptr; }
    std::unique_ptr<TVxSQLMetaData> CreateMetaData() override { return nullptr; }

private:
    Journal& journal_;
};

TEST(GenericConnectionTransactions, HooksAroundTheStartAndAutoCommitOffWhileOpen) {
    Journal journal;
    bool refuseStart = false;
    GenericConnection connection(journal, refuseStart);
    // Auto-commit is on beforehand so the test can show it is off during the start and restored
    // afterwards.
    connection.Connection().SetProp(core::prAutoCommit, rtl::Variant(true));
    TTransactionDesc desc{};
    desc.TransactionID = 7;

    ASSERT_EQ(connection.beginTransaction(desc), 0);
    EXPECT_EQ(journal, (Journal{"before 7", "start, auto-commit off", "after 7"}));
    ASSERT_EQ(connection.commit(desc), 0);
    EXPECT_EQ(journal.back(), "commit");
    EXPECT_TRUE(connection.Connection().AutoCommit()) << "the connection's setting is back";

    journal.clear();
    ASSERT_EQ(connection.beginTransaction(desc), 0);
    ASSERT_EQ(connection.rollback(desc), 0);
    EXPECT_EQ(journal, (Journal{"before 7", "start, auto-commit off", "after 7", "rollback"}));
    EXPECT_TRUE(connection.Connection().AutoCommit());

    journal.clear();
    refuseStart = true;
    // A failed start gives 65535. The exception's text is kept as the connection's message.
    EXPECT_EQ(connection.beginTransaction(desc), 65535);
    EXPECT_EQ(connection.keptMessage()->text(), u"start refused");
    // The before hook has already run, but the after hook is skipped once the start fails.
    EXPECT_EQ(journal, (Journal{"before 7"})) << "no hook after a start that failed";
}

}  // namespace
