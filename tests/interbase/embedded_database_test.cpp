// The test fixture's own database: created fresh, attached with the embedded engine as SYSDBA.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_database.h"

namespace {

using kes::test::TempDatabaseTest;

TEST_F(TempDatabaseTest, CreatesAttachesAndRunsStatements) {
    ASSERT_TRUE(std::filesystem::exists(databasePath()));
    exec({"CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(20))", "INSERT INTO T VALUES (1, 'one')"});
    EXPECT_EQ("one", scalar("SELECT NAME FROM T WHERE ID = 1"));
    EXPECT_EQ("SYSDBA", scalar("SELECT CURRENT_USER FROM RDB$DATABASE"));
    EXPECT_EQ("", scalar("SELECT NAME FROM T WHERE ID = 2"));
}

TEST_F(TempDatabaseTest, ReportsClientErrors) {
    EXPECT_THROW(exec({"CREATE TABLE"}), std::runtime_error);
}

}  // namespace
