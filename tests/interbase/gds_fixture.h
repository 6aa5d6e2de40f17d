/*
 * Gives each test a fresh database holding one table with every column type and two procedures,
 * plus a GDS connection and a started transaction on it. SetUp only builds the schema, so a test
 * must call Connect before it uses connection_ or transaction_. Connect lets the test choose
 * whether strings are Unicode and which character set the attachment uses. TearDown rolls back any
 * transaction still open and then releases the transaction before the connection it was added to.
 */
#pragma once
// A connected GDS connection and a started transaction on a fresh database holding every column type.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/property_ids.h"
#include "interbase/gds_connection.h"
#include "interbase/gds_transaction.h"
#include "interbase/property_ids.h"
#include "tests/support/temp_database.h"

namespace kes::test {

class GDSFixture : public TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        // ADDUP returns a single row of outputs. SERIES suspends once for each K from 1 to N, so
        // it is selected from as a source of rows.
        exec({"CREATE TABLE ALLTYPES (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, BI BIGINT, "
              "N4 NUMERIC(4,2), N9 NUMERIC(9,3), N18 NUMERIC(18,4), D9 DECIMAL(9,2), F FLOAT, DP DOUBLE PRECISION, "
              "DT DATE, TM TIME, TS TIMESTAMP, C CHAR(10), VU VARCHAR(40) CHARACTER SET UTF8, "
              "VW VARCHAR(20) CHARACTER SET WIN1252, VO VARCHAR(16) CHARACTER SET OCTETS, "
              "BT BLOB SUB_TYPE 1 CHARACTER SET UTF8, BB BLOB SUB_TYPE 0, B BOOLEAN)",
              "CREATE PROCEDURE ADDUP (A INTEGER, B INTEGER) RETURNS (SUMMED INTEGER, TXT VARCHAR(20)) AS "
              "BEGIN SUMMED = A + B; TXT = 'sum ' || (A + B); END",
              "CREATE PROCEDURE SERIES (N INTEGER) RETURNS (K INTEGER) AS "
              "BEGIN K = 1; WHILE (K <= N) DO BEGIN SUSPEND; K = K + 1; END END"});
    }
    void TearDown() override {
        // The rollback needs the attachment, so it runs while connection_ is still held, and the
        // transaction is released first.
        if (transaction_ && transaction_->GetInTransaction()) transaction_->Rollback();
        transaction_.reset();
        connection_.reset();
    }

    void Connect(bool useUnicode, const char16_t* charset = u"UTF8") {
        connection_ = std::make_unique<ib::TGDSConnection>();
        connection_->SetProp(core::prDatabase, rtl::Variant::FromUString(rtl::Utf8ToUtf16(databasePath())));
        connection_->SetProp(core::prUsername, rtl::Variant::FromUString(u"SYSDBA"));
        connection_->SetProp(core::prPassword, rtl::Variant::FromUString(u"masterkey"));
        connection_->SetProp(ib::prClientLibrary, rtl::Variant::FromUString(u"libfbclient.so.2"));
        connection_->SetProp(core::prUseUnicode, rtl::Variant(useUnicode));
        connection_->SetProp(ib::prCharset, rtl::Variant::FromUString(charset));
        connection_->Connect(u"");
        transaction_ = std::make_unique<ib::TGDSTransaction>();
        transaction_->AddConnection(connection_.get());
        transaction_->StartTransaction();
    }

    std::unique_ptr<ib::TGDSConnection> connection_;
    std::unique_ptr<ib::TGDSTransaction> transaction_;
};

}  // namespace kes::test
