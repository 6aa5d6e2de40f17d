// Array columns against the embedded engine: descriptors, whole arrays, slices, single elements, the
// text form, the element interface of the array type, and the bounds checks.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

#include "core/property_ids.h"
#include "interbase/client_charset.h"
#include "interbase/client_error.h"
#include "interbase/client_library.h"
#include "interbase/gds_command.h"
#include "interbase/gds_connection.h"
#include "interbase/gds_transaction.h"
#include "interbase/property_ids.h"
#include "interbase/qel_array.h"
#include "interbase/qel_param_desc.h"
#include "tests/support/firebird_server.h"
#include "tests/support/temp_database.h"

namespace {

using ib::TCustomQelArray;
using ib::TDescAccessor;
using ib::TGDSConnection;
using ib::TGDSTransaction;
using ib::TQelArrayType;
using rtl::Variant;
using Ix = std::vector<std::int32_t>;

// The client character set the descriptor tests pass along with names of plain ASCII letters.
const ib::TClientCharset& Bytes() { return ib::TClientCharset::Bytes(); }

// Runs f and returns the message of the driver's own rtl::Exception. A failure reported by the
// client library (EQelError, caught first) is recorded as a test failure, as is no exception at
// all; both give an empty text, which no expected message equals.
template <class F>
std::u16string OwnFailure(F&& f) {
    try {
        f();
    } catch (const ib::EQelError& e) {
        ADD_FAILURE() << "client failure: " << rtl::Utf16ToUtf8(e.message());
        return {};
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

// ---- descriptor layouts

TEST(DescAccessorTest, FirstLayoutIsTheClientHeadersStruct) {
    // Filled with a non-zero byte so that Clear is seen to zero every byte; the size check ties
    // the first layout to the header's struct.
    ISC_ARRAY_DESC desc;
    std::memset(&desc, 0x5A, sizeof desc);
    ASSERT_EQ(sizeof desc, static_cast<std::size_t>(ib::ARRAYDESC_LENGTH(ib::adGDS)));
    TDescAccessor a(&desc, ib::adGDS);
    a.Clear();
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&desc);
    for (std::size_t k = 0; k < sizeof desc; ++k) ASSERT_EQ(0, raw[k]) << k;

    // Each setter is checked against the struct's own named field below, so a wrong offset in the
    // accessor shows up.
    a.SetDataType(37);
    a.SetScale(-2);
    a.SetLength(12);
    a.SetDimensions(2);
    // Dimensions are indexed from 0: index 1 is the second entry of array_desc_bounds.
    a.SetLowBound(1, -3);
    a.SetHighBound(1, 7);
    a.SetColumnName(u"COL", Bytes());
    a.SetRelationName(u"TAB", Bytes());
    EXPECT_EQ(37, desc.array_desc_dtype);
    EXPECT_EQ(-2, desc.array_desc_scale);
    EXPECT_EQ(12, desc.array_desc_length);
    EXPECT_EQ(2, desc.array_desc_dimensions);
    EXPECT_EQ(-3, desc.array_desc_bounds[1].array_bound_lower);
    EXPECT_EQ(7, desc.array_desc_bounds[1].array_bound_upper);
    EXPECT_STREQ("COL", desc.array_desc_field_name);
    EXPECT_STREQ("TAB", desc.array_desc_relation_name);
    // This layout reports version 1 and has no field that could take another.
    EXPECT_EQ(1, a.GetDescVersion());
    a.SetDescVersion(2);  // no version field in this layout: nothing moves
    EXPECT_EQ(37, desc.array_desc_dtype);
    EXPECT_EQ(-2, a.GetScale());
    EXPECT_EQ(u"COL", a.GetColumnName(Bytes()));

    // Names keep 31 bytes and their terminator; an empty name leaves the field alone.
    a.SetColumnName(std::u16string(40, u'X'), Bytes());
    EXPECT_EQ(std::u16string(31, u'X'), a.GetColumnName(Bytes()));
    a.SetRelationName(u"", Bytes());
    EXPECT_EQ(u"TAB", a.GetRelationName(Bytes()));

    // In the connection's set, cut between its characters.
    const auto win1252 = ib::TClientCharset::For(u"WIN1252", 53);
    a.SetRelationName(u"T\u00E4\u20AC", *win1252);
    EXPECT_STREQ("T\xE4\x80", desc.array_desc_relation_name);
    EXPECT_EQ(u"T\u00E4\u20AC", a.GetRelationName(*win1252));
    // Each of these characters takes two bytes in SJIS_0208: 20 of them are 40 bytes, and the
    // 31-byte limit keeps 15 whole characters, 30 bytes, because a 16th would need bytes 31 and
    // 32.
    const auto sjis = ib::TClientCharset::For(u"SJIS_0208", 5);
    a.SetColumnName(std::u16string(20, u'\u65E5'), *sjis);
    EXPECT_EQ(30u, std::strlen(desc.array_desc_field_name));
    EXPECT_EQ(std::u16string(15, u'\u65E5'), a.GetColumnName(*sjis));
}

// The second layout in a raw 212-byte buffer: version at 0 (16 bits), data type at byte 2, scale
// at byte 4, length at 6 (16 bits), column name from 8, relation name from 76, dimensions at 144
// (16 bits), then from 148 a lower and an upper 16-bit bound per dimension, 4 bytes each.
TEST(DescAccessorTest, SecondLayoutOffsets) {
    std::uint8_t desc[212];
    std::memset(desc, 0x11, sizeof desc);
    TDescAccessor a(desc, ib::adGDS7);
    a.Clear();
    for (std::uint8_t b : desc) ASSERT_EQ(0, b);
    a.SetDescVersion(2);
    a.SetDataType(8);
    a.SetScale(-4);
    a.SetLength(4);
    a.SetColumnName(u"C1", Bytes());
    a.SetRelationName(u"R1", Bytes());
    a.SetDimensions(3);
    a.SetLowBound(0, 1);
    a.SetHighBound(2, 9);
    const auto at16 = [&](int off) {
        std::int16_t v;
        std::memcpy(&v, desc + off, 2);
        return v;
    };
    EXPECT_EQ(2, at16(0));
    EXPECT_EQ(8, desc[2]);
    // The scale of -4 is one signed byte, compared as its unsigned value.
    EXPECT_EQ(static_cast<std::uint8_t>(-4), desc[4]);
    EXPECT_EQ(4, at16(6));
    EXPECT_STREQ("C1", reinterpret_cast<char*>(desc + 8));
    EXPECT_STREQ("R1", reinterpret_cast<char*>(desc + 76));
    EXPECT_EQ(3, at16(144));
    EXPECT_EQ(1, at16(148));
    // Dimension 2's upper bound: 148 + 2 × 4 reaches the third pair, and + 2 steps past its lower
    // bound, byte 158.
    EXPECT_EQ(9, at16(148 + 2 * 4 + 2));
    EXPECT_EQ(2, a.GetDescVersion());
    // The column name runs from byte 8 to 75: 80 characters keep 67 plus the terminator at 75, so
    // the relation name at 76 is untouched.
    a.SetColumnName(std::u16string(80, u'y'), Bytes());
    EXPECT_EQ(std::u16string(67, u'y'), a.GetColumnName(Bytes()));
    EXPECT_EQ(0, desc[8 + 67]);
    EXPECT_STREQ("R1", reinterpret_cast<char*>(desc + 76));
}

// Each row gives a descriptor's type code, scale and length, then what GetItemType makes of them
// (variant kind, core type, attribute size) and what AdaptArrayDesc leaves in the descriptor. A
// non-zero scale turns an integer code into an 8-byte double without changing the stored code;
// text rows get their length plus one as attribute size (10 gives 11); the code-10 row is the only
// one adapted, to the code and 8 bytes of the code-27 row; code 9 is unknown, size 0.
TEST(ArrayItemTypeTest, KindsSizesAndAdaptation) {
    struct Case {
        std::uint8_t blr;
        std::int8_t scale;
        std::uint16_t length;
        std::uint16_t varType;
        core::TDataType dataType;
        int attrSize;
        std::uint8_t adaptedBlr;
        std::uint16_t adaptedLength;
    } cases[] = {
        {7, 0, 2, rtl::varSmallint, core::dtInt16, 2, 7, 2},
        {7, -2, 2, rtl::varDouble, core::dtFloat, 8, 7, 2},
        {8, 0, 4, rtl::varInteger, core::dtInt32, 4, 8, 4},
        {8, -2, 4, rtl::varDouble, core::dtFloat, 8, 8, 4},
        {10, 0, 4, rtl::varDouble, core::dtFloat, 8, 27, 8},
        {16, 0, 8, rtl::varInt64, core::dtInt64, 8, 16, 8},
        {16, -2, 8, rtl::varDouble, core::dtFloat, 8, 16, 8},
        {27, 0, 8, rtl::varDouble, core::dtFloat, 8, 27, 8},
        {12, 0, 4, rtl::varDate, core::dtDate, 8, 12, 4},
        {13, 0, 4, rtl::varDate, core::dtTime, 8, 13, 4},
        {35, 0, 8, rtl::varDate, core::dtDateTime, 8, 35, 8},
        {17, 0, 2, rtl::varBoolean, core::dtBoolean, 2, 17, 2},
        {23, 0, 1, rtl::varBoolean, core::dtBoolean, 2, 23, 1},
        {14, 0, 10, 12, core::dtString, 11, 14, 10},
        {37, 0, 10, 12, core::dtString, 11, 37, 10},
        {40, 0, 6, 12, core::dtString, 7, 40, 6},
        {9, 0, 8, 12, core::dtUnknown, 0, 9, 8},
    };
    for (const auto& c : cases) {
        ISC_ARRAY_DESC desc{};
        TDescAccessor a(&desc, ib::adGDS);
        a.SetDataType(c.blr);
        a.SetScale(c.scale);
        a.SetLength(c.length);
        // size starts at -1, which no row expects, so a call that leaves it unset shows as a
        // mismatch.
        std::uint16_t varType = 0;
        core::TDataType dataType = 0;
        int size = -1;
        ib::GetItemType(a, varType, dataType, size);
        EXPECT_EQ(c.varType, varType) << int(c.blr);
        EXPECT_EQ(c.dataType, dataType) << int(c.blr);
        EXPECT_EQ(c.attrSize, size) << int(c.blr);
        ib::AdaptArrayDesc(a);
        EXPECT_EQ(c.adaptedBlr, a.GetDataType()) << int(c.blr);
        EXPECT_EQ(c.adaptedLength, a.GetLength()) << int(c.blr);
    }
}

// ---- against the engine

class QelArrayTest : public kes::test::TempDatabaseTest {
protected:
    // T has one row, ID 1, with every array column null. Lower bounds differ by column (S and BO
    // from 0, A from 1, those declared by a count alone from 1), which the tests below rely on.
    // The connection speaks UTF8, and its internal transaction is started for the test.
    void SetUp() override {
        TempDatabaseTest::SetUp();
        exec({"CREATE TABLE T (ID INTEGER NOT NULL, A INTEGER[1:3], S VARCHAR(10)[0:1], C CHAR(4)[2], "
              "M SMALLINT[1:2, 1:3], N NUMERIC(9,2)[3], D DOUBLE PRECISION[3], F FLOAT[2], B BIGINT[2], "
              "DT DATE[2], TM TIME[2], TS TIMESTAMP[2], BO BOOLEAN[0:2])",
              "INSERT INTO T (ID) VALUES (1)"});
        connection_ = std::make_unique<TGDSConnection>();
        connection_->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(databasePath())));
        connection_->SetProp(core::prUsername, Variant::FromUString(u"SYSDBA"));
        connection_->SetProp(core::prPassword, Variant::FromUString(u"masterkey"));
        connection_->SetProp(ib::prClientLibrary, Variant::FromUString(u"libfbclient.so.2"));
        connection_->SetProp(ib::prCharset, Variant::FromUString(u"UTF8"));
        connection_->Connect(u"");
        transaction_ = static_cast<TGDSTransaction*>(connection_->GetInternalTransaction());
        transaction_->StartTransaction();
    }

    // Whatever a test leaves open is rolled back before the connection is destroyed.
    void TearDown() override {
        if (transaction_ && transaction_->GetInTransaction()) transaction_->Rollback();
        connection_.reset();
    }

    // The client library's entry points as this connection loaded them.
    ib::TGDS& gds() { return *connection_->GDS(); }

    // A positive result fails the test with the client's interpreted lines joined by spaces;
    // FAIL() returns only from this helper, not from its caller.
    void Check(ISC_STATUS* status, ISC_STATUS result) {
        if (result > 0) {
            char text[512];
            const ISC_STATUS* p = status;
            std::string all;
            while (gds().isc_interprete(text, &p) > 0) all += std::string(text) + " ";
            FAIL() << all;
        }
    }

