// Array columns against the embedded engine: descriptors, whole arrays, slices, single elements, the
// text form, the element interface of the array type, and the bounds checks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/property_ids.h"
#include "interbase/client_charset.h"
#include "interbase/client_error.h"
#include "interbase/client_library.h"
#include "interbase/gds_connection.h"
#include "interbase/gds_transaction.h"
#include "interbase/property_ids.h"
#include "interbase/qel_array.h"
#include "tests/support/temp_database.h"

namespace {

using ib::TCustomQelArray;
using ib::TDescAccessor;
using ib::TGDSConnection;
using ib::TGDSTransaction;
using ib::TQelArrayType;
using rtl::Variant;
using Ix = std::vector<std::int32_t>;

const ib::TClientCharset& Bytes() { return ib::TClientCharset::Bytes(); }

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
    ISC_ARRAY_DESC desc;
    std::memset(&desc, 0x5A, sizeof desc);
    ASSERT_EQ(sizeof desc, static_cast<std::size_t>(ib::ARRAYDESC_LENGTH(ib::adGDS)));
    TDescAccessor a(&desc, ib::adGDS);
    a.Clear();
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&desc);
    for (std::size_t k = 0; k < sizeof desc; ++k) ASSERT_EQ(0, raw[k]) << k;

    a.SetDataType(37);
    a.SetScale(-2);
    a.SetLength(12);
    a.SetDimensions(2);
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
    const auto sjis = ib::TClientCharset::For(u"SJIS_0208", 5);
    a.SetColumnName(std::u16string(20, u'\u65E5'), *sjis);
    EXPECT_EQ(30u, std::strlen(desc.array_desc_field_name));
    EXPECT_EQ(std::u16string(15, u'\u65E5'), a.GetColumnName(*sjis));
}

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
    EXPECT_EQ(static_cast<std::uint8_t>(-4), desc[4]);
    EXPECT_EQ(4, at16(6));
    EXPECT_STREQ("C1", reinterpret_cast<char*>(desc + 8));
    EXPECT_STREQ("R1", reinterpret_cast<char*>(desc + 76));
    EXPECT_EQ(3, at16(144));
    EXPECT_EQ(1, at16(148));
    EXPECT_EQ(9, at16(148 + 2 * 4 + 2));
    EXPECT_EQ(2, a.GetDescVersion());
    a.SetColumnName(std::u16string(80, u'y'), Bytes());
    EXPECT_EQ(std::u16string(67, u'y'), a.GetColumnName(Bytes()));
    EXPECT_EQ(0, desc[8 + 67]);
    EXPECT_STREQ("R1", reinterpret_cast<char*>(desc + 76));
}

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
        {7, -2, 2, rtl::varSmallint, core::dtInt16, 2, 27, 8},
        {8, 0, 4, rtl::varInteger, core::dtInt32, 4, 8, 4},
        {8, -2, 4, rtl::varInteger, core::dtInt32, 4, 27, 8},
        {10, 0, 4, rtl::varDouble, core::dtFloat, 8, 27, 8},
        {16, 0, 8, rtl::varInt64, core::dtInt64, 8, 16, 8},
        {16, -2, 8, rtl::varDouble, core::dtFloat, 8, 27, 8},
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

    void TearDown() override {
        if (transaction_ && transaction_->GetInTransaction()) transaction_->Rollback();
        connection_.reset();
    }

    ib::TGDS& gds() { return *connection_->GDS(); }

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
        in->sqlvar[0].sqltype = SQL_ARRAY | 1;
        Check(st, gds().isc_dsql_execute(st, transaction_->TransactionHandleCell(), &stmt, 1, in));
        gds().isc_dsql_free_statement(st, &stmt, DSQL_drop);
    }

    // The array id in the first column of the first row.
    ISC_QUAD SelectArrayId(const std::string& sql) {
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
        core::SharedRef<TQelArrayType> type(new TQelArrayType(connection_.get(), transaction_, u"T", column, true));
        auto* value = new TCustomQelArray(connection_.get(), transaction_);
        value->SetArrayType(type.get());
        return {value, [](TCustomQelArray* p) { p->Release(); }};
    }

    // Stores the array's id in the row and commits, so that a separate attachment sees it.
    void StoreAndCommit(const char* column, TCustomQelArray& value) {
        ExecWithArrayId(std::string("UPDATE T SET ") + column + " = ? WHERE ID = 1", value.GetArrayID());
        transaction_->Commit();
        transaction_->StartTransaction();
    }

    // The loaded value of a column of the row.
    std::unique_ptr<TCustomQelArray, void (*)(TCustomQelArray*)> Loaded(const char16_t* column) {
        auto value = Value(column);
        *value->GetArrayIDPtr() = SelectArrayId("SELECT " + rtl::Utf16ToUtf8(column) + " FROM T WHERE ID = 1");
        return value;
    }

    std::unique_ptr<TGDSConnection> connection_;
    TGDSTransaction* transaction_ = nullptr;
};

