// Catalogue requests through a "Dbx.MetaData" command of the loaded library, against a fixture schema: every
// request word, the row layouts, masks (also with quotes) and the column types of catalogue rows.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/dbexpress/blackbox_fixture.h"
#include "tests/support/nullability_cases.h"

namespace {

using namespace kes::test::blackbox;
using Table = std::vector<std::vector<std::string>>;

// Each test gets two tables, a table whose name holds a quote, a view and two procedures, and then
// one "Dbx.MetaData" command on the connection. Every request() prepares and executes that same
// command.
class Catalogue : public BlackBoxTest {
protected:
    void SetUp() override {
        BlackBoxTest::SetUp();
        // The expected rows below come from this schema. CAT_A has eight columns of different
        // types, two named indexes plus its primary key. CAT_B has no index. "A'B" exercises
        // quoting. CAT_P has two inputs and three outputs, and CAT_Q has neither.
        exec({"create table CAT_A (ID integer not null primary key, NAME varchar(30) default 'x', BIG bigint, "
              "AMOUNT decimal(12,3), N52 numeric(5,2), N90 numeric(9,0), FLAG boolean, NOTE blob sub_type text)",
              "create unique index CAT_A_NAME on CAT_A (NAME)",
              "create descending index CAT_A_BIG on CAT_A (BIG)",
              "create table CAT_B (K smallint)",
              "create table \"A'B\" (Q integer)",
              "create view CAT_V as select ID, NAME from CAT_A",
              "create procedure CAT_P (A integer, B varchar(10)) returns (R bigint, S decimal(12,3), T boolean) "
              "as begin R = A; suspend; end",
              "create procedure CAT_Q as begin end"});
        meta_ = std::make_unique<Command>(connection(), u"Dbx.MetaData");
    }
    void TearDown() override {
        // The command is released before BlackBoxTest::TearDown, so teardown runs in the reverse
        // order of SetUp.
        meta_.reset();
        BlackBoxTest::TearDown();
    }
    // Runs a request (prepared, then executed) and gives its column names and rows.
    Table request(const std::u16string& text, std::vector<std::string>* names = nullptr) {
        // The one command is reused for every request, so any reader left by the previous request
        // is closed before preparing again.
        meta_->closeReader();
        EXPECT_EQ(0, meta_->prepare(text));
        const DBXResult r = meta_->execute();
        EXPECT_EQ(0, r) << U8(text);
        // On failure a one-row table holding "<failed r>" comes back. The caller's comparison then
        // fails and shows the result code, and a null reader is never read.
        if (r != 0 || !meta_->reader()) return {{"<failed " + std::to_string(r) + ">"}};
        if (names) {
            names->clear();
            // Column names are read from the reader's column descriptions in column order, so the
            // Names vectors below also check the layout order.
            for (int32_t i = 0; i < ColumnCount(meta_->reader()); ++i) names->push_back(ColumnOf(meta_->reader(), i).name);
        }
        return Rows(meta_->reader());
    }
    // Takes column i of each row. A row shorter than i+1 entries gives "<missing>", so a layout
    // mismatch shows up in the comparison instead of indexing out of range. For example, a 3-entry
    // row with i = 4 gives "<missing>".
    static std::vector<std::string> Column(const Table& t, std::size_t i) {
        std::vector<std::string> out;
        for (const auto& row : t) out.push_back(i < row.size() ? row[i] : "<missing>");
        return out;
    }
    Command& meta() { return *meta_; }

private:
    std::unique_ptr<Command> meta_;
};

using Names = std::vector<std::string>;

TEST_F(Catalogue, DatabaseDataTypesAndUsers) {
    Names names;
    // GetDatabase gives one row. Both quote characters are empty strings, MaxCommands is
    // 2147483647, and the three Supports flags are 1.
    EXPECT_EQ((Table{{"", "", "2147483647", "1", "1", "1"}}), request(u"GetDatabase", &names));
    EXPECT_EQ((Names{"QuoteChar", "ProcedureQuoteChar", "MaxCommands", "SupportsTransactions",
                     "SupportsNestedTransactions", "SupportsRowSetSize"}),
              names);
    // The request word is matched without regard to case: "getdatatypes" in lower case succeeds.
    const Table types = request(u"getdatatypes", &names);
    EXPECT_EQ((Names{"RECNO", "CATALOG_NAME", "SCHEMA_NAME", "OBJECT_NAME"}), names);
    // The type names come back in alphabetical order, eleven of them, with RECNO numbering them 1
    // to 11.
    EXPECT_EQ((Names{"BLOB", "CHAR", "DATE", "DOUBLE PRECISION", "FLOAT", "INTEGER", "NUMERIC", "SMALLINT", "TIME",
                     "TIMESTAMP", "VARCHAR"}),
              Column(types, 3));
    EXPECT_EQ((Names{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}), Column(types, 0));
    EXPECT_EQ(Names(11, "<NULL>"), Column(types, 1));
    // GetUsers succeeds with result 0 and an empty table, rather than the 5 that unknown words
    // give.
    EXPECT_EQ(Table{}, request(u"GetUsers"));
}

TEST_F(Catalogue, Tables) {
    Names names;
    // For tables, CATALOG_NAME is NULL, SCHEMA_NAME holds the owner SYSDBA, and TABLE_TYPE is 1
    // for a user table.
    EXPECT_EQ((Table{{"1", "<NULL>", "SYSDBA", "CAT_A", "1"}}), request(u"GetTables CAT_A", &names));
    EXPECT_EQ((Names{"RECNO", "CATALOG_NAME", "SCHEMA_NAME", "TABLE_NAME", "TABLE_TYPE"}), names);
    // A "%" mask and no mask at all both give the three user tables sorted by name. The view is
    // left out when no type word is given.
    EXPECT_EQ((Names{"A'B", "CAT_A", "CAT_B"}), Column(request(u"GetTables %"), 3));
    EXPECT_EQ((Names{"A'B", "CAT_A", "CAT_B"}), Column(request(u"GetTables"), 3));
    EXPECT_EQ((Names{"CAT_A", "CAT_B"}), Column(request(u"GetTables CAT%"), 3));
    // A type word limits the kind. "View" gives only CAT_V, with TABLE_TYPE 2.
    EXPECT_EQ((Table{{"1", "<NULL>", "SYSDBA", "CAT_V", "2"}}), request(u"GetTables % View"));
    // Several type words combine, and their case does not matter. The three tables (type 1) come
    // before the view (type 2).
    EXPECT_EQ((Names{"1", "1", "1", "2"}), Column(request(u"GetTables % Table VIEW"), 4));
    EXPECT_EQ((Names{"CAT_A"}), Column(request(u"gettables cat_a"), 3)) << "masks are upper-cased";

    // SystemTable rows are counted against the relations with a nonzero system flag. Each such row
    // must carry type 5 or 6.
    const Table system = request(u"GetTables % SystemTable");
    EXPECT_EQ(scalar("select count(*) from rdb$relations where rdb$system_flag <> 0"),
              std::to_string(system.size()));
    for (const auto& row : system) EXPECT_TRUE(row[4] == "5" || row[4] == "6") << row[3] << " " << row[4];

    // A quoted name finds the table whose name holds a quote; a mask never becomes SQL.
    EXPECT_EQ((Names{"A'B"}), Column(request(u"GetTables \"A'B\""), 3));
    // Text with a quote and SQL fragments is matched as a name only. It finds nothing and gives an
    // empty table, not an error and not every table.
    EXPECT_EQ(Table{}, request(u"GetTables X' OR 1=1 --"));
    EXPECT_EQ(Table{}, request(u"GetTables X' OR 'A'='A"));
    // The same holds for the part after the point in a two-part GetColumns mask.
    EXPECT_EQ(Table{}, request(u"GetColumns CAT_A.X' OR 1=1 --"));
}

TEST_F(Catalogue, ColumnsAndTheirTypes) {
    Names names;
    // The NAME row shows the derivation of length and precision. VARCHAR(30) gives precision 120,
    // which is 30 × 4, and length 121, one more. N90, numeric(9,0), is reported with type 6 and
    // length 4 like INTEGER. N52 has type 8 and length 34 like DECIMAL.
    const Table cols = request(u"GetColumns CAT_A.%", &names);
    EXPECT_EQ((Names{"RECNO", "CATALOG_NAME", "SCHEMA_NAME", "TABLE_NAME", "COLUMN_NAME", "COLUMN_POSITION",
                     "COLUMN_TYPE", "COLUMN_DATATYPE", "COLUMN_TYPENAME", "COLUMN_SUBTYPE", "COLUMN_LENGTH",
                     "COLUMN_PRECISION", "COLUMN_SCALE", "COLUMN_NULLABLE"}),
              names);
    // name, position, default flag, type, type name, subtype, length, precision, scale, nullable
    const Table expected = {
        {"ID", "0", "0", "6", "INTEGER", "0", "4", "4", "0", "0"},
        {"NAME", "1", "8", "1", "VARCHAR", "0", "121", "120", "0", "1"},
        {"BIG", "2", "0", "18", "BIGINT", "0", "8", "19", "0", "1"},
        {"AMOUNT", "3", "0", "8", "DECIMAL", "0", "34", "12", "3", "1"},
        {"N52", "4", "0", "8", "NUMERIC", "0", "34", "5", "2", "1"},
        {"N90", "5", "0", "6", "NUMERIC", "0", "4", "9", "0", "1"},
        {"FLAG", "6", "0", "4", "BOOLEAN", "0", "2", "1", "0", "1"},
        {"NOTE", "7", "0", "3", "BLOB", "22", "0", "8", "0", "1"},
    };
    // This is an ASSERT so the loop never indexes expected past its end when the row counts
    // differ.
    ASSERT_EQ(expected.size(), cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) {
        SCOPED_TRACE(expected[i][0]);
        // RECNO counts from 1, while COLUMN_POSITION (cols[i][5]) counts from 0.
        EXPECT_EQ(std::to_string(i + 1), cols[i][0]);
        // Unlike GetTables, GetColumns leaves SCHEMA_NAME NULL as well as CATALOG_NAME.
        EXPECT_EQ("<NULL>", cols[i][1]);
        EXPECT_EQ("<NULL>", cols[i][2]);
        EXPECT_EQ("CAT_A", cols[i][3]);
        // Entries 4 onward are compared whole, that is, the ten values named in the comment above
        // expected.
        EXPECT_EQ(expected[i], std::vector<std::string>(cols[i].begin() + 4, cols[i].end()));
    }
    EXPECT_EQ((Names{"NAME"}), Column(request(u"GetColumns CAT_A.NAME"), 4));
    // A view's columns are listed too, and a lower-case mask matches the upper-case view name.
    EXPECT_EQ((Names{"ID", "NAME"}), Column(request(u"GetColumns cat_v.%"), 4));
    // One name part: both names empty, so the columns of every relation.
    EXPECT_EQ(scalar("select count(*) from rdb$relation_fields"), std::to_string(request(u"GetColumns CAT_A").size()));
}

TEST_F(Catalogue, Indexes) {
    Names names;
    // Rows are ordered by index name: CAT_A_BIG, then CAT_A_NAME, then the primary key index.
    // INDEX_TYPE is 1 for plain, 2 for unique and 6 for the primary key. SORT_ORDER is D for the
    // descending index.
    const Table idx = request(u"GetIndexes CAT_A", &names);
    EXPECT_EQ((Names{"RECNO", "CATALOG_NAME", "SCHEMA_NAME", "TABLE_NAME", "INDEX_NAME", "COLUMN_NAME",
                     "COLUMN_POSITION", "PKEY_NAME", "INDEX_TYPE", "SORT_ORDER", "FILTER"}),
              names);
    ASSERT_EQ(3u, idx.size());
    EXPECT_EQ((Names{"1", "<NULL>", "<NULL>", "CAT_A", "CAT_A_BIG", "BIG", "0", "", "1", "D", "<NULL>"}), idx[0]);
    EXPECT_EQ((Names{"2", "<NULL>", "<NULL>", "CAT_A", "CAT_A_NAME", "NAME", "0", "", "2", "A", "<NULL>"}), idx[1]);
    // rfind with start position 0 can only match at the beginning of the string. This checks a
    // prefix and leaves the rest of the name free.
    EXPECT_EQ(0u, idx[2][4].rfind("RDB$PRIMARY", 0)) << idx[2][4];
    EXPECT_EQ("ID", idx[2][5]);
    // PKEY_NAME is empty for the plain and unique indexes and holds the constraint name for the
    // primary key.
    EXPECT_EQ(0u, idx[2][7].rfind("INTEG_", 0)) << idx[2][7];
    EXPECT_EQ("6", idx[2][8]) << "unique and primary";
    // A table without indexes gives success and no rows.
    EXPECT_EQ(Table{}, request(u"GetIndexes CAT_B"));
}

TEST_F(Catalogue, ProceduresAndTheirParameters) {
    Names names;
    // IN_PARAMS and OUT_PARAMS are counts: 2 and 3 for CAT_P, 0 and 0 for CAT_Q. PROC_TYPE is 1
    // for both.
    EXPECT_EQ((Table{{"1", "<NULL>", "SYSDBA", "CAT_P", "1", "2", "3"}, {"2", "<NULL>", "SYSDBA", "CAT_Q", "1", "0", "0"}}),
              request(u"GetProcedures %", &names));
    EXPECT_EQ((Names{"RECNO", "CATALOG_NAME", "SCHEMA_NAME", "PROC_NAME", "PROC_TYPE", "IN_PARAMS", "OUT_PARAMS"}),
              names);
    EXPECT_EQ((Names{"CAT_Q"}), Column(request(u"GetProcedures CAT_Q"), 3));

    // PARAM_TYPE is 1 for inputs and 2 for outputs. PARAM_POSITION restarts at 0 for the outputs.
    // VARCHAR(10) gives precision 40 and length 41.
    const Table params = request(u"GetProcedureParameters CAT_P.%", &names);
    EXPECT_EQ((Names{"RECNO", "CATALOG_NAME", "SCHEMA_NAME", "PROC_NAME", "PARAM_NAME", "PARAM_TYPE",
                     "PARAM_DATATYPE", "PARAM_SUBTYPE", "PARAM_POSITION", "PARAM_TYPENAME", "PARAM_PRECISION",
                     "PARAM_SCALE", "PARAM_LENGTH", "PARAM_NULLABLE"}),
              names);
    // name, direction, type, subtype, position, type name, precision, scale, length
    const Table expected = {
        {"A", "1", "6", "0", "0", "INTEGER", "4", "0", "4"},
        {"B", "1", "1", "0", "1", "VARCHAR", "40", "0", "41"},
        {"R", "2", "18", "0", "0", "BIGINT", "19", "0", "8"},
        {"S", "2", "8", "0", "1", "DECIMAL", "12", "3", "34"},
        {"T", "2", "4", "0", "2", "BOOLEAN", "1", "0", "2"},
    };
    ASSERT_EQ(expected.size(), params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        SCOPED_TRACE(expected[i][0]);
        EXPECT_EQ("CAT_P", params[i][3]);
        // Unlike GetProcedures, the parameter rows leave SCHEMA_NAME NULL.
        EXPECT_EQ("<NULL>", params[i][2]);
        // end() - 1 drops PARAM_NULLABLE, so the nine compared values match the comment above
        // expected. Nullability is tested elsewhere.
        EXPECT_EQ(expected[i], std::vector<std::string>(params[i].begin() + 4, params[i].end() - 1));
    }
    EXPECT_EQ((Names{"B"}), Column(request(u"GetProcedureParameters CAT_P.B"), 4));
}

TEST_F(Catalogue, UnknownWordsAndTheMetadataHandle) {
    for (const char16_t* word : {u"GetPackages %", u"GetTable CAT_A", u"GetIndices CAT_A", u"GetObjectList",
                                 u"GetProcedureParams CAT_P.%", u"", u"SELECT * FROM CAT_A"}) {
        SCOPED_TRACE(U8(word));
        ASSERT_EQ(0, meta().prepare(word));
        EXPECT_EQ(5, meta().execute());
        EXPECT_EQ(nullptr, meta().reader());
    }
    // The request text given at execute, not stored.
    DBXReaderHandle reader = nullptr;
    // ExecuteImmediate hands back its own reader. That reader must be closed with DBXBase_Close,
    // because the command's closeReader does not track it.
    ASSERT_EQ(0, Dbx().DBXCommand_ExecuteImmediate(meta().handle(), u"GetTables CAT_B", &reader));
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ((Names{"CAT_B"}), Column(Rows(reader), 3));
    EXPECT_EQ(0, Dbx().DBXBase_Close(reader));

    // rows starts at 5 so the check shows the call really writes 0.
    int64_t rows = 5;
    EXPECT_EQ(0, Dbx().DBXCommand_GetRowsAffected(meta().handle(), &rows));
    EXPECT_EQ(0, rows);
    // reader starts non-null so the check shows GetNextReader clears it while returning 100.
    reader = reinterpret_cast<DBXReaderHandle>(0x60);
    EXPECT_EQ(100, Dbx().DBXCommand_GetNextReader(meta().handle(), &reader));
    EXPECT_EQ(nullptr, reader);
    EXPECT_EQ(0, Dbx().DBXCommand_SetRowSetSize(meta().handle(), 5));
    // None of these calls leaves a message on the command handle.
    EXPECT_EQ("", Message(meta().handle()));
}

// Names as the server keeps them: quoted names in their own case, blank-padded name columns, NOT NULL
// from domains and parameters, and a package holding a procedure of a standalone one's name.
class CatalogueNames : public Catalogue {
protected:
    void SetUp() override {
        // These objects are added on top of the Catalogue schema, so CAT_A, CAT_P and the rest
        // still exist in these tests.
        Catalogue::SetUp();
        exec({"create table \"MixedCase\" (\"Id\" integer)",
              "create table MIXEDCASE (ID integer)",
              "create table \"lowertab\" (\"col\" integer)",
              "create view \"View Mixed\" as select \"Id\" from \"MixedCase\"",
              "create procedure \"MixedProc\" as begin end",
              "create domain PRODTYPE varchar(12) not null",
              "create table EMPLOYEE (EMP_NO smallint, FIRST_NAME varchar(15), LAST_NAME varchar(20), "
              "FULL_NAME computed by (LAST_NAME || ', ' || FIRST_NAME))",
              "create table PROJECT (PROJ_ID char(5), PRODUCT PRODTYPE)",
              "create procedure P_NN (A integer not null, B integer) returns (R integer not null) as begin R = A; end",
              "create procedure P_DUP (A integer) as begin end",
              "create package PKG as begin procedure P_DUP (X integer, Y integer) returns (Z integer, B integer); end",
              "create package body PKG as begin procedure P_DUP (X integer, Y integer) returns (Z integer, B integer) "
              "as begin Z = X; B = Y; end end"});
    }
    // Result 5 and no reader.
    void ExpectNotSupported(const std::u16string& text) {
        SCOPED_TRACE(U8(text));
        // Any earlier reader is closed first, as request() does, so prepare starts from a closed
        // command.
        meta().closeReader();
        ASSERT_EQ(0, meta().prepare(text));
        EXPECT_EQ(5, meta().execute());
        EXPECT_EQ(nullptr, meta().reader());
    }
};

// One table-driven check: the request text, the index of the column to read, and the values that
// column must hold.
struct NameCase {
    const char16_t* Request;
    std::size_t Column;
    Names Expected;
};

TEST_F(CatalogueNames, QuotedNamesKeepTheirCase) {
    // Unquoted names are upper-cased before matching. MixedCase therefore finds MIXEDCASE, an
    // unquoted col finds no "col", and MixedProc finds no "MixedProc". Quoted names match in their
    // own case.
    const NameCase cases[] = {
        {u"GetTables \"MixedCase\"", 3, {"MixedCase"}},
        {u"GetTables MixedCase", 3, {"MIXEDCASE"}},
        {u"GetTables \"lowertab\"", 3, {"lowertab"}},
        {u"GetTables \"View Mixed\" View", 3, {"View Mixed"}},
        {u"GetColumns \"MixedCase\".%", 4, {"Id"}},
        {u"GetColumns \"lowertab\".\"col\"", 4, {"col"}},
        {u"GetColumns \"lowertab\".col", 4, {}},
        {u"GetProcedures \"MixedProc\"", 3, {"MixedProc"}},
        {u"GetProcedures MixedProc", 3, {}},
    };
    for (const NameCase& c : cases) EXPECT_EQ(c.Expected, Column(request(c.Request), c.Column)) << U8(c.Request);
}

TEST_F(CatalogueNames, MasksMatchTheNamesWithoutTheirPadding) {
    // % and _ act as wildcards both bare and inside quotes. A trailing pattern like %NAME still
    // matches, so the blank padding of stored names is not compared. The computed FULL_NAME column
    // is included, in column position order.
    const NameCase cases[] = {
        {u"GetColumns EMPLOYEE.\"%NAME\"", 4, {"FIRST_NAME", "LAST_NAME", "FULL_NAME"}},
        {u"GetColumns EMPLOYEE.%NAME", 4, {"FIRST_NAME", "LAST_NAME", "FULL_NAME"}},
        {u"GetColumns EMPLOYEE.%_NAME", 4, {"FIRST_NAME", "LAST_NAME", "FULL_NAME"}},
        {u"GetTables %CASE", 3, {"MIXEDCASE"}},
        {u"GetTables \"%Case\"", 3, {"MixedCase"}},
        {u"GetProcedures \"%Proc\"", 3, {"MixedProc"}},
        {u"GetProcedureParameters %NN.A", 4, {"A"}},
        {u"GetIndexes %_A", 3, {"CAT_A", "CAT_A", "CAT_A"}},
    };
    for (const NameCase& c : cases) EXPECT_EQ(c.Expected, Column(request(c.Request), c.Column)) << U8(c.Request);
}

TEST_F(CatalogueNames, NotNullOfDomainsAndParameters) {
    // name, nullable
    auto nullability = [this](const std::u16string& text, std::size_t nameColumn) {
        Table out;
        // Each row is reduced to its name and its last column, the nullable flag.
        for (const auto& row : request(text)) out.push_back({row[nameColumn], row.back()});
        return out;
    };
    // PRODUCT refuses NULL through its NOT NULL domain alone, so it is listed with 0.
    EXPECT_EQ((Table{{"PROJ_ID", "1"}, {"PRODUCT", "0"}}), nullability(u"GetColumns PROJECT.%", 4));
    // NOT NULL is reported for an input parameter (A) and an output (R) alike.
    EXPECT_EQ((Table{{"A", "0"}, {"B", "1"}, {"R", "0"}}), nullability(u"GetProcedureParameters P_NN.%", 4));
}

// COLUMN_NULLABLE and PARAM_NULLABLE are 0 exactly where the engine refuses NULL: for columns and parameters
// declared each way that decides it, and for every column of the system tables (as the engine describes them), on
// Unicode and 8-bit connections.
class CatalogueNullability : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        // The temporary database gets the shared nullability schema, whose NT_ tables and NP
        // procedures are the targets of the masks below.
        exec(kes::test::NullabilitySchema());
    }
    // "NAME.MEMBER" of each row of a request, and whether it is listed as nullable.
    static std::map<std::string, bool> Listed(DBXConnectionHandle connection, const std::u16string& request) {
        // A command of its own on the given connection, so the same helper works for each Host
        // below. Keys join row[3] and row[4] with a point, and the value is true only for "1".
        Command meta(connection, u"Dbx.MetaData");
        EXPECT_EQ(0, meta.run(request)) << meta.message();
        std::map<std::string, bool> listed;
        // Without a reader the map stays empty, and the count checks in the caller then fail.
        if (!meta.reader()) return listed;
        for (const auto& row : Rows(meta.reader())) {
            EXPECT_TRUE(row.back() == "0" || row.back() == "1") << row[3] << "." << row[4] << ": " << row.back();
            listed[row[3] + "." + row[4]] = row.back() == "1";
        }
        return listed;
    }
};