    // Runs a statement whose only parameter is an array id.
    void ExecWithArrayId(const std::string& sql, ISC_QUAD id) {
        // Prepares in dialect 3 and describes the input into a block sized for one variable, so
        // the statement must have exactly one parameter, an array, as asserted; the id is bound
        // with a zero null flag, executed, and the statement dropped.
        ISC_STATUS_ARRAY st{};
        isc_stmt_handle stmt = 0;
        Check(st, gds().isc_dsql_alloc_statement2(st, connection_->DatabaseHandleCell(), &stmt));
        Check(st, gds().isc_dsql_prepare(st, transaction_->TransactionHandleCell(), &stmt, 0, sql.c_str(), 3, nullptr));
        std::vector<std::uint8_t> block(XSQLDA_LENGTH(1));
        auto* in = reinterpret_cast<XSQLDA*>(block.data());
        in->version = SQLDA_VERSION1;
        in->sqln = 1;
        Check(st, gds().isc_dsql_describe_bind(st, &stmt, 1, in));
        ASSERT_EQ(1, in->sqld);
        ASSERT_EQ(SQL_ARRAY, in->sqlvar[0].sqltype & ~1);
        short nullFlag = 0;
        in->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
        in->sqlvar[0].sqlind = &nullFlag;
        // The low bit marks the variable as nullable, so the client reads sqlind, here 0.
        in->sqlvar[0].sqltype = SQL_ARRAY | 1;
        Check(st, gds().isc_dsql_execute(st, transaction_->TransactionHandleCell(), &stmt, 1, in));
        gds().isc_dsql_free_statement(st, &stmt, DSQL_drop);
    }

    // The array id in the first column of the first row.
    ISC_QUAD SelectArrayId(const std::string& sql) {
        // Prepare describes the output into out; the id in the first column of the first fetched
        // row is returned, and a null column gives a zeroed id rather than whatever the fetch left
        // in it.
        ISC_STATUS_ARRAY st{};
        isc_stmt_handle stmt = 0;
        ISC_QUAD id{};
        Check(st, gds().isc_dsql_alloc_statement2(st, connection_->DatabaseHandleCell(), &stmt));
        std::vector<std::uint8_t> block(XSQLDA_LENGTH(1));
        auto* out = reinterpret_cast<XSQLDA*>(block.data());
        out->version = SQLDA_VERSION1;
        out->sqln = 1;
        Check(st, gds().isc_dsql_prepare(st, transaction_->TransactionHandleCell(), &stmt, 0, sql.c_str(), 3, out));
        short nullFlag = 0;
        out->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
        out->sqlvar[0].sqlind = &nullFlag;
        Check(st, gds().isc_dsql_execute(st, transaction_->TransactionHandleCell(), &stmt, 1, nullptr));
        EXPECT_EQ(0, gds().isc_dsql_fetch(st, &stmt, 1, out));
        gds().isc_dsql_free_statement(st, &stmt, DSQL_drop);
        if (nullFlag) id = ISC_QUAD{};
        return id;
    }

    // An array value of a column, described through its type as the record set does.
    std::unique_ptr<TCustomQelArray, void (*)(TCustomQelArray*)> Value(const char16_t* column) {
        // The array type is read from T's catalogue by column name and the value is bound to it;
        // the value goes on using the type after this function's reference to it ends. The deleter
        // calls Release because the value is reference-counted, not deleted.
        core::SharedRef<TQelArrayType> type(new TQelArrayType(connection_.get(), transaction_, u"T", column, true));
        auto* value = new TCustomQelArray(connection_.get(), transaction_);
        value->SetArrayType(type.get());
        return {value, [](TCustomQelArray* p) { p->Release(); }};
    }

    // Stores the array's id in the row and commits, so that a separate attachment sees it.
    void StoreAndCommit(const char* column, TCustomQelArray& value) {
        // Binding the id puts the value's array into row 1; the commit makes it visible to other
        // attachments such as scalar's, and a new transaction is started for the steps that
        // follow.
        ExecWithArrayId(std::string("UPDATE T SET ") + column + " = ? WHERE ID = 1", value.GetArrayID());
        transaction_->Commit();
        transaction_->StartTransaction();
    }

    // The loaded value of a column of the row.
    std::unique_ptr<TCustomQelArray, void (*)(TCustomQelArray*)> Loaded(const char16_t* column) {
        // A value of the column's type whose id is the one stored in row 1, so its reads come from
        // the database.
        auto value = Value(column);
        *value->GetArrayIDPtr() = SelectArrayId("SELECT " + rtl::Utf16ToUtf8(column) + " FROM T WHERE ID = 1");
        return value;
    }

    std::unique_ptr<TGDSConnection> connection_;
    // The connection's internal transaction, started in SetUp; the fixture does not delete it.
    TGDSTransaction* transaction_ = nullptr;
};

TEST_F(QelArrayTest, TypeDescribesOneLevelPerDimension) {
    // M is SMALLINT[1:2, 1:3]: the type of 2 rows from 1 has one attribute, itself an array type
    // of 3 columns from 1, whose one attribute is a 2-byte integer.
    core::SharedRef<TQelArrayType> type(new TQelArrayType(connection_.get(), transaction_, u"T", u"M", true));
    EXPECT_EQ(u"T.M", type->Name());
    EXPECT_EQ(core::dtArray, type->DataType());
    EXPECT_EQ(2, type->Size());
    EXPECT_EQ(1, type->GetLowBound());
    ASSERT_EQ(1, type->GetAttributeCount());
    core::TAttribute* outer = type->GetAttributes(0);
    EXPECT_EQ(core::dtArray, outer->DataType());
    ASSERT_NE(nullptr, outer->ObjectType());
    auto* inner = static_cast<TQelArrayType*>(outer->ObjectType());
    EXPECT_EQ(3, inner->Size());
    EXPECT_EQ(1, inner->GetLowBound());
    ASSERT_EQ(1, inner->GetAttributeCount());
    EXPECT_EQ(core::dtInt16, inner->GetAttributes(0)->DataType());
    EXPECT_EQ(2, inner->GetAttributes(0)->Size());
    // The core resolves element paths through the attributes.
    EXPECT_EQ(inner->GetAttributes(0), type->FindAttribute(u"[1][2]"));

    // A scaled column is described as doubles; texts by their byte length.
    core::SharedRef<TQelArrayType> numeric(new TQelArrayType(connection_.get(), transaction_, u"T", u"N", true));
    EXPECT_EQ(core::dtFloat, numeric->GetAttributes(0)->DataType());
    // The element reports 2 places, though the descriptor holds a scale of -2 (see
    // ElementTypesConvert).
    EXPECT_EQ(2, numeric->GetAttributes(0)->Scale());
    // N is declared by a count, so its lower bound is 1.
    EXPECT_EQ(0, numeric->GetLowBound() - 1);
    core::SharedRef<TQelArrayType> text(new TQelArrayType(connection_.get(), transaction_, u"T", u"S", true));
    EXPECT_EQ(core::dtString, text->GetAttributes(0)->DataType());
    // S is declared [0:1]: lower bound 0, two elements.
    EXPECT_EQ(0, text->GetLowBound());
    EXPECT_EQ(2, text->Size());

    // An unknown column is the client's failure.
    EXPECT_THROW(TQelArrayType(connection_.get(), transaction_, u"T", u"NOPE", true), ib::EQelError);
}

TEST_F(QelArrayTest, WholeIntegerArrayRoundTrip) {
    // A value given no items yet is null, and its cached size is 3 INTEGERs of 4 bytes, 12.
    auto value = Value(u"A");
    EXPECT_TRUE(value->GetIsNull());
    EXPECT_EQ(3u * 4u, value->GetCachedSize());
    rtl::VarArray items({{1, 3}}, rtl::varInteger);
    items.At({1}) = Variant(std::int32_t{10});
    items.At({2}) = Variant(std::int32_t{-20});
    // A 64-bit variant in an integer array is converted, and reads back as an integer (its kind is
    // checked below).
    items.At({3}) = Variant(std::int64_t{30});
    value->SetItems(items);
    EXPECT_FALSE(value->GetIsNull());
    EXPECT_EQ(nullptr, value->GetArrayBuffer());  // uncached: nothing kept between calls
    StoreAndCommit("A", *value);
    EXPECT_EQ("10", scalar("SELECT A[1] FROM T"));
    EXPECT_EQ("-20", scalar("SELECT A[2] FROM T"));
    EXPECT_EQ("30", scalar("SELECT A[3] FROM T"));

    auto loaded = Loaded(u"A");
    const rtl::VarArray back = loaded->GetItems();
    ASSERT_EQ(1, back.DimCount());
    EXPECT_EQ(1, back.LowBound(0));
    EXPECT_EQ(3, back.HighBound(0));
    EXPECT_EQ(rtl::varInteger, back.ElementKind());
    EXPECT_EQ(10, back.At({1}).toInt32());
    EXPECT_EQ(-20, back.At({2}).toInt32());
    EXPECT_EQ(30, back.At({3}).toInt32());
    EXPECT_EQ(rtl::varInteger, back.At({2}).kind());
    EXPECT_EQ(-20, loaded->GetItemAsInteger({2}));
    // The text form separates elements with "; " inside one pair of parentheses per dimension.
    EXPECT_EQ(u"(10; -20; 30)", loaded->GetAsString());
}

TEST_F(QelArrayTest, TwoDimensionsTextFormAndLayoutOrder) {
    auto value = Value(u"M");
    // Cached, so the text fills the value's buffer and nothing reaches the server until
    // WriteArray.
    value->SetCached(true);
    value->SetAsString(u"((1; 2; 3), (4; -5; 6))");
    EXPECT_TRUE(value->GetModified());
    ASSERT_NE(nullptr, value->GetArrayBuffer());
    // Row-major: the last index varies fastest.
    const auto* raw = reinterpret_cast<const std::int16_t*>(value->GetArrayBuffer());
    EXPECT_EQ((std::vector<std::int16_t>{1, 2, 3, 4, -5, 6}), std::vector<std::int16_t>(raw, raw + 6));
    // Byte offset of [2,1]: ((2 - 1) × 3 + (1 - 1)) × 2 bytes = 6, the fourth element.
    EXPECT_EQ(value->GetItemOffset({2, 1}), 3u * 2u);
    value->WriteArray();
    // WriteArray clears the modified flag.
    EXPECT_FALSE(value->GetModified());
    StoreAndCommit("M", *value);
    EXPECT_EQ("3", scalar("SELECT M[1, 3] FROM T"));
    EXPECT_EQ("4", scalar("SELECT M[2, 1] FROM T"));
    EXPECT_EQ("-5", scalar("SELECT M[2, 2] FROM T"));

    auto loaded = Loaded(u"M");
    EXPECT_EQ(u"((1; 2; 3), (4; -5; 6))", loaded->GetAsString());
    EXPECT_EQ(6, loaded->GetItemAsSmallInt({2, 3}));
    // A seventh number wraps round to the first element.
    loaded->SetCached(true);
    // Spaces also separate numbers, and the parentheses need not follow the dimensions: numbers
    // fill elements in layout order, 7 to 12 take all six, and the seventh, 13, lands on [1,1].
    loaded->SetAsString(u"(7 8 9) (10 11 12) (13)");
    EXPECT_EQ(13, loaded->GetItemValue({1, 1}).toInt32());
    EXPECT_EQ(12, loaded->GetItemValue({2, 3}).toInt32());
}

// Each WriteArray of a cached value sends the whole buffer as an array with a new id. The row gets
// the second id and holds all three values, because the buffer still had 5 and 7 when 6 was added.
TEST_F(QelArrayTest, CachedWritesMakeANewArrayEachTime) {
    auto value = Value(u"A");
    value->SetCached(true);
    value->SetItemValue({1}, Variant(std::int32_t{5}));
    value->SetItemValue({3}, Variant(std::int32_t{7}));
    // FirstWrite stays set until the first WriteArray.
    EXPECT_TRUE(value->GetFirstWrite());
    value->WriteArray();
    EXPECT_FALSE(value->GetFirstWrite());
    const ISC_QUAD first = value->GetArrayID();
    value->SetItemValue({2}, Variant(std::int32_t{6}));
    value->WriteArray();
    const ISC_QUAD second = value->GetArrayID();
    EXPECT_FALSE(first.gds_quad_high == second.gds_quad_high && first.gds_quad_low == second.gds_quad_low);
    StoreAndCommit("A", *value);
    EXPECT_EQ("5", scalar("SELECT A[1] FROM T"));
    EXPECT_EQ("6", scalar("SELECT A[2] FROM T"));
    EXPECT_EQ("7", scalar("SELECT A[3] FROM T"));

    // Caching a stored array reads it whole; a cached change to one element keeps the others.
    auto loaded = Loaded(u"A");
    // Turning caching on for a stored array reads it whole into the buffer, and from then on
    // caching cannot be turned off.
    loaded->SetCached(true);
    ASSERT_NE(nullptr, loaded->GetArrayBuffer());
    EXPECT_EQ(u"Can't disable array cache", OwnFailure([&] { loaded->SetCached(false); }));
    loaded->SetItemValue({2}, Variant(std::int32_t{60}));
    loaded->WriteArray();
    StoreAndCommit("A", *loaded);
    EXPECT_EQ("5", scalar("SELECT A[1] FROM T"));
    EXPECT_EQ("60", scalar("SELECT A[2] FROM T"));
    EXPECT_EQ("7", scalar("SELECT A[3] FROM T"));
}

