// The command, parameter-row and writable-row exports over a recording stand-in for the driver command:
// declarations, the sizes and values bound, output parameters, rows affected and result codes.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "dbexpress/dbx_exports.h"
#include "dbexpress/sql_command.h"
#include "rtl/text.h"

namespace {

using dbx::TDBXResult16;

// One setParameter call as the recording command saw it; Number is what the export passes, which
// the tests expect to be the zero-based ordinal plus one (ordinal 4 arrives as 5).
struct Bound {
    std::int32_t Number, Direction, DbxType, Length;
    bool IsNull;
    dbx::TSetterType Type;
    std::int64_t Integer;
    std::vector<std::uint8_t> Bytes;  // of a text or byte value
};

// Every override answers 0 unless it says otherwise, so a non-zero result seen by a test comes
// from the export layer; the fields are public so tests can read and preset them.
class RecordingCommand : public dbx::TVxSQLCommand {
public:
    RecordingCommand() : TVxSQLCommand(250) {}
    std::vector<Bound> Calls;
    // Keyed by option code. A later SetOption with the same code overwrites the earlier one, so
    // tests see only the last value; SetRowSetSize lands under code 0.
    std::map<std::int32_t, std::int64_t> Options;
    std::int32_t RowsAffected = 0;
    std::u16string Prepared;
    dbx::KeptMessage Message;