TEST_F(CatalogueNullability, NotNullableExactlyWhereTheEngineRefusesNull) {
    const std::map<std::string, bool> engine = kes::test::EngineNullability(databasePath());
    const std::map<std::string, bool> system = kes::test::SystemColumnsNullability(databasePath());
    // This guards against a comparison that passes only because the system-column list came back
    // empty.
    ASSERT_GT(system.size(), 400u);
    // Both checks are repeated on a Unicode connection and an 8-bit one, each opened on a fresh
    // Host.
    for (const bool unicode : {true, false}) {
        SCOPED_TRACE(unicode ? "UseUnicode True" : "UseUnicode False");
        Host host;
        ASSERT_EQ(0, host.connect(DatabaseProperties(databasePath(), {{u"UseUnicode", unicode ? u"True" : u"False"}})))
            << Message(host.connection());
        std::map<std::string, bool> listed = Listed(host.connection(), u"GetColumns NT_%.%");
        // Parameter entries go into the same map as columns, so one lookup serves both.
        for (const auto& [name, nullable] : Listed(host.connection(), u"GetProcedureParameters NP%.%"))
            listed[name] = nullable;
        const auto& cases = kes::test::NullabilityCases();
        for (const auto& [name, takesNull] : engine) {
            // The case number is read from the key. For a key like NT_12.C, substr after the first
            // '_' gives "12.C", and stoul stops at the point, so n = 12.
            const std::size_t n = std::stoul(name.substr(name.find('_') + 1));
            SCOPED_TRACE(name + ": " + cases.at(n).What + " (" + cases.at(n).Type + ")");
            // Each entry the engine knows must be listed exactly once. Together with the size
            // check at the end, this also rules out extra entries.
            ASSERT_EQ(1u, listed.count(name));
            EXPECT_EQ(takesNull, listed[name]);
        }
        EXPECT_EQ(engine.size(), listed.size());

        // GetColumns with no mask lists every relation. Each system column must appear with the
        // engine's nullability. Mismatches are collected so a single failure shows them all.
        const std::map<std::string, bool> all = Listed(host.connection(), u"GetColumns");
        std::vector<std::string> differ;
        for (const auto& [name, takesNull] : system)
            if (!all.count(name) || all.at(name) != takesNull)
                differ.push_back(name + (takesNull ? " takes NULL" : " refuses NULL"));
        EXPECT_EQ(std::vector<std::string>{}, differ);
    }
}