TEST_F(QelArrayTest, TypeDescribesOneLevelPerDimension) {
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
    EXPECT_EQ(2, numeric->GetAttributes(0)->Scale());
    EXPECT_EQ(0, numeric->GetLowBound() - 1);
    core::SharedRef<TQelArrayType> text(new TQelArrayType(connection_.get(), transaction_, u"T", u"S", true));
    EXPECT_EQ(core::dtString, text->GetAttributes(0)->DataType());
    EXPECT_EQ(0, text->GetLowBound());
    EXPECT_EQ(2, text->Size());

    // An unknown column is the client's failure.
    EXPECT_THROW(TQelArrayType(connection_.get(), transaction_, u"T", u"NOPE", true), ib::EQelError);
}

TEST_F(QelArrayTest, WholeIntegerArrayRoundTrip) {
    auto value = Value(u"A");
    EXPECT_TRUE(value->GetIsNull());
    EXPECT_EQ(3u * 4u, value->GetCachedSize());
    rtl::VarArray items({{1, 3}}, rtl::varInteger);
    items.At({1}) = Variant(std::int32_t{10});
    items.At({2}) = Variant(std::int32_t{-20});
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
    EXPECT_EQ(u"(10; -20; 30)", loaded->GetAsString());
}

TEST_F(QelArrayTest, TwoDimensionsTextFormAndLayoutOrder) {
    auto value = Value(u"M");
    value->SetCached(true);
    value->SetAsString(u"((1; 2; 3), (4; -5; 6))");
    EXPECT_TRUE(value->GetModified());
    ASSERT_NE(nullptr, value->GetArrayBuffer());
    // Row-major: the last index varies fastest.
    const auto* raw = reinterpret_cast<const std::int16_t*>(value->GetArrayBuffer());
    EXPECT_EQ((std::vector<std::int16_t>{1, 2, 3, 4, -5, 6}), std::vector<std::int16_t>(raw, raw + 6));
    EXPECT_EQ(value->GetItemOffset({2, 1}), 3u * 2u);
    value->WriteArray();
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
    loaded->SetAsString(u"(7 8 9) (10 11 12) (13)");
    EXPECT_EQ(13, loaded->GetItemValue({1, 1}).toInt32());
    EXPECT_EQ(12, loaded->GetItemValue({2, 3}).toInt32());
}

TEST_F(QelArrayTest, CachedWritesMakeANewArrayEachTime) {
    auto value = Value(u"A");
    value->SetCached(true);
    value->SetItemValue({1}, Variant(std::int32_t{5}));
    value->SetItemValue({3}, Variant(std::int32_t{7}));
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
    const rtl::VarArray slice = loaded->GetItemsSlice({1, 2, 2, 3});
    ASSERT_EQ(2, slice.DimCount());
    EXPECT_EQ(2, slice.LowBound(1));
    EXPECT_EQ(4u, slice.ElementCount());
    EXPECT_EQ(2, slice.At({1, 2}).toInt32());
    EXPECT_EQ(3, slice.At({1, 3}).toInt32());
    EXPECT_EQ(5, slice.At({2, 2}).toInt32());
    EXPECT_EQ(6, slice.At({2, 3}).toInt32());

    rtl::VarArray patch({{2, 2}, {1, 2}}, rtl::varSmallint);
    patch.At({2, 1}) = Variant(std::int16_t{40});
    patch.At({2, 2}) = Variant(std::int16_t{50});
    loaded->SetItemsSlice(patch);
    StoreAndCommit("M", *loaded);
    auto after = Loaded(u"M");
    EXPECT_EQ(u"((1; 2; 3), (40; 50; 6))", after->GetAsString());

    // The same from a cached array, and a cached slice written by itself.
    after->SetCached(true);
    const rtl::VarArray cachedSlice = after->GetItemsSlice({2, 2, 1, 3});
    EXPECT_EQ(50, cachedSlice.At({2, 2}).toInt32());
    after->SetItemValue({1, 1}, Variant(std::int16_t{-1}));
    after->SetItemValue({2, 3}, Variant(std::int16_t{-6}));
    after->WriteArraySlice({2, 2, 3, 3});
    StoreAndCommit("M", *after);
    EXPECT_EQ("-6", scalar("SELECT M[2, 3] FROM T"));
    EXPECT_EQ("1", scalar("SELECT M[1, 1] FROM T"));  // outside the written slice

    EXPECT_EQ(u"Array low bound out of bounds (0)", OwnFailure([&] { after->GetItemsSlice({0, 1, 1, 3}); }));
    EXPECT_EQ(u"Array high bound out of bounds (4)", OwnFailure([&] { after->GetItemsSlice({1, 1, 1, 4}); }));
}