TEST_F(QelArrayTest, UncachedElementWriteKeepsTheOtherElements) {
    // 100, 200 and 300 are stored; the loaded value stays uncached (no buffer), so
    // SetItemAsInteger writes element 2 alone, and the row still holds 100 and 300 beside 222.
    auto value = Value(u"A");
    rtl::VarArray items({{1, 3}}, rtl::varInteger);
    for (int i = 1; i <= 3; ++i) items.At({i}) = Variant(std::int32_t{i * 100});
    value->SetItems(items);
    StoreAndCommit("A", *value);

    auto loaded = Loaded(u"A");
    EXPECT_EQ(200, loaded->GetItemAsInteger({2}));
    EXPECT_EQ(nullptr, loaded->GetArrayBuffer());
    loaded->SetItemAsInteger({2}, 222);
    StoreAndCommit("A", *loaded);
    EXPECT_EQ("100", scalar("SELECT A[1] FROM T"));
    EXPECT_EQ("222", scalar("SELECT A[2] FROM T"));
    EXPECT_EQ("300", scalar("SELECT A[3] FROM T"));
}

TEST_F(QelArrayTest, SlicesMoveOnlyTheirElements) {
    auto value = Value(u"M");
    value->SetAsString(u"((1; 2; 3), (4; 5; 6))");  // uncached: each element goes to the server at once
    StoreAndCommit("M", *value);

    auto loaded = Loaded(u"M");
    // Bounds go as a lower and an upper per dimension: rows 1 to 2 and columns 2 to 3, four
    // elements keeping their own indexes, so the second dimension starts at 2.
    const rtl::VarArray slice = loaded->GetItemsSlice({1, 2, 2, 3});
    ASSERT_EQ(2, slice.DimCount());
    EXPECT_EQ(2, slice.LowBound(1));
    EXPECT_EQ(4u, slice.ElementCount());
    EXPECT_EQ(2, slice.At({1, 2}).toInt32());
    EXPECT_EQ(3, slice.At({1, 3}).toInt32());
    EXPECT_EQ(5, slice.At({2, 2}).toInt32());
    EXPECT_EQ(6, slice.At({2, 3}).toInt32());

    // A patch of row 2, columns 1 to 2: only its elements change, 40 and 50 replacing 4 and 5.
    rtl::VarArray patch({{2, 2}, {1, 2}}, rtl::varSmallint);
    patch.At({2, 1}) = Variant(std::int16_t{40});
    patch.At({2, 2}) = Variant(std::int16_t{50});
    loaded->SetItemsSlice(patch);
    StoreAndCommit("M", *loaded);
    auto after = Loaded(u"M");
    EXPECT_EQ(u"((1; 2; 3), (40; 50; 6))", after->GetAsString());

    // The same from a cached array, and a cached slice written by itself.
    after->SetCached(true);
    // Taken from the cache: row 2, columns 1 to 3.
    const rtl::VarArray cachedSlice = after->GetItemsSlice({2, 2, 1, 3});
    EXPECT_EQ(50, cachedSlice.At({2, 2}).toInt32());
    after->SetItemValue({1, 1}, Variant(std::int16_t{-1}));
    after->SetItemValue({2, 3}, Variant(std::int16_t{-6}));
    // Only the slice from [2,3] to [2,3] is written, so the cached -1 at [1,1] never reaches the
    // server, as the next two checks show.
    after->WriteArraySlice({2, 2, 3, 3});
    StoreAndCommit("M", *after);
    EXPECT_EQ("-6", scalar("SELECT M[2, 3] FROM T"));
    EXPECT_EQ("1", scalar("SELECT M[1, 1] FROM T"));  // outside the written slice

    // The first pair, 0 to 1, starts below row 1; in the second call the column pair, 1 to 4, ends
    // past column 3.
    EXPECT_EQ(u"Array low bound out of bounds (0)", OwnFailure([&] { after->GetItemsSlice({0, 1, 1, 3}); }));
    EXPECT_EQ(u"Array high bound out of bounds (4)", OwnFailure([&] { after->GetItemsSlice({1, 1, 1, 4}); }));
}

TEST_F(QelArrayTest, ElementTypesConvert) {
    // Texts: a VARCHAR element takes two bytes more than its byte length, a CHAR element its length.
    auto s = Value(u"S");
    auto c = Value(u"C");
    // A UTF8 connection can count more bytes than the 10 declared characters, hence at least 10;
    // the VARCHAR item adds 2 bytes for its length word.
    const int sLength = s->DescAccessor().GetLength();
    EXPECT_GE(sLength, 10);
    EXPECT_EQ(sLength + 2, s->GetItemSize());
    EXPECT_EQ(c->DescAccessor().GetLength(), c->GetItemSize());
    s->SetItemAsString({0}, u"alpha");
    s->SetItemAsWideString({1}, u"zyxwvutsrq");
    StoreAndCommit("S", *s);
    // C is cached, so its two elements reach the server together at WriteArray.
    c->SetCached(true);
    c->SetItemAsString({1}, u"ab");
    c->SetItemAsString({2}, u"wxyz");
    c->WriteArray();
    StoreAndCommit("C", *c);
    EXPECT_EQ("alpha", scalar("SELECT S[0] FROM T"));
    EXPECT_EQ("zyxwvutsrq", scalar("SELECT S[1] FROM T"));
    // C is CHAR(4), so "ab" comes back padded, and TRIM removes the padding.
    EXPECT_EQ("ab", scalar("SELECT TRIM(C[1]) FROM T"));

    auto sBack = Loaded(u"S");
    EXPECT_EQ(u"alpha", sBack->GetItemAsString({0}));
    EXPECT_EQ(u"('alpha'; 'zyxwvutsrq')", sBack->GetAsString());
    // An empty text empties the element. (The engine reads a changed array back only once a row holds it.)
    sBack->SetItemAsString({0}, u"");
    StoreAndCommit("S", *sBack);
    EXPECT_EQ(u"", Loaded(u"S")->GetItemAsString({0}));
    EXPECT_EQ("zyxwvutsrq", scalar("SELECT S[1] FROM T"));
    auto cBack = Loaded(u"C");
    EXPECT_EQ(u"wxyz", rtl::Trim(cBack->GetItemAsString({2})));
    EXPECT_EQ(u"ab", rtl::Trim(cBack->GetItemAsString({1})));

    // Scaled numbers travel as the integers they are stored in and read as doubles; floats travel as doubles.
    auto n = Value(u"N");
    // The descriptor holds the integer code with scale -2, while the value reports 2 places; -3.5
    // is stored as -3.50 and read back as a double.
    EXPECT_EQ(8, n->DescAccessor().GetDataType());
    EXPECT_EQ(-2, n->DescAccessor().GetScale());
    EXPECT_EQ(2, n->GetItemScale());
    // The text may separate numbers with commas, while GetAsString writes "; ".
    n->SetAsString(u"(1.25, -3.5, 100)");
    StoreAndCommit("N", *n);
    EXPECT_EQ("1.25", scalar("SELECT N[1] FROM T"));
    EXPECT_EQ("-3.50", scalar("SELECT N[2] FROM T"));
    EXPECT_DOUBLE_EQ(-3.5, Loaded(u"N")->GetItemAsFloat({2}));

    // A new array lives only in the transaction that wrote it: each is stored before the commit.
    auto d = Value(u"D");
    d->SetItemAsFloat({3}, 2.5e10);
    StoreAndCommit("D", *d);
    auto f = Value(u"F");
    f->SetItemAsFloat({1}, 0.5);
    StoreAndCommit("F", *f);
    auto b = Value(u"B");
    // 1234567890123 is below 2^53, so GetItemAsFloat reads it exactly.
    b->SetItemValue({2}, Variant(std::int64_t{1234567890123}));
    StoreAndCommit("B", *b);
    EXPECT_EQ("1234567890123", scalar("SELECT B[2] FROM T"));
    EXPECT_DOUBLE_EQ(2.5e10, Loaded(u"D")->GetItemAsFloat({3}));
    EXPECT_DOUBLE_EQ(0.5, Loaded(u"F")->GetItemAsFloat({1}));
    EXPECT_DOUBLE_EQ(1234567890123.0, Loaded(u"B")->GetItemAsFloat({2}));

    // Dates, times and time stamps, to the millisecond both ways.
    const rtl::TDateTime day = rtl::EncodeDate(2024, 2, 29);
    // Times carry milliseconds: 250 ms in the time stamp and 700 ms in the time both come back as
    // four decimal places of seconds.
    const rtl::TDateTime time = rtl::EncodeTime(13, 45, 30, 250);
    auto dt = Value(u"DT");
    dt->SetItemAsDateTime({1}, day);
    StoreAndCommit("DT", *dt);
    auto tm = Value(u"TM");
    tm->SetItemAsDateTime({2}, rtl::EncodeTime(13, 45, 30, 700));
    StoreAndCommit("TM", *tm);
    auto ts = Value(u"TS");
    ts->SetItemAsDateTime({1}, day + time);
    StoreAndCommit("TS", *ts);
    EXPECT_EQ("2024-02-29", scalar("SELECT DT[1] FROM T"));
    EXPECT_EQ("2024-02-29 13:45:30.2500", scalar("SELECT CAST(TS[1] AS VARCHAR(24)) FROM T"));
    EXPECT_EQ("13:45:30.7000", scalar("SELECT CAST(TM[2] AS VARCHAR(13)) FROM T"));
    EXPECT_DOUBLE_EQ(day, Loaded(u"DT")->GetItemAsDateTime({1}));
    // The tolerance of 1e-9 of a day, about 86 microseconds, allows for rounding of the stored
    // fraction.
    EXPECT_NEAR(rtl::EncodeTime(13, 45, 30, 700), Loaded(u"TM")->GetItemAsDateTime({2}), 1e-9);
    EXPECT_NEAR(day + time, Loaded(u"TS")->GetItemAsDateTime({1}), 1e-9);
    EXPECT_EQ(rtl::varDate, Loaded(u"TS")->GetItemValue({1}).kind());

    // Booleans, also through the text form.
    auto bo = Value(u"BO");
    // Quoted words in any case. BO runs from 0, so 'true' is [0], 'false' [1] and 'TRUE' [2],
    // which the IIF checks read.
    bo->SetAsString(u"('true', 'false', 'TRUE')");
    StoreAndCommit("BO", *bo);
    EXPECT_EQ("T", scalar("SELECT IIF(BO[2], 'T', 'F') FROM T"));
    EXPECT_EQ("F", scalar("SELECT IIF(BO[1], 'T', 'F') FROM T"));
    auto boBack = Loaded(u"BO");
    // Read back, elements are written as the words True and False.
    EXPECT_EQ(u"(True; False; True)", boBack->GetAsString());
    EXPECT_EQ(rtl::varBoolean, boBack->GetItemValue({1}).kind());
    // Element 1 turned true through a variant, written at once since the value is uncached.
    boBack->SetItemValue({1}, Variant(true));
    StoreAndCommit("BO", *boBack);
    EXPECT_EQ("T", scalar("SELECT IIF(BO[1], 'T', 'F') FROM T"));
}