TEST_F(CatalogueNames, PackagedProceduresStayOutOfTheLists) {
    // Only the standalone P_DUP is listed, with one input and no outputs. The packaged one, with
    // two inputs and two outputs, is not.
    EXPECT_EQ((Table{{"1", "<NULL>", "SYSDBA", "P_DUP", "1", "1", "0"}}), request(u"GetProcedures P_DUP"));
    // The full list holds just the five standalone procedures across both schemas.
    EXPECT_EQ((Names{"CAT_P", "CAT_Q", "MixedProc", "P_DUP", "P_NN"}), Column(request(u"GetProcedures %"), 3));
    EXPECT_EQ((Names{"A"}), Column(request(u"GetProcedureParameters P_DUP.%"), 4));
    // X is a parameter only of the packaged P_DUP, so no row comes back.
    EXPECT_EQ(Names{}, Column(request(u"GetProcedureParameters %.X"), 4));
}

TEST_F(CatalogueNames, RequestWordsSplitByTheLexer) {
    // The argument is read by a lexer. A single-quoted string gives its contents, and ';', ',' and
    // '.' end a name. Several blanks and a tab after the first blank are skipped. "EMPLOYEE  View"
    // is empty because EMPLOYEE is a table, not a view.
    const NameCase cases[] = {
        {u"GetTables 'EMPLOYEE'", 3, {"EMPLOYEE"}},
        {u"GetTables EMPLOYEE;", 3, {"EMPLOYEE"}},
        {u"GetTables EMPLOYEE,PROJECT", 3, {"EMPLOYEE"}},
        {u"GetTables EMPLOYEE.", 3, {"EMPLOYEE"}},
        {u"GetTables  \t EMPLOYEE", 3, {"EMPLOYEE"}},
        {u"GetTables EMPLOYEE  View", 3, {}},
        {u"GetColumns EMPLOYEE.EMP_NO.", 4, {"EMP_NO"}},
    };
    for (const NameCase& c : cases) EXPECT_EQ(c.Expected, Column(request(c.Request), c.Column)) << U8(c.Request);

    // One name part for a two-name request, a trailing point not counted: the columns of every relation.
    EXPECT_EQ(scalar("select count(*) from rdb$relation_fields"), std::to_string(request(u"GetColumns EMPLOYEE.").size()));

    // The word ends at the first blank.
    ExpectNotSupported(u" GetTables EMPLOYEE");
    // A tab right after the word becomes part of the word, so it is unknown and gives result 5.
    ExpectNotSupported(u"GetTables\tEMPLOYEE");
    ExpectNotSupported(u"GetDatabase\t");
}

TEST_F(CatalogueNames, AnArgumentTheLexerCannotReadFails) {
    meta().closeReader();
    ASSERT_EQ(0, meta().prepare(u"GetTables EMP\x01LOYEE"));
    // A character the lexer rejects makes execute return 65535 with the lexer's message. The next
    // line shows the command still works for the following request.
    EXPECT_EQ(65535, meta().execute());
    EXPECT_EQ(nullptr, meta().reader());
    EXPECT_EQ("Token unknown - line 1, column 4: character U+0001", Message(meta().handle()));
    EXPECT_EQ((Names{"EMPLOYEE"}), Column(request(u"GetTables EMPLOYEE"), 3));
}

}  // namespace