TEST_F(QelArrayTest, ElementTypesConvert) {
    // Texts: a VARCHAR element takes two bytes more than its byte length, a CHAR element its length.
    auto s = Value(u"S");
    auto c = Value(u"C");
    const int sLength = s->DescAccessor().GetLength();
    EXPECT_GE(sLength, 10);
    EXPECT_EQ(sLength + 2, s->GetItemSize());
    EXPECT_EQ(c->DescAccessor().GetLength(), c->GetItemSize());
    s->SetItemAsString({0}, u"alpha");
    s->SetItemAsWideString({1}, u"zyxwvutsrq");
    StoreAndCommit("S", *s);
    c->SetCached(true);
    c->SetItemAsString({1}, u"ab");
    c->SetItemAsString({2}, u"wxyz");
    c->WriteArray();
    StoreAndCommit("C", *c);
    EXPECT_EQ("alpha", scalar("SELECT S[0] FROM T"));
    EXPECT_EQ("zyxwvutsrq", scalar("SELECT S[1] FROM T"));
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

    // Scaled numbers, doubles and floats all travel as doubles.
    auto n = Value(u"N");
    EXPECT_EQ(27, n->DescAccessor().GetDataType());
    EXPECT_EQ(2, n->GetItemScale());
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
    b->SetItemValue({2}, Variant(std::int64_t{1234567890123}));
    StoreAndCommit("B", *b);
    EXPECT_EQ("1234567890123", scalar("SELECT B[2] FROM T"));
    EXPECT_DOUBLE_EQ(2.5e10, Loaded(u"D")->GetItemAsFloat({3}));
    EXPECT_DOUBLE_EQ(0.5, Loaded(u"F")->GetItemAsFloat({1}));
    EXPECT_DOUBLE_EQ(1234567890123.0, Loaded(u"B")->GetItemAsFloat({2}));

    // Dates, times and time stamps, to the millisecond both ways.
    const rtl::TDateTime day = rtl::EncodeDate(2024, 2, 29);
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
    EXPECT_NEAR(rtl::EncodeTime(13, 45, 30, 700), Loaded(u"TM")->GetItemAsDateTime({2}), 1e-9);
    EXPECT_NEAR(day + time, Loaded(u"TS")->GetItemAsDateTime({1}), 1e-9);
    EXPECT_EQ(rtl::varDate, Loaded(u"TS")->GetItemValue({1}).kind());

    // Booleans, also through the text form.
    auto bo = Value(u"BO");
    bo->SetAsString(u"('true', 'false', 'TRUE')");
    StoreAndCommit("BO", *bo);
    EXPECT_EQ("T", scalar("SELECT IIF(BO[2], 'T', 'F') FROM T"));
    EXPECT_EQ("F", scalar("SELECT IIF(BO[1], 'T', 'F') FROM T"));
    auto boBack = Loaded(u"BO");
    EXPECT_EQ(u"(True; False; True)", boBack->GetAsString());
    EXPECT_EQ(rtl::varBoolean, boBack->GetItemValue({1}).kind());
    boBack->SetItemValue({1}, Variant(true));
    StoreAndCommit("BO", *boBack);
    EXPECT_EQ("T", scalar("SELECT IIF(BO[1], 'T', 'F') FROM T"));
}