// BIGINT elements travel as 64-bit integers: no digit is lost above 2^53.
TEST_F(QelArrayTest, BigintElementsKeepEveryDigit) {
    // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold, so getting it back
    // exactly shows no step through a double; the second element is the least 64-bit value.
    auto b = Value(u"B");
    EXPECT_EQ(16, b->DescAccessor().GetDataType());
    EXPECT_EQ(core::dtInt64, b->GetInternalItemType());
    b->SetItemValue({1}, Variant(std::int64_t{9007199254740993}));
    b->SetItemValue({2}, Variant(std::numeric_limits<std::int64_t>::min()));
    StoreAndCommit("B", *b);
    EXPECT_EQ("9007199254740993", scalar("SELECT B[1] FROM T"));
    EXPECT_EQ("-9223372036854775808", scalar("SELECT B[2] FROM T"));
    auto back = Loaded(u"B");
    const Variant first = back->GetItemValue({1});
    EXPECT_EQ(rtl::varInt64, first.kind());
    EXPECT_EQ(9007199254740993, first.toInt64());
    EXPECT_EQ(u"(9007199254740993; -9223372036854775808)", back->GetAsString());

    // The text form and the core's element interface carry the same 64 bits.
    back->SetAsString(u"(9007199254740995; 7)");
    StoreAndCommit("B", *back);
    EXPECT_EQ("9007199254740995", scalar("SELECT B[1] FROM T"));
    auto again = Loaded(u"B");
    // The core's element interface hands back a copy in a malloc'd buffer, which the caller frees
    // with std::free.
    void* buffer = nullptr;
    bool blank = true, native = true;
    again->GetAttributeValue(u"[1]", buffer, blank, native);
    ASSERT_NE(nullptr, buffer);
    std::int64_t element = 0;
    std::memcpy(&element, buffer, sizeof element);
    std::free(buffer);
    EXPECT_EQ(9007199254740995, element);
    core::SharedRef<TQelArrayType> type(new TQelArrayType(connection_.get(), transaction_, u"T", u"B", true));
    EXPECT_EQ(core::dtInt64, type->GetAttributes(0)->DataType());
    EXPECT_EQ(8, type->GetAttributes(0)->Size());
}

TEST_F(QelArrayTest, IndexAndDimensionChecks) {
    auto value = Value(u"A");
    // Current bounds (uncached) and the descriptor's (cached) both refuse index 0 of 1..3.
    EXPECT_EQ(u"Array index out of bounds (0)", OwnFailure([&] { value->GetItemValue({0}); }));
    EXPECT_EQ(u"Array index out of bounds (4)", OwnFailure([&] { value->SetItemValue({4}, Variant(1)); }));
    // An index list of the wrong length is refused by its count, before any bound is looked at.
    EXPECT_EQ(u"Arrays dimesions are different", OwnFailure([&] { value->GetItemValue({1, 1}); }));
    value->SetCached(true);
    EXPECT_EQ(u"Array index out of bounds (0)", OwnFailure([&] { value->GetItemValue({0}); }));
    EXPECT_EQ(u"Arrays dimesions are different", OwnFailure([&] { value->SetItemValue({}, Variant(1)); }));

    // SetItems takes only an array variant with the column's one dimension and its extent.
    EXPECT_EQ(u"Variant does not contain an array", OwnFailure([&] { value->SetItems(Variant(1)); }));
    rtl::VarArray twoDims({{1, 3}, {1, 1}}, rtl::varInteger);
    EXPECT_EQ(u"Arrays dimesions are different", OwnFailure([&] { value->SetItems(twoDims); }));
    rtl::VarArray shorter({{1, 2}}, rtl::varInteger);
    // 1 to 2 is two elements where the column has three.
    EXPECT_EQ(u"Array dimension is not valid", OwnFailure([&] { value->SetItems(shorter); }));
    // Other bounds of the same extent are taken by position.
    rtl::VarArray zeroBased({{0, 2}}, rtl::varInteger);
    // 0 to 2 holds 1, 2 and 3, so its [2], 3, lands in A's [3].
    for (int i = 0; i <= 2; ++i) zeroBased.At({i}) = Variant(std::int32_t{i + 1});
    value->SetItems(zeroBased);
    EXPECT_EQ(3, value->GetItemAsInteger({3}));

    // The dimension count runs up to 16 (see LooksUpItsOwnDescriptorByName), so 17 and -1 are
    // refused; high bounds are asked by a dimension index from 0, so 1 is past A's only dimension.
    EXPECT_EQ(u"Array dimension is not valid", OwnFailure([&] { value->SetArrayDimensions(17); }));
    EXPECT_EQ(u"Array dimension is not valid", OwnFailure([&] { value->SetArrayDimensions(-1); }));
    EXPECT_EQ(u"Array dimension is not valid", OwnFailure([&] { value->GetArrayHighBound(1); }));
    EXPECT_EQ(3, value->GetArrayHighBound(0));
    // A value made by table and column needs both names.
    EXPECT_EQ(u"Invalid table name", OwnFailure([&] { TCustomQelArray(connection_.get(), transaction_, u"", u"A"); }));
    EXPECT_EQ(u"Invalid column name", OwnFailure([&] { TCustomQelArray(connection_.get(), transaction_, u"T", u""); }));
    // A quoted text is not an integer element.
    EXPECT_EQ(u"Invalid value", OwnFailure([&] { value->SetAsString(u"('x')"); }));
}

TEST_F(QelArrayTest, LooksUpItsOwnDescriptorByName) {
    // Made by table and column rather than from a type; the SharedRef takes over the raw pointer
    // and releases it at the end of the test.
    TCustomQelArray* value = new TCustomQelArray(connection_.get(), transaction_, u"T", u"M");
    core::SharedRef<TCustomQelArray> holder(value);
    // GetArrayInfo reads the descriptor by name: 2 dimensions of 2 and 3 SMALLINT elements, 2 × 3
    // × 2 = 12 bytes.
    value->GetArrayInfo();
    EXPECT_EQ(2, value->GetCachedDimensions());
    EXPECT_EQ(2, value->GetArrayHighBound(0));
    EXPECT_EQ(3, value->GetArrayHighBound(1));
    EXPECT_EQ(core::dtInt16, value->GetInternalItemType());
    EXPECT_EQ(2u * 3u * 2u, value->GetArraySize());
    value->SetArrayDimensions(16);  // the most the descriptor holds
    EXPECT_EQ(16, value->GetCachedDimensions());
}

TEST_F(QelArrayTest, ElementInterfaceOfTheCore) {
    auto value = Value(u"M");
    bool blank = false;
    bool native = false;
    // buffer starts non-null; for an element of a null value only the blank flag is checked.
    void* buffer = reinterpret_cast<void*>(1);
    value->GetAttributeValue(u"[1][1]", buffer, blank, native);
    EXPECT_TRUE(blank);
    EXPECT_TRUE(value->GetAttrIsNull(u"[1][1]"));

    // Cached, so SetAttributeValue copies the 2-byte integer from the pointer into the buffer, and
    // WriteArray sends it.
    value->SetCached(true);
    const std::int16_t v = 42;
    value->SetAttributeValue(u"[2][3]", &v);
    EXPECT_TRUE(value->GetModified());
    value->WriteArray();
    StoreAndCommit("M", *value);
    EXPECT_EQ("42", scalar("SELECT M[2, 3] FROM T"));

    auto loaded = Loaded(u"M");
    loaded->GetAttributeValue(u"[2][3]", buffer, blank, native);
    // A stored element is not blank, and it comes back as a copy rather than the value's own
    // storage (native false), freed by the caller.
    ASSERT_FALSE(blank);
    ASSERT_FALSE(native);
    ASSERT_NE(nullptr, buffer);
    std::int16_t got = 0;
    std::memcpy(&got, buffer, 2);
    std::free(buffer);
    EXPECT_EQ(42, got);
    // Column index 4 is past M's three columns.
    EXPECT_EQ(u"Array index out of bounds (4)",
              OwnFailure([&] { loaded->GetAttributeValue(u"[2][4]", buffer, blank, native); }));

    // Texts come NUL-terminated; dates as the runtime's date-time.
    auto s = Value(u"S");
    s->SetItemAsString({1}, u"hey");
    StoreAndCommit("S", *s);
    auto sBack = Loaded(u"S");
    sBack->GetAttributeValue(u"[1]", buffer, blank, native);
    ASSERT_NE(nullptr, buffer);
    // A VARCHAR element comes back as a NUL-terminated 8-bit text.
    EXPECT_STREQ("hey", static_cast<char*>(buffer));
    std::free(buffer);

    auto dt = Value(u"DT");
    dt->SetItemAsDateTime({2}, rtl::EncodeDate(1999, 12, 31));
    StoreAndCommit("DT", *dt);
    auto dtBack = Loaded(u"DT");
    dtBack->GetAttributeValue(u"[2]", buffer, blank, native);
    ASSERT_NE(nullptr, buffer);
    rtl::TDateTime when = 0;
    std::memcpy(&when, buffer, sizeof when);
    std::free(buffer);
    EXPECT_DOUBLE_EQ(rtl::EncodeDate(1999, 12, 31), when);
}

// An array type made from the handles alone has no catalogue to read: bounds that the client reports wrapped
// below their lower one are still refused; wrapped bounds that look whole cannot be told (the connection's types
// read the catalogue, see the driver's tests).
TEST_F(QelArrayTest, BoundsReportedWrappedAreRefusedWithoutTheCatalogue) {
    // E, declared by a count, runs from 1 to 40000, which as a signed 16-bit number wraps to 40000
    // - 65536 = -25536, below its lower bound, and is refused; F from 0 to 32767 fits the 16 bits
    // and describes 32768 elements.
    exec({"CREATE TABLE W (ID INTEGER, E INTEGER[40000], F INTEGER[0:32767])"});
    transaction_->Commit();
    transaction_->StartTransaction();
    // The type is built from the raw database and transaction handles, not from the connection.
    auto describe = [&](const char16_t* column) {
        const isc_db_handle db = connection_->GetDatabaseHandle();
        const isc_tr_handle tr = transaction_->GetTransactionHandle();
        core::SharedRef<TQelArrayType> type(new TQelArrayType(db, tr, u"W", column, true));
        return type->Size();
    };
    EXPECT_EQ(u"Array column W.E cannot be read or written: the bounds of its dimension 1 (1 to -25536) as the "
              u"client reports them wrapped beyond -32768 to 32767, the 16 bits in which the client library holds "
              u"array bounds",
              OwnFailure([&] { describe(u"E"); }));
    EXPECT_EQ(32768, describe(u"F"));
}