    TDBXResult16 SetOption(std::int32_t code, std::int64_t value) override {
        Options[code] = value;
        return 0;
    }
    TDBXResult16 setParameter(std::int32_t number, std::int32_t, std::uint8_t paramType, std::int32_t dbxType,
                              std::int32_t, std::int32_t, std::int32_t, std::int32_t length,
                              const dbx::TSetterValue& value) override {
        // Bytes start empty and are filled only when the value carries data, so a null or empty
        // value records no bytes.
        Bound b{number, paramType, dbxType, length, value.IsNull(), value.Type, value.Integer, {}};
        if (value.Data && value.Length > 0) {
            const auto* p = static_cast<const std::uint8_t*>(value.Data);
            // Length counts characters, so wide text copies two bytes each: 5 UTF-16 units copy 10
            // bytes, while 5 narrow characters copy 5.
            b.Bytes.assign(p, p + value.Length * (value.Type == dbx::TSetterType::WideText ? 2 : 1));
        }
        Calls.push_back(std::move(b));
        return 0;
    }
    TDBXResult16 getParameter(std::int32_t number, std::int32_t, void* value, std::int32_t length, bool& isNull,
                              core::TDataType dataType, std::int64_t) override {
        // Numbers above 3 fail with 8 and number 2 reads as null, which gives the tests a failing
        // read and a null read without a database.
        if (number > 3) return 8;
        isNull = number == 2;
        // The value tells which number and type the export asked for: ordinal 0 arrives as number
        // 1 and, read as dtInt32, yields 100 + dtInt32.
        const std::int32_t v = number * 100 + dataType;
        // At most 4 bytes are copied, and a zero or negative length is taken as room for 4.
        std::memcpy(value, &v, std::min<std::int32_t>(4, length > 0 ? length : 4));
        return 0;
    }
    TDBXResult16 getParameterBytes(std::int32_t, std::int32_t, dbx::TBytePart&, bool&) override {
        return dbx::DBXERR_NOTSUPPORTED;
    }
    TDBXResult16 prepare(const std::u16string& sql) override {
        Prepared = sql;
        return 0;
    }
    TDBXResult16 execute(dbx::TMemSQLCursor*& cursor) override {
        // No cursor ever comes back, so an export that wraps the result must hand the caller a
        // null reader.
        cursor = nullptr;
        return 0;
    }
    TDBXResult16 setImmediateStatement(const std::u16string& sql) override {
        Prepared = sql;
        return 0;
    }
    TDBXResult16 getRowsAffected(std::int32_t& rows) override {
        rows = RowsAffected;
        return 0;
    }
    const dbx::KeptMessage* keptMessage() const noexcept override { return &Message; }
    void SetError(std::u16string_view message) override { Message.set(message); }
    std::int32_t PreparedParameterCount() const override { return ParameterCount; }
    std::int32_t ParameterCount = -1;
};

class CommandExports : public ::testing::Test {
protected:
    // The wrapper takes ownership of the command, and rec is a non-owning pointer that stays valid
    // as long as wrapper lives. The parameter row is expected to be the command handle itself, so
    // tests use row and handle interchangeably.
    void SetUp() override {
        auto command = std::make_unique<RecordingCommand>();
        rec = command.get();
        wrapper = std::make_unique<dbx::TVxSQLCommandWrapper>(std::move(command));
        handle = wrapper.get();
        ASSERT_EQ(DBXCommand_CreateParameterRow(handle, &row), 0);
        ASSERT_EQ(row, handle);
    }
    // Only ordinal, direction, type and size vary; the name is always "P" and the other arguments
    // are 0. A failing ASSERT here returns from this helper only, not from the calling test.
    void declare(int32_t ordinal, int32_t direction, int32_t type, int64_t size) {
        ASSERT_EQ(DBXParameterRow_SetParameterType(row, ordinal, u"P", 0, direction, type, 0, size, 0, 0), 0);
    }
    RecordingCommand* rec = nullptr;
    std::unique_ptr<dbx::TVxSQLCommandWrapper> wrapper;
    void* handle = nullptr;
    void* row = nullptr;
};

// Declaring ordinal 4 alone sizes the table to 5 and leaves ordinals 0 to 3 empty. Setting an
// empty ordinal (3), one past the end (7) or a negative one answers 8 and never reaches the
// command; only the declared ordinal binds, with its declared size 4 as the length.
TEST_F(CommandExports, DeclarationsAndUndeclaredOrdinals) {
    declare(4, 1, 6, 4);
    EXPECT_EQ(wrapper->DeclarationCount(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(wrapper->Declaration(i), nullptr);
    EXPECT_EQ(DBXWritableRow_SetInt32(row, 3, 1), 8);
    EXPECT_EQ(DBXWritableRow_SetInt32(row, 7, 1), 8);
    EXPECT_EQ(DBXWritableRow_SetInt32(row, -1, 1), 8);
    EXPECT_TRUE(rec->Calls.empty());
    ASSERT_EQ(DBXWritableRow_SetInt32(row, 4, -5), 0);
    ASSERT_EQ(rec->Calls.size(), 1u);
    EXPECT_EQ(rec->Calls[0].Number, 5);
    EXPECT_EQ(rec->Calls[0].Length, 4);
    EXPECT_EQ(rec->Calls[0].Type, dbx::TSetterType::Int32);
    EXPECT_EQ(rec->Calls[0].Integer, -5);
}

// The bound lengths come from the value, not from the declared 20. Five narrow characters bind
// length 6 while the recorded bytes are just the five characters, and five wide units bind (5 + 1)
// × 2 = 12.
TEST_F(CommandExports, TextAndByteSizes) {
    declare(0, 1, 1, 20);
    declare(1, 1, 26, 20);
    declare(2, 1, 15, 20);
    ASSERT_EQ(DBXWritableRow_SetString(row, 0, "hello", 5), 0);
    EXPECT_EQ(rec->Calls.back().Length, 6);
    EXPECT_EQ(std::string(rec->Calls.back().Bytes.begin(), rec->Calls.back().Bytes.end()), "hello");
    ASSERT_EQ(DBXWritableRow_SetWideString(row, 1, u"héllo", 5), 0);
    EXPECT_EQ(rec->Calls.back().Length, 12);
    const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A non-zero third argument is refused with 5 before anything binds.
    EXPECT_EQ(DBXWritableRow_SetBytes(row, 2, 1, bytes, 10, 0, 10), 5);
    // Offset 4 into the 10-byte array leaves 10 − 4 = 6 bytes, which become both the length and
    // the recorded bytes 4 to 9.
    ASSERT_EQ(DBXWritableRow_SetBytes(row, 2, 0, bytes, 10, 4, 10), 0);
    EXPECT_EQ(rec->Calls.back().Length, 6);
    EXPECT_EQ(rec->Calls.back().Bytes, (std::vector<std::uint8_t>{4, 5, 6, 7, 8, 9}));
    // An empty array binds nothing of the declared 20 bytes.
    ASSERT_EQ(DBXWritableRow_SetBytes(row, 2, 0, bytes, 0, 0, 0), 0);
    EXPECT_EQ(rec->Calls.back().Length, 0);
    EXPECT_FALSE(rec->Calls.back().IsNull);
    // Offset 6 lies past a 4-byte array and is refused with 14.
    EXPECT_EQ(DBXWritableRow_SetBytes(row, 2, 0, bytes, 4, 6, 0), 14);
    // A null binding carries the declared size 20 as its length, not the length of the value bound
    // before it.
    ASSERT_EQ(DBXWritableRow_SetNull(row, 0), 0);
    EXPECT_TRUE(rec->Calls.back().IsNull);
    EXPECT_EQ(rec->Calls.back().Length, 20);
}

TEST_F(CommandExports, OutputsAreBoundNullBeforeExecuteAndReadBack) {
    declare(0, 1, 6, 4);
    declare(2, 2, 6, 4);
    ASSERT_EQ(DBXWritableRow_SetInt32(row, 0, 11), 0);
    // Clearing here leaves only what Execute itself binds.
    rec->Calls.clear();
    // A non-null start value shows that Execute writes the reader out even when the command yields
    // no cursor.
    DBXReaderHandle reader = reinterpret_cast<DBXReaderHandle>(1);
    ASSERT_EQ(DBXCommand_Execute(handle, &reader), 0);
    EXPECT_EQ(reader, nullptr);
    ASSERT_EQ(rec->Calls.size(), 1u);  // only the output; the input keeps its value
    EXPECT_EQ(rec->Calls[0].Number, 3);
    EXPECT_TRUE(rec->Calls[0].IsNull);
    EXPECT_EQ(rec->Calls[0].Direction, 2);

    std::int32_t v = 0;
    DBXBool isNull = -1;
    // Ordinal 0 reads through getParameter as number 1, so the recorder's 1 × 100 + dtInt32 comes
    // back even though it was declared as an input.
    ASSERT_EQ(DBXRow_GetInt32(handle, 0, &v, &isNull), 0);
    EXPECT_EQ(v, 100 + core::dtInt32);
    EXPECT_EQ(isNull, 0);
    // The 8 comes from the export itself: for number 2 the recorder would have answered 0 with a
    // null.
    EXPECT_EQ(DBXRow_GetInt32(handle, 1, &v, &isNull), 8);  // never declared
    int64_t len = -1;
    // The integer parameter reports a byte length of 0 with result 0.
    EXPECT_EQ(DBXRow_GetByteLength(handle, 0, &len, &isNull), 0);
    EXPECT_EQ(len, 0);
}

// Rows affected pass through as given, -1 included. Row set sizes are clamped into 1..65535, so 0
// becomes 1 and 1000000 becomes 65535, and they reach the command as option 0. There is no next
// reader, and every null handle answers 4.
TEST_F(CommandExports, RowsAffectedRowSetSizeNextReaderAndKinds) {
    int64_t rows = 0;
    rec->RowsAffected = 3;
    ASSERT_EQ(DBXCommand_GetRowsAffected(handle, &rows), 0);
    EXPECT_EQ(rows, 3);
    rec->RowsAffected = -1;
    ASSERT_EQ(DBXCommand_GetRowsAffected(handle, &rows), 0);
    EXPECT_EQ(rows, -1);

    EXPECT_EQ(DBXCommand_SetRowSetSize(handle, 0), 0);
    EXPECT_EQ(rec->Options[0], 1);
    EXPECT_EQ(DBXCommand_SetRowSetSize(handle, 1000000), 0);
    EXPECT_EQ(rec->Options[0], 65535);
    EXPECT_EQ(DBXCommand_SetRowSetSize(handle, 200), 0);
    EXPECT_EQ(rec->Options[0], 200);

    DBXReaderHandle reader = handle;
    // The reader starts as the command handle so that the null written back is visible.
    EXPECT_EQ(DBXCommand_GetNextReader(handle, &reader), 100);
    EXPECT_EQ(reader, nullptr);
    ASSERT_EQ(DBXCommand_Prepare(handle, u"SELECT 1 FROM RDB$DATABASE", 0), 0);
    EXPECT_EQ(rtl::Utf16ToUtf8(rec->Prepared), "SELECT 1 FROM RDB$DATABASE");

    EXPECT_EQ(DBXCommand_Prepare(nullptr, u"X", 0), 4);
    EXPECT_EQ(DBXCommand_Execute(nullptr, &reader), 4);
    EXPECT_EQ(DBXCommand_GetRowsAffected(nullptr, &rows), 4);
    EXPECT_EQ(DBXCommand_GetNextReader(nullptr, &reader), 4);
    EXPECT_EQ(DBXWritableRow_SetInt32(nullptr, 0, 1), 4);
    EXPECT_EQ(DBXCommand_SetMaxBlobSize(handle, 100), 0);
}

TEST(TransactionStatements, WordsCaseAndBlanks) {
    EXPECT_EQ(dbx::TransactionStatementKind(u"  commit work \n"), 1);
    EXPECT_EQ(dbx::TransactionStatementKind(u"COMMIT"), 1);
    EXPECT_EQ(dbx::TransactionStatementKind(u"Rollback"), 2);
    EXPECT_EQ(dbx::TransactionStatementKind(u"ROLLBACK WORK"), 2);
    EXPECT_EQ(dbx::TransactionStatementKind(u"COMMITTED"), 0);
    EXPECT_EQ(dbx::TransactionStatementKind(u"COMMIT WORK NOW"), 0);
    EXPECT_EQ(dbx::TransactionStatementKind(u"COMMIT RETAIN"), 0);
    EXPECT_EQ(dbx::TransactionStatementKind(u"commit -- done\n"), 1);
    EXPECT_EQ(dbx::TransactionStatementKind(u"/* a */ROLLBACK/* b */work--c"), 2);
    EXPECT_EQ(dbx::TransactionStatementKind(u"commit\r\n  work"), 1);
    EXPECT_EQ(dbx::TransactionStatementKind(u"commit /* unclosed"), 0);
    EXPECT_EQ(dbx::TransactionStatementKind(u"commit work; -- done"), 1);
    EXPECT_EQ(dbx::TransactionStatementKind(u"rollback;;"), 2);
    EXPECT_EQ(dbx::TransactionStatementKind(u"commit\fwork"), 0);
    EXPECT_EQ(dbx::TransactionStatementKind(u"-- commit"), 0);
    EXPECT_EQ(dbx::TransactionStatementKind(u""), 0);
}

// The engine drops a last ";" behind spaces from a text before its grammar, which takes one more, reads it.
TEST(TransactionStatements, SemicolonsAsTheEngineTakesThem) {
    // Spaces after the last ";" are dropped and one more ";" is accepted. So "commit;; " gives 1,
    // but "commit;;\t", "commit;;\n", a third ";" or a leading one give 0.
    const std::pair<const char16_t*, int> cases[] = {
        {u"commit;;", 1},       {u"ROLLBACK ;/* x */;", 2}, {u"commit;; ", 1},       {u"commit;-- x ;", 1},
        {u"commit;\r\n;", 1},  {u"commit/*;*/;", 1},       {u"rollback\n;\t;", 2},  {u"commit work ;  ;  ", 1},
        {u"commit;;;", 0},      {u"commit;;\t", 0},         {u"commit;;\n", 0},      {u"commit;;-- x ;", 0},
        {u"commit; ;/*y*/", 0}, {u";commit", 0},            {u"commit ;; ;", 0},     {u";", 0},
    };
    // The streamed UTF-8 text names the case that failed.
    for (const auto& [sql, kind] : cases) EXPECT_EQ(dbx::TransactionStatementKind(sql), kind) << rtl::Utf16ToUtf8(sql);
}

}  // namespace