// BIGINT elements travel as 64-bit integers: no digit is lost above 2^53.
TEST_F(QelArrayTest, BigintElementsKeepEveryDigit) {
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
    EXPECT_EQ(u"Arrays dimesions are different", OwnFailure([&] { value->GetItemValue({1, 1}); }));
    value->SetCached(true);
    EXPECT_EQ(u"Array index out of bounds (0)", OwnFailure([&] { value->GetItemValue({0}); }));
    EXPECT_EQ(u"Arrays dimesions are different", OwnFailure([&] { value->SetItemValue({}, Variant(1)); }));

    EXPECT_EQ(u"Variant does not contain an array", OwnFailure([&] { value->SetItems(Variant(1)); }));
    rtl::VarArray twoDims({{1, 3}, {1, 1}}, rtl::varInteger);
    EXPECT_EQ(u"Arrays dimesions are different", OwnFailure([&] { value->SetItems(twoDims); }));
    rtl::VarArray shorter({{1, 2}}, rtl::varInteger);
    EXPECT_EQ(u"Array dimension is not valid", OwnFailure([&] { value->SetItems(shorter); }));
    // Other bounds of the same extent are taken by position.
    rtl::VarArray zeroBased({{0, 2}}, rtl::varInteger);
    for (int i = 0; i <= 2; ++i) zeroBased.At({i}) = Variant(std::int32_t{i + 1});
    value->SetItems(zeroBased);
    EXPECT_EQ(3, value->GetItemAsInteger({3}));

    EXPECT_EQ(u"Array dimension is not valid", OwnFailure([&] { value->SetArrayDimensions(17); }));
    EXPECT_EQ(u"Array dimension is not valid", OwnFailure([&] { value->SetArrayDimensions(-1); }));
    EXPECT_EQ(u"Array dimension is not valid", OwnFailure([&] { value->GetArrayHighBound(1); }));
    EXPECT_EQ(3, value->GetArrayHighBound(0));
    EXPECT_EQ(u"Invalid table name", OwnFailure([&] { TCustomQelArray(connection_.get(), transaction_, u"", u"A"); }));
    EXPECT_EQ(u"Invalid column name", OwnFailure([&] { TCustomQelArray(connection_.get(), transaction_, u"T", u""); }));
    EXPECT_EQ(u"Invalid value", OwnFailure([&] { value->SetAsString(u"('x')"); }));
}