// Text elements are written in the connection's character set: a text longer than a column of the element's type
// takes is refused naming the element and the text given, never cut; so is one whose bytes do not fit the
// element's; a character the set cannot hold is refused, as a parameter's is. The same through the element interface of the
// core, whose text is in the attribute's form (UTF-16 in Unicode mode, else 8-bit: UTF-8 where the connection's
// set is converted or is UTF8).
TEST_F(QelArrayTest, TextElementsAreWrittenInTheConnectionsSet) {
    // W is a WIN1252 CHAR(3), U a UTF8 VARCHAR(3) and C a UTF8 CHAR(3), each of two elements. Via
    // picks how a case writes element 1: Item through SetItemAsWideString with Unicode off,
    // UnicodeItem the same with Unicode on, Attribute through the core's interface with UTF-8
    // text, WideAttribute with UTF-16 text and Unicode on.
    exec({"CREATE TABLE X (ID INTEGER, W CHAR(3)[2] CHARACTER SET WIN1252, U VARCHAR(3)[2] CHARACTER SET UTF8, "
          "C CHAR(3)[2] CHARACTER SET UTF8)",
          "INSERT INTO X (ID) VALUES (1)"});
    enum class Via { Item, UnicodeItem, Attribute, WideAttribute };
    struct Case {
        const char16_t* connectionSet;
        const char* column;
        std::u16string value;
        std::string stored;  // read back by the engine as UTF-8; "" when refused
        // A case lists only what differs from these defaults; the default refusal is the one the
        // fifth case expects.
        Via via = Via::Item;
        std::u16string refusal = u"Character U+1F600 cannot be held in character set WIN1252";
    } cases[] = {
        {u"WIN1252", "W", u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC "},
        {u"WIN1252", "W", u"\u00e9\u20acx  ", "\xC3\xA9\xE2\x82\xACx"},
        {u"WIN1252", "U", u"\u00e9\u20acx", "\xC3\xA9\xE2\x82\xACx"},
        {u"UTF8", "U", u"\u00e9\U0001F600x", "\xC3\xA9\xF0\x9F\x98\x80x"},
        {u"WIN1252", "U", u"\U0001F600", ""},
        {u"UTF8", "C", u"a", "a  "},
        // Beyond the declared characters, within the element's bytes: refused as its column refuses it.
        {u"WIN1252", "W", u"\u00e9\u20acxy", "", Via::Item,
         u"Element W[1]: the text \"\u00e9\u20acxy\" is too long for its element: string right truncation, expected "
         u"length 3, actual 4"},
        {u"UTF8", "U", u"\u00e9\U0001F600xy", "", Via::Item,
         u"Element U[1]: the text \"\u00e9\U0001F600xy\" is too long for its element: string right truncation, "
         u"expected length 3, actual 4"},
        {u"UTF8", "C", u"abcd", "", Via::Item,
         u"Element C[1]: the text \"abcd\" is too long for its element: string right truncation, expected length 3, "
         u"actual 4"},
        {u"UNICODE_FSS", "C", u"abcd", "", Via::Item,
         u"Element C[1]: the text \"abcd\" is too long for its element: string right truncation, expected length 3, "
         u"actual 4"},
        {u"UTF8", "C", u"abcdefghij\u00e9", "", Via::Attribute,
         u"Element C[1]: the text \"abcdefghij\u00e9\" is too long for its element: string right truncation, "
         u"expected length 3, actual 11"},
        {u"WIN1252", "C", u"abcd\u00e9", "", Via::Attribute,
         u"Element C[1]: the text \"abcd\u00e9\" is too long for its element: string right truncation, expected "
         u"length 3, actual 5"},
        // Unicode mode speaks UNICODE_FSS, and the engine takes a WIN1252 element's three bytes of it.
        {u"WIN1252", "W", u"\u00e9  ", "\xC3\xA9  ", Via::WideAttribute},
        {u"WIN1252", "W", u"\u00e9\u20acx", "", Via::WideAttribute,
         u"Element W[1]: the text \"\u00e9\u20acx\" does not fit the 3 bytes of its array element in the "
         u"connection's character set"},
        {u"WIN1252", "W", u"\u00e9\u20acx", "", Via::UnicodeItem,
         u"Element W[1]: the text \"\u00e9\u20acx\" does not fit the 3 bytes of its array element in the "
         u"connection's character set"},
        {u"UTF8", "C", u"\U0001F600bc", "\xF0\x9F\x98\x80" "bc", Via::WideAttribute},
    };
    // Each case opens its own connection in the case's set, in Unicode mode for UnicodeItem and
    // WideAttribute.
    for (const Case& c : cases) {
        SCOPED_TRACE(rtl::Utf16ToUtf8(c.connectionSet) + " " + c.column + " " + rtl::Utf16ToUtf8(c.value) + " via " +
                     std::to_string(static_cast<int>(c.via)));
        TGDSConnection connection;
        connection.SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(databasePath())));
        connection.SetProp(core::prUsername, Variant::FromUString(u"SYSDBA"));
        connection.SetProp(core::prPassword, Variant::FromUString(u"masterkey"));
        connection.SetProp(ib::prClientLibrary, Variant::FromUString(u"libfbclient.so.2"));
        connection.SetProp(ib::prCharset, Variant::FromUString(c.connectionSet));
        connection.SetProp(core::prUseUnicode, Variant(c.via == Via::UnicodeItem || c.via == Via::WideAttribute));
        connection.Connect(u"");
        auto* transaction = static_cast<TGDSTransaction*>(connection.GetInternalTransaction());
        transaction->StartTransaction();
        const std::u16string column = rtl::Utf8ToUtf16(c.column);
        core::SharedRef<TQelArrayType> type(new TQelArrayType(&connection, transaction, u"X", column, true));
        core::SharedRef<TCustomQelArray> value(new TCustomQelArray(&connection, transaction));
        value->SetArrayType(type.get());
        const std::string narrow = rtl::Utf16ToUtf8(c.value);
        auto write = [&] {
            // The setter ways write the element at once; the attribute ways fill a cached buffer
            // and write it whole.
            if (c.via == Via::Item || c.via == Via::UnicodeItem) {
                value->SetItemAsWideString({1}, c.value);
            } else {
                value->SetCached(true);
                const void* text = c.via == Via::WideAttribute ? static_cast<const void*>(c.value.c_str())
                                                                : static_cast<const void*>(narrow.c_str());
                value->SetAttributeValue(u"[1]", text);
                value->WriteArray();
            }
        };
        // An empty stored text marks a refused case: the refusal must match exactly, and the
        // transaction is rolled back before the next case.
        if (c.stored.empty()) {
            EXPECT_EQ(c.refusal, OwnFailure(write));
            transaction->Rollback();
            continue;
        }
        try {
            write();
        } catch (const rtl::Exception& e) {
            ADD_FAILURE() << "refused: " << rtl::Utf16ToUtf8(e.message());
            transaction->Rollback();
            continue;
        }
        // The array id is bound to the row through this connection's own client calls in dialect 3
        // and committed, so the separate session below sees it.
        ISC_STATUS_ARRAY st{};
        isc_stmt_handle stmt = 0;
        ib::TGDS& gds = *connection.GDS();
        const std::string sql = std::string("UPDATE X SET ") + c.column + " = ? WHERE ID = 1";
        gds.isc_dsql_alloc_statement2(st, connection.DatabaseHandleCell(), &stmt);
        ASSERT_EQ(0, gds.isc_dsql_prepare(st, transaction->TransactionHandleCell(), &stmt, 0, sql.c_str(), 3, nullptr));
        std::vector<std::uint8_t> block(XSQLDA_LENGTH(1));
        auto* in = reinterpret_cast<XSQLDA*>(block.data());
        in->version = SQLDA_VERSION1;
        in->sqln = 1;
        ASSERT_EQ(0, gds.isc_dsql_describe_bind(st, &stmt, 1, in));
        ISC_QUAD id = value->GetArrayID();
        short nullFlag = 0;
        in->sqlvar[0].sqltype = SQL_ARRAY | 1;
        in->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
        in->sqlvar[0].sqlind = &nullFlag;
        ASSERT_EQ(0, gds.isc_dsql_execute(st, transaction->TransactionHandleCell(), &stmt, 1, in));
        gds.isc_dsql_free_statement(st, &stmt, DSQL_drop);
        transaction->Commit();
        // A separate session reads the element back, compared as UTF-8 bytes.
        kes::test::ClientSession engine(databasePath());
        EXPECT_EQ(c.stored, *engine.query(std::string("SELECT ") + c.column + "[1] FROM X").at(0).at(0));
        // A cached array is written whole: the element not written is empty, a CHAR's blanks, as the engine pads
        // it. (A single element written alone goes to an array the engine makes, whose other elements it zeroes.)
        if (c.via == Via::Attribute || c.via == Via::WideAttribute) {
            // U is a VARCHAR, so its unwritten element is empty; W and C are CHAR(3), padded with
            // three blanks.
            EXPECT_EQ(std::string(c.column) == "U" ? "" : "   ",
                      engine.query(std::string("SELECT ") + c.column + "[2] FROM X").at(0).at(0).value_or("<null>"));
        }
    }
}