TEST_F(QelArrayTest, LooksUpItsOwnDescriptorByName) {
    TCustomQelArray* value = new TCustomQelArray(connection_.get(), transaction_, u"T", u"M");
    core::SharedRef<TCustomQelArray> holder(value);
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
    void* buffer = reinterpret_cast<void*>(1);
    value->GetAttributeValue(u"[1][1]", buffer, blank, native);
    EXPECT_TRUE(blank);
    EXPECT_TRUE(value->GetAttrIsNull(u"[1][1]"));

    value->SetCached(true);
    const std::int16_t v = 42;
    value->SetAttributeValue(u"[2][3]", &v);
    EXPECT_TRUE(value->GetModified());
    value->WriteArray();
    StoreAndCommit("M", *value);
    EXPECT_EQ("42", scalar("SELECT M[2, 3] FROM T"));

    auto loaded = Loaded(u"M");
    loaded->GetAttributeValue(u"[2][3]", buffer, blank, native);
    ASSERT_FALSE(blank);
    ASSERT_FALSE(native);
    ASSERT_NE(nullptr, buffer);
    std::int16_t got = 0;
    std::memcpy(&got, buffer, 2);
    std::free(buffer);
    EXPECT_EQ(42, got);
    EXPECT_EQ(u"Array index out of bounds (4)",
              OwnFailure([&] { loaded->GetAttributeValue(u"[2][4]", buffer, blank, native); }));

    // Texts come NUL-terminated; dates as the runtime's date-time.
    auto s = Value(u"S");
    s->SetItemAsString({1}, u"hey");
    StoreAndCommit("S", *s);
    auto sBack = Loaded(u"S");
    sBack->GetAttributeValue(u"[1]", buffer, blank, native);
    ASSERT_NE(nullptr, buffer);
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
    exec({"CREATE TABLE W (ID INTEGER, E INTEGER[40000], F INTEGER[0:32767])"});
    transaction_->Commit();
    transaction_->StartTransaction();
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

// Text elements are written in the connection's character set, whole characters that fit the element: no more
// bytes than the element takes and no more characters than it was declared with, as the engine takes no more; a
// character the set cannot hold is refused, as a parameter's is. The same through the element interface of the
// core, whose text is in the attribute's form (UTF-16 in Unicode mode, else 8-bit: UTF-8 where the connection's
// set is converted or is UTF8).
TEST_F(QelArrayTest, TextElementsAreWrittenInTheConnectionsSet) {
    exec({"CREATE TABLE X (ID INTEGER, W CHAR(3)[2] CHARACTER SET WIN1252, U VARCHAR(3)[2] CHARACTER SET UTF8, "
          "C CHAR(3)[2] CHARACTER SET UTF8)",
          "INSERT INTO X (ID) VALUES (1)"});
    enum class Via { Item, UnicodeItem, Attribute, WideAttribute };
    struct Case {
        const char16_t* connectionSet;
        const char* column;
        std::u16string value;
        std::string stored;  // read back by the engine as UTF-8; "" when refused
        Via via = Via::Item;
        std::u16string refusal = u"Character U+1F600 cannot be held in character set WIN1252";
    } cases[] = {
        {u"WIN1252", "W", u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC "},
        {u"WIN1252", "W", u"\u00e9\u20acxy", "\xC3\xA9\xE2\x82\xACx"},
        {u"WIN1252", "U", u"\u00e9\u20acx", "\xC3\xA9\xE2\x82\xACx"},
        {u"UTF8", "U", u"\u00e9\U0001F600x", "\xC3\xA9\xF0\x9F\x98\x80x"},
        {u"WIN1252", "U", u"\U0001F600", ""},
        // Beyond the declared characters, within the element's bytes.
        {u"UTF8", "U", u"\u00e9\U0001F600xy", "\xC3\xA9\xF0\x9F\x98\x80x"},
        {u"UTF8", "C", u"abcd", "abc"},
        {u"UTF8", "C", u"\u00e9\U0001F600xyz", "\xC3\xA9\xF0\x9F\x98\x80x"},
        {u"WIN1252", "C", u"abcd\u00e9", "abc"},
        {u"UNICODE_FSS", "C", u"abcd", "abc"},
        {u"UTF8", "C", u"a", "a  "},
        {u"UTF8", "C", u"abcdefghij\u00e9", "abc", Via::Attribute},
        {u"UTF8", "U", u"\u00e9\U0001F600xy", "\xC3\xA9\xF0\x9F\x98\x80x", Via::Attribute},
        {u"WIN1252", "C", u"abcd\u00e9", "abc", Via::Attribute},
        // Unicode mode speaks UNICODE_FSS, and the engine takes a WIN1252 element's three bytes of it.
        {u"WIN1252", "W", u"\u00e9  ", "\xC3\xA9  ", Via::WideAttribute},
        {u"WIN1252", "W", u"\u00e9\u20acx", "", Via::WideAttribute,
         u"The text \"\u00e9\u20acx\" does not fit the 3 bytes of its array element in the connection's character set"},
        {u"WIN1252", "W", u"\u00e9\u20acx", "", Via::UnicodeItem,
         u"The text \"\u00e9\u20acx\" does not fit the 3 bytes of its array element in the connection's character set"},
        {u"UTF8", "C", u"\U0001F600bcd", "\xF0\x9F\x98\x80" "bc", Via::WideAttribute},
    };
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
        kes::test::ClientSession engine(databasePath());
        EXPECT_EQ(c.stored, *engine.query(std::string("SELECT ") + c.column + "[1] FROM X").at(0).at(0));
        // A cached array is written whole: the element not written is empty, a CHAR's blanks, as the engine pads
        // it. (A single element written alone goes to an array the engine makes, whose other elements it zeroes.)
        if (c.via == Via::Attribute || c.via == Via::WideAttribute) {
            EXPECT_EQ(std::string(c.column) == "U" ? "" : "   ",
                      engine.query(std::string("SELECT ") + c.column + "[2] FROM X").at(0).at(0).value_or("<null>"));
        }
    }
}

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
    plain->SetItems(Variant());
    StoreAndCommit("A", *plain);
    EXPECT_EQ("0", scalar("SELECT A[2] FROM T"));
}

}  // namespace