// The engine keeps no null element: an element set to null through the element interface, one never given a value
// and one that held a value written alone as null are stored as 0, 00:00:00 (a date's day 0 of the client) or blanks.
TEST_F(QelArrayTest, NullElementsAreStoredEmpty) {
    // Each case sets an element (index 1, or 0 where the column starts at 0), then sets it to
    // null, writes the cached buffer whole, and reads that element and the next, never given a
    // value; both must read stored. Then the next element is given the value, and an uncached null
    // written to it alone must empty it too.
    const std::int32_t number = 7;
    const double decimal = 1.5;
    const rtl::TDateTime when = rtl::EncodeDate(2024, 2, 29) + rtl::EncodeTime(13, 45, 30, 250);
    const std::int16_t truth = 1;
    const struct Case {
        const char* column;
        const void* value;
        std::int32_t first;    // the element set to null
        std::string stored;    // each element as the engine reads it
    } cases[] = {
        {"A", &number, 1, "0"},
        {"N", &decimal, 1, "0.00"},
        {"DT", &when, 1, "1858-11-17"},
        {"TM", &when, 1, "00:00:00.0000"},
        {"TS", &when, 1, "1858-11-17 00:00:00.0000"},
        {"C", "abc", 1, ""},  // blanks
        {"S", "abc", 0, ""},
        {"BO", &truth, 0, "FALSE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const std::u16string column = rtl::Utf8ToUtf16(c.column);
        const std::u16string first = u"[" + rtl::IntToStr(c.first) + u"]";
        auto value = Value(column.c_str());
        value->SetCached(true);
        value->SetAttributeValue(first, c.value);
        value->SetAttributeValue(first, nullptr);
        value->WriteArray();
        StoreAndCommit(c.column, *value);
        // CAST to VARCHAR(30) and TRIM give each type one text, reducing a CHAR's blanks to "".
        const std::string element = std::string("TRIM(CAST(") + c.column + "[%d] AS VARCHAR(30)))";
        for (int k = c.first; k < c.first + 2; ++k) {
            char sql[128];
            // The template's %d takes the element index.
            std::snprintf(sql, sizeof sql, ("SELECT " + element + " FROM T").c_str(), k);
            EXPECT_EQ(c.stored, scalar(sql)) << k;
        }
        // Written alone as null, over an element that holds a value.
        char sql[128];
        std::snprintf(sql, sizeof sql, ("SELECT " + element + " FROM T").c_str(), c.first + 1);
        auto filled = Value(column.c_str());
        filled->SetCached(true);
        filled->SetAttributeValue(u"[" + rtl::IntToStr(c.first + 1) + u"]", c.value);
        filled->WriteArray();
        StoreAndCommit(c.column, *filled);
        // The filled element must differ from the empty form before it is nulled, or the last
        // check would show nothing.
        ASSERT_NE(c.stored, scalar(sql));
        auto alone = Loaded(column.c_str());
        // Loaded uncached, so this null goes to the server as a write of that element alone.
        alone->SetItemValue({c.first + 1}, Variant::Null());
        StoreAndCommit(c.column, *alone);
        EXPECT_EQ(c.stored, scalar(sql));
    }
}

// Assign copies the cached state into a buffer of the copy's own: clearing the original (a cached
// SetItems of null zeroes its buffer) leaves the copy's 2 in place.
TEST_F(QelArrayTest, AssignAndClear) {
    auto value = Value(u"A");
    value->SetCached(true);
    value->SetAsString(u"(1; 2; 3)");
    auto copy = Value(u"A");
    copy->Assign(*value);
    EXPECT_TRUE(copy->GetCached());
    ASSERT_NE(nullptr, copy->GetArrayBuffer());
    EXPECT_NE(value->GetArrayBuffer(), copy->GetArrayBuffer());
    EXPECT_EQ(2, copy->GetItemAsInteger({2}));
    value->SetItems(Variant::Null());  // cached: the buffer is zeroed
    EXPECT_EQ(0, value->GetItemAsInteger({2}));
    EXPECT_EQ(2, copy->GetItemAsInteger({2}));
    copy->SetIsNull();
    EXPECT_TRUE(copy->GetIsNull());

    // Uncached clear writes an all-zero array.
    auto plain = Value(u"A");
    // Uncached, an empty variant clears by writing an array of zeros, so A[2] reads 0, not null.
    plain->SetItems(Variant());
    StoreAndCommit("A", *plain);
    EXPECT_EQ("0", scalar("SELECT A[2] FROM T"));
}

// ---- element writes against columns of the element's type

template <class F>
F Fn(const char* name) {
    // Looks a function up by name in the client library the tests load and casts it to F; F is
    // given as decltype of the header's declaration, so each call is checked against that
    // signature.
    return reinterpret_cast<F>(kes::test::ClientLibrary::instance().symbol(name));
}

// Joins the client's interpreted lines with single spaces until fb_interpret reports no more.
std::string ClientText(const ISC_STATUS* status) {
    std::string text;
    char line[1024];
    const ISC_STATUS* p = status;
    while (Fn<decltype(&fb_interpret)>("fb_interpret")(line, sizeof line, &p) > 0)
        text += (text.empty() ? "" : " ") + std::string(line);
    return text;
}

void CheckClient(const ISC_STATUS* status, const std::string& what) {
    // Word 0 equal to 1 with a non-zero word 1 is the client's form of an error status.
    if (status[0] == 1 && status[1] != 0) throw std::runtime_error(what + ": " + ClientText(status));
}

// A plain client's attachment (of a character set) that reads the elements of an array column of table X as the
// client's slice gives them, in one transaction.
class PlainSlices {
public:
    // Attaches in the set given and starts one transaction shared by the readers below; the
    // destructor rolls it back and detaches, so nothing run in it is committed, while exec commits
    // in a transaction of its own.
    PlainSlices(const std::string& database, const std::string& charset, const std::string& password)
        : db_(kes::test::AttachDatabase(database, charset, password)) {
        ISC_STATUS_ARRAY status{};
        Fn<decltype(&isc_start_transaction)>("isc_start_transaction")(status, &tr_, 1, &db_, 0, nullptr);
        CheckClient(status, "start");
    }
    ~PlainSlices() {
        ISC_STATUS_ARRAY status{};
        Fn<decltype(&isc_rollback_transaction)>("isc_rollback_transaction")(status, &tr_);
        Fn<decltype(&isc_detach_database)>("isc_detach_database")(status, &db_);
    }
    PlainSlices(const PlainSlices&) = delete;
    PlainSlices& operator=(const PlainSlices&) = delete;

    // Runs a statement in a transaction of its own, committed.
    void exec(const std::string& sql) {
        ISC_STATUS_ARRAY status{};
        isc_tr_handle tr = 0;
        Fn<decltype(&isc_start_transaction)>("isc_start_transaction")(status, &tr, 1, &db_, 0, nullptr);
        CheckClient(status, "start");
        Fn<decltype(&isc_dsql_execute_immediate)>("isc_dsql_execute_immediate")(status, &db_, &tr, 0, sql.c_str(),
                                                                                SQL_DIALECT_V6, nullptr);
        // The client's text is taken before the rollback, which reuses the status vector and would
        // overwrite it.
        const std::string failure = status[0] == 1 && status[1] != 0 ? ClientText(status) : "";
        if (failure.empty()) Fn<decltype(&isc_commit_transaction)>("isc_commit_transaction")(status, &tr);
        else Fn<decltype(&isc_rollback_transaction)>("isc_rollback_transaction")(status, &tr);
        // The failure is thrown only after the rollback, so no transaction is left open.
        if (!failure.empty()) throw std::runtime_error(sql + ": " + failure);
        CheckClient(status, "commit");
    }

    // The first column of the first row of a query as the engine's double.
    double doubleOf(const std::string& sql) {
        // Prepared with its output described, then the one output is redescribed as a nullable
        // 8-byte double of scale 0, so the client converts the column into a double.
        std::vector<char> block(XSQLDA_LENGTH(1));
        auto* out = reinterpret_cast<XSQLDA*>(block.data());
        out->version = SQLDA_VERSION1;
        out->sqln = 1;
        isc_stmt_handle stmt = prepared(sql, out);
        ISC_STATUS_ARRAY status{};
        double value = 0;
        short null = 0;
        out->sqlvar[0].sqltype = SQL_DOUBLE + 1;
        out->sqlvar[0].sqllen = 8;
        out->sqlvar[0].sqlscale = 0;
        out->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&value);
        out->sqlvar[0].sqlind = &null;
        Fn<decltype(&isc_dsql_execute)>("isc_dsql_execute")(status, &tr_, &stmt, 1, nullptr);
        CheckClient(status, sql);
        Fn<decltype(&isc_dsql_fetch)>("isc_dsql_fetch")(status, &stmt, 1, out);
        CheckClient(status, sql);
        Fn<decltype(&isc_dsql_free_statement)>("isc_dsql_free_statement")(status, &stmt, DSQL_drop);
        return value;
    }

    // The whole array of Column in each row of X that has one, by ID, and the descriptor the client reports; the
    // engine's refusal of a row's slice in Refusals.
    std::map<int, std::string> arrays(const std::string& column, ISC_ARRAY_DESC& desc,
                                      std::map<int, std::string>* refusals = nullptr) {
        ISC_STATUS_ARRAY status{};
        // The descriptor the client reports for the column sizes and reads each slice.
        desc = ISC_ARRAY_DESC{};
        Fn<decltype(&isc_array_lookup_bounds)>("isc_array_lookup_bounds")(status, &db_, &tr_, "X", column.c_str(),
                                                                            &desc);
        CheckClient(status, "look up " + column);
        const std::string sql = "SELECT ID, " + column + " FROM X";
        std::vector<char> block(XSQLDA_LENGTH(2));
        auto* out = reinterpret_cast<XSQLDA*>(block.data());
        out->version = SQLDA_VERSION1;
        out->sqln = 2;
        isc_stmt_handle stmt = prepared(sql, out);
        ISC_LONG id = 0;
        ISC_QUAD array{};
        short nulls[2] = {0, 0};
        out->sqlvar[0].sqltype = SQL_LONG + 1;
        out->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
        out->sqlvar[0].sqlind = &nulls[0];
        out->sqlvar[1].sqldata = reinterpret_cast<ISC_SCHAR*>(&array);
        out->sqlvar[1].sqlind = &nulls[1];
        Fn<decltype(&isc_dsql_execute)>("isc_dsql_execute")(status, &tr_, &stmt, 1, nullptr);
        CheckClient(status, sql);
        // Elements are the product over dimensions of (upper - lower + 1), 2 for [1:2]; each takes
        // its length, 2 more for a VARCHAR, so a VARCHAR of length 12 in [1:2] reads 2 × 14 = 28
        // bytes.
        std::size_t count = 1;
        for (int d = 0; d < desc.array_desc_dimensions; ++d)
            count *= static_cast<std::size_t>(desc.array_desc_bounds[d].array_bound_upper -
                                              desc.array_desc_bounds[d].array_bound_lower + 1);
        const std::size_t element = desc.array_desc_length + (desc.array_desc_dtype == blr_varying ? 2 : 0);
        std::map<int, std::string> arrays;
        while (Fn<decltype(&isc_dsql_fetch)>("isc_dsql_fetch")(status, &stmt, 1, out) == 0) {
            // Rows whose array is null are left out of the result.
            if (nulls[1]) continue;
            std::string data(count * element, '\0');
            ISC_LONG length = static_cast<ISC_LONG>(data.size());
            Fn<decltype(&isc_array_get_slice)>("isc_array_get_slice")(status, &db_, &tr_, &array, &desc, data.data(),
                                                                        &length);
            // With a refusals map a row's refused slice is recorded and the row skipped; without
            // one the refusal throws.
            if (refusals && status[0] == 1 && status[1] != 0) {
                (*refusals)[id] = ClientText(status);
                continue;
            }
            CheckClient(status, "slice of " + column + " in row " + std::to_string(id));
            arrays[id] = data;
        }
        Fn<decltype(&isc_dsql_free_statement)>("isc_dsql_free_statement")(status, &stmt, DSQL_drop);
        return arrays;
    }

private:
    // A statement of the transaction, prepared, its outputs described into Out; the caller frees it.
    isc_stmt_handle prepared(const std::string& sql, XSQLDA* out) {
        // Allocated and prepared in dialect 3 inside the shared transaction.
        ISC_STATUS_ARRAY status{};
        isc_stmt_handle stmt = 0;
        Fn<decltype(&isc_dsql_allocate_statement)>("isc_dsql_allocate_statement")(status, &db_, &stmt);
        CheckClient(status, "allocate");
        Fn<decltype(&isc_dsql_prepare)>("isc_dsql_prepare")(status, &tr_, &stmt, 0, sql.c_str(), SQL_DIALECT_V6, out);
        CheckClient(status, sql);
        return stmt;
    }

    isc_db_handle db_ = 0;
    isc_tr_handle tr_ = 0;
};

// A connection of the driver to a database, its transaction started.
struct DriverConnection {
    DriverConnection(const std::string& database, const std::string& password, const char16_t* charset, bool unicode) {
        connection.SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(database)));
        connection.SetProp(core::prUsername, Variant::FromUString(u"SYSDBA"));
        // An empty password selects masterkey; the TCP tests pass the server's.
        connection.SetProp(core::prPassword,
                           Variant::FromUString(password.empty() ? u"masterkey" : rtl::Utf8ToUtf16(password)));
        connection.SetProp(ib::prClientLibrary, Variant::FromUString(u"libfbclient.so.2"));
        connection.SetProp(ib::prCharset, Variant::FromUString(charset));
        connection.SetProp(core::prUseUnicode, Variant(unicode));
        connection.Connect(u"");
        transaction = static_cast<TGDSTransaction*>(connection.GetInternalTransaction());
        transaction->StartTransaction();
    }
    ~DriverConnection() {
        // Rolls back only what a test has not committed.
        if (transaction->GetInTransaction()) transaction->Rollback();
    }

    // Runs SQL with the named parameters given: a text as the host gives it (UTF-16 in Unicode mode, else UTF-8),
    // an integer, an array.
    void Run(const std::u16string& sql, const std::vector<std::pair<std::u16string, Variant>>& values,
             TCustomQelArray* array = nullptr) {
        // Each named value becomes an input parameter: a text as a wide string in Unicode mode,
        // else as its UTF-8 bytes, with size 64; anything else as a 32-bit integer. The array goes
        // to the parameter named A, so the statement must use :A.
        ib::TGDSCommand cmd;
        cmd.SetConnection(&connection);
        cmd.SetTransaction(transaction);
        cmd.SetSQL(sql);
        for (const auto& [name, value] : values) {
            auto& p = *static_cast<ib::TQelParamDesc*>(cmd.Params().FindParam(name));
            p.SetParamType(core::pdInput);
            if (value.kind() == rtl::varUString) {
                const bool wide = connection.UseUnicode();
                p.SetDataType(wide ? core::dtWideString : core::dtString);
                p.SetSize(64);
                p.SetValue(wide ? value : Variant::FromAnsi(rtl::Utf16ToUtf8(value.toString())));
            } else {
                p.SetDataType(core::dtInt32);
                p.SetValue(value);
            }
        }
        if (array) {
            auto& p = *static_cast<ib::TQelParamDesc*>(cmd.Params().FindParam(u"A"));
            p.SetParamType(core::pdInput);
            p.SetDataType(core::dtArray);
            p.SetAsObject(0, array);
        }
        cmd.Execute();
    }

    TGDSConnection connection;
    TGDSTransaction* transaction = nullptr;
};

// "" when f runs through, so the result maps hold "" for a stored write; otherwise "refused: " and
// the driver's message.
std::string RefusalOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return "refused: " + rtl::Utf16ToUtf8(e.message());
    }
    return "";
}

// Table X of an ID and the columns given (each after a comma), with rows of IDs 0 to Rows - 1.
void MakeTableX(const std::string& database, const std::string& password, const std::string& columns, int rows) {
    // X is made by a plain UTF8 client, and a block inserts IDs 0 to rows - 1 with the other
    // columns null; exec commits each, so the driver's later connections see them.
    PlainSlices plain(database, "UTF8", password);
    plain.exec("CREATE TABLE X (ID INTEGER" + columns + ")");
    plain.exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(rows) +
               ") DO BEGIN INSERT INTO X (ID) VALUES (:I); I = I + 1; END END");
}

// A text element given a value through the element setters (each element written at once) or through the element
// interface of the core (a cached array written whole), against a column of the element's type given the same value
// on the same connection. Each column and array of table X is of one character set and type; each row holds the
// writes of one connection, value and way.
void TextElementsTakeWhatTheirColumnsTake(const std::string& database, const std::string& password) {
    // Seven sets and two types give 14 pairs of a plain column P and an array column A of two
    // elements; each row stands for one connection, value and way, so no two writes share a row.
    const char* sets[] = {"UTF8", "WIN1252", "NONE", "OCTETS", "UNICODE_FSS", "SJIS_0208", "EUCJ_0208"};
    const char* types[] = {"CHAR", "VARCHAR"};
    // Shorter, as long and longer than three characters; in bytes of each set the same or more.
    const std::u16string values[] = {
        u"ab", u"abc", u"abcd", u"abc   ", u"abcdef", u"abcdefghi", u"abcdefghij", u"\u00e9", u"\u00e9\u00e9\u00e9",
        u"\u00e9\u00e9\u00e9\u00e9", u"\u65e5\u672c\u8a9e", u"ab\u65e5", u"\u65e5\u672c\u8a9e\u65e5",
        u"\u00e9\U0001F600x", u"\u00e9\U0001F600xy"};
    struct Connection {
        const char16_t* set;
        bool unicode;
        const char* spoken;  // the set the driver speaks to the client
    } connections[] = {{u"UTF8", false, "UTF8"},         {u"UTF8", true, "UTF8"},
                       {u"WIN1252", false, "WIN1252"},   {u"WIN1252", true, "UNICODE_FSS"},
                       {u"NONE", false, "NONE"},         {u"SJIS_0208", false, "SJIS_0208"}};
    const int valueCount = static_cast<int>(std::size(values));
    // 6 connections × 15 values × 2 ways give 180 rows.
    const int rows = static_cast<int>(std::size(connections)) * valueCount * 2;
    // The kind, C or V for the type, and the set's index: column('A', 1, 1) is AV1, the WIN1252
    // VARCHAR(3)[1:2].
    auto column = [&](char kind, std::size_t set, std::size_t type) {
        return std::string(1, kind) + (type == 0 ? "C" : "V") + std::to_string(set);
    };
    {
        std::string columns;
        for (std::size_t k = 0; k < std::size(sets); ++k)
            for (std::size_t t = 0; t < 2; ++t) {
                const std::string type = std::string(types[t]) + "(3)";
                const std::string set = std::string(" CHARACTER SET ") + sets[k];
                columns += ", " + column('P', k, t) + " " + type + set + ", " + column('A', k, t) + " " + type + "[1:2]" + set;
            }
        MakeTableX(database, password, columns, rows);
    }
    // What each write gave: "" or the refusal.
    std::map<std::pair<int, std::string>, std::string> plainRefusals, elementRefusals;
    for (std::size_t c = 0; c < std::size(connections); ++c) {
        const Connection& conn = connections[c];
        DriverConnection driver(database, password, conn.set, conn.unicode);
        for (std::size_t k = 0; k < std::size(sets); ++k)
            for (std::size_t t = 0; t < 2; ++t) {
                const std::u16string plainColumn = rtl::Utf8ToUtf16(column('P', k, t));
                const std::u16string arrayColumn = rtl::Utf8ToUtf16(column('A', k, t));
                core::SharedRef<TQelArrayType> type(
                    new TQelArrayType(&driver.connection, driver.transaction, u"X", arrayColumn, true));
                // The attribute's length bounds what the core's field of an element holds.
                const std::size_t room = type->GetAttributes(0)->Length();
                for (int v = 0; v < valueCount; ++v)
                    for (int way = 0; way < 2; ++way) {
                        // row = (connection × 15 + value) × 2 + way: connection 1, value 2 through
                        // the element interface gives (15 + 2) × 2 + 1 = 35, which the check loop
                        // reads back as 35 / 2 / 15 = 1 and 35 / 2 % 15 = 2.
                        const int row = (static_cast<int>(c) * valueCount + v) * 2 + way;
                        const std::u16string& value = values[v];
                        const std::string narrow = rtl::Utf16ToUtf8(value);
                        // The plain column is written by the driver on the same connection, so
                        // both sides get the same conversion of the value.
                        plainRefusals[{row, column('P', k, t)}] = RefusalOf([&] {
                            driver.Run(u"UPDATE X SET " + plainColumn + u" = :V WHERE ID = :ID",
                                       {{u"V", Variant::FromUString(value)}, {u"ID", Variant(row)}});
                        });
                        // The core's field of an element holds no more than the attribute's length.
                        const bool wide = type->GetAttributes(0)->DataType() == core::dtWideString;
                        // A text longer than the field is not tried through the element interface;
                        // with no entry in elementRefusals the check loop skips that row.
                        if (way == 1 && (wide ? value.size() : narrow.size()) > room) continue;
                        core::SharedRef<TCustomQelArray> array(new TCustomQelArray(&driver.connection, driver.transaction));
                        array->SetArrayType(type.get());
                        elementRefusals[{row, column('A', k, t)}] = RefusalOf([&] {
                            // Way 0 writes the element at once through the setters, wide in
                            // Unicode mode; way 1 fills a cached buffer in the attribute's form,
                            // and binding the array sends it whole.
                            if (way == 0) {
                                if (conn.unicode)
                                    array->SetItemAsWideString({1}, value);
                                else
                                    array->SetItemAsString({1}, value);
                            } else {
                                array->SetCached(true);
                                array->SetAttributeValue(u"[1]", wide ? static_cast<const void*>(value.c_str())
                                                                      : static_cast<const void*>(narrow.c_str()));
                            }
                            driver.Run(u"UPDATE X SET " + arrayColumn + u" = :A WHERE ID = :ID", {{u"ID", Variant(row)}},
                                       array.get());
                        });
                    }
            }
        // Committed before the driver is destroyed, since its destructor would roll back.
        driver.transaction->Commit();
    }
    // Read back by a plain client of a NONE attachment, which hands each set's bytes on as they are.
    PlainSlices slices(database, "NONE", password);
    kes::test::ClientSession plain(database, "NONE", password);
    for (std::size_t k = 0; k < std::size(sets); ++k) {
        for (std::size_t t = 0; t < 2; ++t) {
            const std::string p = column('P', k, t), a = column('A', k, t);
            ISC_ARRAY_DESC desc{};
            std::map<int, std::string> unread;
            // Slice refusals go into unread under the row, and column read refusals into the same
            // map under -1 - row (row 0 at -1), so the two never collide.
            const std::map<int, std::string> arrays = slices.arrays(a, desc, &unread);
            const std::size_t elementBytes = desc.array_desc_length;
            // Row by row where the engine refuses to hand on some value that the column took (a character beyond the
            // basic plane in UNICODE_FSS).
            std::map<int, std::optional<std::string>> columns;
            // The column is read in one query; if the engine refuses any row, it is read again row
            // by row, each refused row left without a value and its message kept.
            try {
                for (const auto& r : plain.queryAsDescribed("SELECT ID, " + p + " FROM X"))
                    columns[std::stoi(*r.at(0))] = r.at(1);
            } catch (const std::runtime_error&) {
                columns.clear();
            }
            const bool rowByRow = columns.empty();
            for (int row = 0; rowByRow && row < rows; ++row) {
                try {
                    columns[row] = plain.queryAsDescribed("SELECT " + p + " FROM X WHERE ID = " + std::to_string(row))
                                       .at(0)
                                       .at(0);
                } catch (const std::runtime_error& e) {
                    unread[-1 - row] = e.what();
                    columns[row] = std::nullopt;
                }
            }
            // A CHAR is padded: with blanks, with zero bytes in OCTETS.
            const char pad = std::string(sets[k]) == "OCTETS" ? '\0' : ' ';
            // A VARCHAR's text ends at its first zero byte, in the column's text and the slice
            // alike; a CHAR loses its trailing pad.
            auto unpadded = [&](std::string s) {
                if (t == 1) return s.substr(0, std::strlen(s.c_str()));
                while (!s.empty() && s.back() == pad) s.pop_back();
                return s;
            };
            for (int row = 0; row < rows; ++row) {
                // The row's connection and value, recovered from the row number as it was built at
                // the writes.
                const int c = row / 2 / valueCount;
                const std::u16string& value = values[row / 2 % valueCount];
                const auto element = elementRefusals.find({row, a});
                if (element == elementRefusals.end()) continue;
                const std::string plainRefusal = plainRefusals.at({row, p});
                SCOPED_TRACE(std::string(sets[k]) + " " + types[t] + "(3), value \"" + rtl::Utf16ToUtf8(value) +
                             "\" on " + rtl::Utf16ToUtf8(connections[c].set) +
                             (connections[c].unicode ? " Unicode" : " 8-bit") +
                             (row % 2 ? " through the element interface" : " through the setters") +
                             "\ncolumn: " + (plainRefusal.empty() ? "stored" : plainRefusal) +
                             "\nelement: " + (element->second.empty() ? "stored" : element->second));
                const std::string name = "Element " + a + "[1]: the text \"" + rtl::Utf16ToUtf8(value) + "\"";
                // Where the column refuses, the element must refuse too, and a truncation must be
                // named with the element and the value given.
                if (!plainRefusal.empty()) {
                    EXPECT_FALSE(element->second.empty()) << "the element takes what its column refuses";
                    if (plainRefusal.find("string right truncation") != std::string::npos) {
                        EXPECT_NE(std::string::npos, element->second.find(name)) << "named with the value given";
                    }
                    continue;
                }
                if (!element->second.empty()) {
                    // The one thing an element cannot take that its column takes: a text whose bytes in the set the
                    // connection speaks (bytes as they are for NONE and OCTETS) are more than the element's.
                    const bool binary = std::string(sets[k]) == "NONE" || std::string(sets[k]) == "OCTETS";
                    // The bytes the connection sends: for NONE and OCTETS the UTF-8 text as it is,
                    // else the value encoded in the set the connection speaks; trailing blanks are
                    // dropped except for OCTETS.
                    std::string spoken = binary ? rtl::Utf16ToUtf8(value)
                                                : ib::TClientCharset::For(rtl::Utf8ToUtf16(connections[c].spoken), -1)
                                                      ->Encode(value);
                    if (std::string(sets[k]) != "OCTETS")
                        while (!spoken.empty() && spoken.back() == ' ') spoken.pop_back();
                    EXPECT_GT(spoken.size(), elementBytes) << "refused though its column takes it";
                    EXPECT_NE(std::string::npos,
                              element->second.find(name + " does not fit the " + std::to_string(elementBytes) +
                                                   " bytes of its array element in the connection's character set"));
                    continue;
                }
                // With either side missing, the row passes only when both reads were refused for
                // the same reason, or in the UNICODE_FSS case below.
                if (!arrays.count(row) || !columns.at(row).has_value()) {
                    // What the engine took into the column and the element alike, and refuses to hand on.
                    if (unread.count(row) && unread.count(-1 - row) &&
                        unread.at(-1 - row).find(unread.at(row)) != std::string::npos)
                        continue;
                    // The engine keeps a character beyond the basic plane given to a UNICODE_FSS column as its four
                    // bytes, which it then refuses to hand on, and given in a slice as two surrogates.
                    if (std::string(sets[k]) == "UNICODE_FSS" && arrays.count(row) && unread.count(-1 - row) &&
                        arrays.at(row).find("\xED\xA0") != std::string::npos)
                        continue;
                    ADD_FAILURE() << "no array or no column stored"
                                  << (unread.count(row) ? "; element: " + unread.at(row) : "")
                                  << (unread.count(-1 - row) ? "; column: " + unread.at(-1 - row) : "");
                    continue;
                }
                const std::string& slice = arrays.at(row);
                // Compared as hex so differing bytes show; the slice's first element is its length
                // in bytes, 2 more for a VARCHAR.
                EXPECT_EQ(kes::test::Hex(unpadded(*columns.at(row))),
                          kes::test::Hex(unpadded(slice.substr(0, elementBytes + (t == 1 ? 2 : 0)))))
                    << "the element stores what its column stores";
            }
        }
    }
}

// The same checks run on the embedded temporary database and, below, through the TCP server with
// its own name and password.
class ArrayElementWrites : public kes::test::TempDatabaseTest {};

TEST_F(ArrayElementWrites, TextElementsTakeWhatTheirColumnsTake) {
    TextElementsTakeWhatTheirColumnsTake(databasePath(), "");
}

class ArrayElementWritesOverTcp : public kes::test::ServerDatabaseTest {};

TEST_F(ArrayElementWritesOverTcp, TextElementsTakeWhatTheirColumnsTake) {
    TextElementsTakeWhatTheirColumnsTake(remoteName(), password());
}

// The text of a scaled integer of Places decimal places, as the engine writes a NUMERIC.
std::string ScaledText(std::int64_t v, int places) {
    const bool negative = v < 0;
    std::string digits = std::to_string(v);
    if (negative) digits.erase(0, 1);
    if (places == 0) return (negative ? "-" : "") + digits;
    if (digits.size() <= static_cast<std::size_t>(places))
        digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
    return (negative ? "-" : "") + digits;
}

// A number element's type: its declaration, and the integer of Bytes scaled by Places that stores it.
struct NumberType {
    const char* declaration;
    int places;
    int bytes;
};

// Number elements of each type against columns of their type in the same rows of table X: in each row for which
// Given has a text, a plain client gives column Pk of the type k that text, and the driver gives element Ak[1] its
// value as Write does (in the way row % Ways). Each element is refused, naming it, where its column refuses, and
// else stores what its column stores; Read, if any, checks more of a stored element on a connection of the driver.
void NumberElementsAgainstColumns(
    const std::string& database, const std::string& password, const std::vector<NumberType>& types, int rows,
    int ways, const std::function<std::optional<std::string>(std::size_t type, int row)>& given,
    const std::function<void(TCustomQelArray& array, std::size_t type, int row)>& write,
    const std::function<void(DriverConnection& reader, TQelArrayType& type, PlainSlices& slices, const std::string& a,
                             int row)>& read = {}) {
    // Each type k gets columns Pk and Ak[1:2]. The plain UTF8 client writes each given text into
    // Pk in a committed transaction per row; its failures are rethrown as the driver's exception
    // type so that RefusalOf records both sides alike.
    std::string columns;
    for (std::size_t k = 0; k < types.size(); ++k)
        columns += ", P" + std::to_string(k) + " " + types[k].declaration + ", A" + std::to_string(k) + " " +
                   types[k].declaration + "[1:2]";
    MakeTableX(database, password, columns, rows);
    std::map<std::pair<int, std::size_t>, std::string> plainRefusals, elementRefusals;
    {
        PlainSlices plain(database, "UTF8", password);
        for (std::size_t k = 0; k < types.size(); ++k)
            for (int row = 0; row < rows; ++row)
                if (const auto text = given(k, row))
                    plainRefusals[{row, k}] = RefusalOf([&] {
                        try {
                            plain.exec("UPDATE X SET P" + std::to_string(k) + " = '" + *text + "' WHERE ID = " +
                                       std::to_string(row));
                        } catch (const std::runtime_error& e) {
                            throw rtl::Exception(rtl::Utf8ToUtf16(e.what()));
                        }
                    });
    }
    {
        // One driver connection writes every element, each into its own row, and commits them all
        // together.
        DriverConnection driver(database, password, u"UTF8", false);
        for (std::size_t k = 0; k < types.size(); ++k) {
            const std::u16string a = u"A" + rtl::Utf8ToUtf16(std::to_string(k));
            core::SharedRef<TQelArrayType> type(new TQelArrayType(&driver.connection, driver.transaction, u"X", a, true));
            for (int row = 0; row < rows; ++row) {
                // Rows with no given text get no element either.
                if (!given(k, row)) continue;
                core::SharedRef<TCustomQelArray> array(new TCustomQelArray(&driver.connection, driver.transaction));
                array->SetArrayType(type.get());
                elementRefusals[{row, k}] = RefusalOf([&] {
                    write(*array, k, row);
                    driver.Run(u"UPDATE X SET " + a + u" = :A WHERE ID = :ID", {{u"ID", Variant(row)}}, array.get());
                });
            }
        }
        driver.transaction->Commit();
    }
    PlainSlices slices(database, "UTF8", password);
    kes::test::ClientSession plain(database, "UTF8", password);
    for (std::size_t k = 0; k < types.size(); ++k) {
        const std::string p = "P" + std::to_string(k), a = "A" + std::to_string(k);
        ISC_ARRAY_DESC desc{};
        const std::map<int, std::string> arrays = slices.arrays(a, desc);
        std::map<int, std::optional<std::string>> columns;
        for (const auto& r : plain.query("SELECT ID, " + p + " FROM X")) columns[std::stoi(*r.at(0))] = r.at(1);
        // A reading connection and its type are made only when Read is given.
        std::optional<DriverConnection> reader;
        core::SharedRef<TQelArrayType> type;
        if (read) {
            reader.emplace(database, password, u"UTF8", false);
            type = core::SharedRef<TQelArrayType>(
                new TQelArrayType(&reader->connection, reader->transaction, u"X", rtl::Utf8ToUtf16(a), true));
        }
        for (int row = 0; row < rows; ++row) {
            // Rows with no plain write are skipped.
            if (!plainRefusals.count({row, k})) continue;
            const std::string& plainRefusal = plainRefusals.at({row, k});
            const std::string& elementRefusal = elementRefusals.at({row, k});
            SCOPED_TRACE(std::string(types[k].declaration) + " given " + *given(k, row) + " way " +
                         std::to_string(row % ways) + "\ncolumn: " + (plainRefusal.empty() ? "stored" : plainRefusal) +
                         "\nelement: " + (elementRefusal.empty() ? "stored" : elementRefusal));
            if (!plainRefusal.empty()) {
                EXPECT_NE(std::string::npos, elementRefusal.find("Element " + a + "[1]: the value ")) << "refused, named";
                continue;
            }
            // A stored column needs a stored element, and both must be readable.
            if (!elementRefusal.empty() || !arrays.count(row) || !columns.at(row).has_value()) {
                ADD_FAILURE() << "refused or not stored";
                continue;
            }
            // The element's bytes go into a zeroed 64-bit integer, and the cast to its own width
            // restores the sign of a 2- or 4-byte element: a NUMERIC(4,2) of -327.68, stored as
            // -32768, prints as "-327.68".
            std::int64_t element = 0;
            std::memcpy(&element, arrays.at(row).data(), static_cast<std::size_t>(types[k].bytes));
            if (types[k].bytes == 2) element = static_cast<std::int16_t>(element);
            if (types[k].bytes == 4) element = static_cast<std::int32_t>(element);
            EXPECT_EQ(*columns.at(row), ScaledText(element, types[k].places));
            if (read) read(*reader, *type, slices, a, row);
        }
    }
}

// NUMERIC and DECIMAL elements of each width (SMALLINT, INTEGER, BIGINT) given a number as a BCD, as a text, in the
// text form of the array and as a double, against columns of their type given the same number as a text by a plain
// client: each element stores what its column stores, or is refused where the column refuses, naming the element.
// They read as the engine's doubles of what they hold.
void NumericElementsAreWrittenExactly(const std::string& database, const std::string& password) {
    // The engine reads a text's digits into 64 bits before it rounds them to a column's places: each type's values
    // keep to that.
    struct Type {
        // Each type pairs with the values tried on it; a value takes four rows, one per way.
        NumberType number;
        std::vector<const char*> values;
    } types[] = {
        {{"NUMERIC(18,4)", 4, 8},
         {"922337203685477.5807", "-922337203685477.5808", "922337203685477.5", "922337203685477.5808",
          "-922337203685477.5809", "1.25", "-3.5", "0.00005", "-1.23456", "0"}},
        {{"DECIMAL(10,3)", 3, 8},
         {"9223372036854775.807", "-9223372036854775.808", "9223372036854775.808", "922337203685477.5807", "12345678.9",
          "0.0005", "-1.23456"}},
        {{"NUMERIC(9,2)", 2, 4},
         {"21474836.47", "-21474836.48", "21474836.48", "-21474836.49", "12345678.9", "0.005", "-1.23456", "1.25"}},
        {{"NUMERIC(4,2)", 2, 2}, {"327.67", "-327.68", "327.68", "-327.69", "0.005", "-3.5", "1.25"}},
    };
    enum Way { Bcd, Text, TextForm, Double, Ways };
    // The most values of any type; types with fewer have no text past their own, so their last
    // rows are skipped.
    const int valueCount = 10;
    std::vector<NumberType> numbers;
    for (const Type& t : types) numbers.push_back(t.number);
    // Row 9 is value 9 / 4 = 2, given the Text way (9 % 4 = 1).
    const auto number = [&](std::size_t k, int row) { return types[k].values[static_cast<std::size_t>(row / Ways)]; };
    // The double of a value's text, given to a column as the shortest text that reads as it.
    const auto given = [&](std::size_t k, int row) -> std::optional<std::string> {
        if (row >= static_cast<int>(types[k].values.size()) * Ways) return std::nullopt;
        const std::string text = number(k, row);
        // The Double way gives the column the shortest text that reads back as the same double, so
        // column and element get the same value.
        if (row % Ways != Double) return text;
        char shortest[64];
        return std::string(shortest, std::to_chars(shortest, shortest + 64, std::strtod(text.c_str(), nullptr)).ptr);
    };
    const auto write = [&](TCustomQelArray& array, std::size_t k, int row) {
        const int way = row % Ways;
        const std::u16string text = rtl::Utf8ToUtf16(number(k, row));
        // BCD and the text form go through a cached buffer written whole; Text and Double write
        // the element at once.
        array.SetCached(way == Bcd || way == TextForm);
        switch (way) {
            case Bcd: array.SetItemValue({1}, Variant::FromBcd(rtl::StrToBcd(text))); break;
            case Text: array.SetItemValue({1}, Variant::FromUString(text)); break;
            // The 7 only fills the second element; element 1 is the one compared.
            case TextForm: array.SetAsString(u"(" + text + u", 7)"); break;
            default: array.SetItemAsFloat({1}, std::strtod(number(k, row), nullptr)); break;
        }
    };
    // Read as the engine's double of the element.
    const auto read = [&](DriverConnection& reader, TQelArrayType& type, PlainSlices& slices, const std::string& a,
                          int row) {
        core::SharedRef<TCustomQelArray> back(new TCustomQelArray(&reader.connection, reader.transaction));
        back->SetArrayType(&type);
        // The engine's double of the element, by CAST in the plain attachment.
        const double engine =
            slices.doubleOf("SELECT CAST(" + a + "[1] AS DOUBLE PRECISION) FROM X WHERE ID = " + std::to_string(row));
        ISC_QUAD id{};
        {
            ISC_STATUS_ARRAY st{};
            isc_stmt_handle stmt = 0;
            ib::TGDS& gds = *reader.connection.GDS();
            const std::string sql = "SELECT " + a + " FROM X WHERE ID = " + std::to_string(row);
            std::vector<std::uint8_t> block(XSQLDA_LENGTH(1));
            auto* out = reinterpret_cast<XSQLDA*>(block.data());
            out->version = SQLDA_VERSION1;
            out->sqln = 1;
            gds.isc_dsql_alloc_statement2(st, reader.connection.DatabaseHandleCell(), &stmt);
            ASSERT_EQ(0, gds.isc_dsql_prepare(st, reader.transaction->TransactionHandleCell(), &stmt, 0, sql.c_str(), 3,
                                              out));
            short null = 0;
            out->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
            out->sqlvar[0].sqlind = &null;
            ASSERT_EQ(0, gds.isc_dsql_execute(st, reader.transaction->TransactionHandleCell(), &stmt, 1, nullptr));
            ASSERT_EQ(0, gds.isc_dsql_fetch(st, &stmt, 1, out));
            gds.isc_dsql_free_statement(st, &stmt, DSQL_drop);
        }
        // Uncached, GetItemValue reads the element from the server as a double; then, cached, the
        // core's interface gives it as an 8-byte double; both must equal the engine's exactly.
        back->SetArrayID(id);
        const Variant value = back->GetItemValue({1});
        EXPECT_EQ(rtl::varDouble, value.kind());
        EXPECT_EQ(engine, value.toDouble());
        back->SetCached(true);
        void* buffer = nullptr;
        bool blank = true, native = true;
        back->GetAttributeValue(u"[1]", buffer, blank, native);
        ASSERT_NE(nullptr, buffer);
        double field = 0;
        std::memcpy(&field, buffer, sizeof field);
        std::free(buffer);
        EXPECT_EQ(engine, field) << "through the element interface";
    };
    // 10 values × 4 ways give 40 rows per type.
    NumberElementsAgainstColumns(database, password, numbers, valueCount * Ways, Ways, given, write, read);
}

TEST_F(ArrayElementWrites, NumericElementsAreWrittenExactly) { NumericElementsAreWrittenExactly(databasePath(), ""); }

TEST_F(ArrayElementWritesOverTcp, NumericElementsAreWrittenExactly) {
    NumericElementsAreWrittenExactly(remoteName(), password());
}

// Elements of 64 bits without decimal places (BIGINT, NUMERIC(18,0)) given a number as a text, a BCD and a double,
// against columns of their type given the same number as a text by a plain client (a double's exact value): each
// element stores what its column stores, or is refused where the column refuses, naming the element.
void WholeElementsAreWrittenExactly(const std::string& database, const std::string& password) {
    const std::vector<NumberType> types = {{"BIGINT", 0, 8}, {"NUMERIC(18,0)", 0, 8}};
    struct Value {
        const char* text;
        bool asDouble;  // the text is a double's exact value, which is given as that double too
    } values[] = {{"9223372036854775807", false},  {"-9223372036854775808", true}, {"9223372036854775808", true},
                  {"9250000000000000000", true},   {"-9250000000000000000", true}, {"1234567890123456768", true},
                  {"123456789012345678.5", false}, {"-123456789012345678.5", false}, {"-2.5", true},
                  {"NaN", true},                   {"-Infinity", true}};
    enum Way { Text, Bcd, Double, Ways };
    // Text goes to every value, the Double way only to values whose text is a double's exact
    // value, and the Bcd way not to NaN or -Infinity, which strtod reads as non-finite; 11 values
    // × 3 ways give 33 rows.
    const auto given = [&](std::size_t, int row) -> std::optional<std::string> {
        const Value& v = values[row / Ways];
        const bool finite = std::isfinite(std::strtod(v.text, nullptr));
        if ((row % Ways == Double && !v.asDouble) || (row % Ways == Bcd && !finite)) return std::nullopt;
        return v.text;
    };
    const auto write = [&](TCustomQelArray& array, std::size_t, int row) {
        const char* text = values[row / Ways].text;
        switch (row % Ways) {
            case Text: array.SetItemValue({1}, Variant::FromUString(rtl::Utf8ToUtf16(text))); break;
            case Bcd: array.SetItemValue({1}, Variant::FromBcd(rtl::StrToBcd(rtl::Utf8ToUtf16(text)))); break;
            default: array.SetItemAsFloat({1}, std::strtod(text, nullptr));
        }
    };
    NumberElementsAgainstColumns(database, password, types, static_cast<int>(std::size(values)) * Ways, Ways, given,
                                 write);
}

TEST_F(ArrayElementWrites, WholeElementsAreWrittenExactly) { WholeElementsAreWrittenExactly(databasePath(), ""); }

TEST_F(ArrayElementWritesOverTcp, WholeElementsAreWrittenExactly) {
    WholeElementsAreWrittenExactly(remoteName(), password());
}

}  // namespace
