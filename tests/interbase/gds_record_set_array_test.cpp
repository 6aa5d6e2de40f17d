// Array columns through the record set and the command's parameters, against the embedded engine.

#include <gtest/gtest.h>

#include <map>

#include "core/property_ids.h"
#include "interbase/gds_command.h"
#include "interbase/gds_record_set.h"
#include "interbase/property_ids.h"
#include "interbase/qel_array.h"
#include "interbase/qel_param_desc.h"
#include "rtl/text.h"
#include "rtl/var_array.h"
#include "tests/support/temp_database.h"

namespace {

using ib::TCustomQelArray;
using ib::TGDSCommand;
using ib::TGDSRecordSet;
using ib::TQelArrayType;
using ib::TQelParamDesc;
using rtl::Variant;
using rtl::VarArray;

// Holds table AR, with arrays of one and two dimensions and lower bounds other than zero, on a
// UTF8 attachment with a started transaction. TearDown rolls back and releases the transaction
// before the connection.
class GDSRecordSetArrayTest : public kes::test::TempDatabaseTest {
protected:
    void SetUp() override {
        TempDatabaseTest::SetUp();
        exec({"CREATE TABLE AR (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER[1:3], V VARCHAR(10)[0:1, 1:2], "
              "B BIGINT[1:2])"});
        connection_ = std::make_unique<ib::TGDSConnection>();
        connection_->SetProp(core::prDatabase, Variant::FromUString(rtl::Utf8ToUtf16(databasePath())));
        connection_->SetProp(core::prUsername, Variant::FromUString(u"SYSDBA"));
        connection_->SetProp(core::prPassword, Variant::FromUString(u"masterkey"));
        connection_->SetProp(ib::prClientLibrary, Variant::FromUString(u"libfbclient.so.2"));
        connection_->SetProp(ib::prCharset, Variant::FromUString(u"UTF8"));
        connection_->Connect(u"");
        transaction_ = std::make_unique<ib::TGDSTransaction>();
        transaction_->AddConnection(connection_.get());
        transaction_->StartTransaction();
    }
    void TearDown() override {
        if (transaction_ && transaction_->GetInTransaction()) transaction_->Rollback();
        transaction_.reset();
        connection_.reset();
    }

    // A cached array value of a column of AR, described as a parameter's value would be.
    core::SharedRef<TCustomQelArray> NewArray(const char16_t* column) {
        // The type is described from AR's own column, so the array takes that column's bounds and
        // element type.
        core::SharedRef<TQelArrayType> type(new TQelArrayType(connection_.get(), transaction_.get(), u"AR", column, true));
        core::SharedRef<TCustomQelArray> array(new TCustomQelArray(connection_.get(), transaction_.get()));
        array->SetArrayType(type.get());
        // A cached array holds its elements in a client buffer, so SetAsString and the item
        // setters can fill it without reading from the server.
        array->SetCached(true);
        return array;
    }

    // Runs a statement whose array parameters take the given objects (nil: null) and whose ID is id.
    void Write(const std::u16string& sql, int id, TCustomQelArray* a, TCustomQelArray* v) {
        TGDSCommand cmd;
        cmd.SetConnection(connection_.get());
        cmd.SetTransaction(transaction_.get());
        cmd.SetSQL(sql);
        // Every statement written through this helper must name :ID.
        auto param = [&](const char16_t* name) -> TQelParamDesc& {
            auto* p = cmd.Params().FindParam(name);
            EXPECT_NE(p, nullptr) << rtl::Utf16ToUtf8(name);
            return *static_cast<TQelParamDesc*>(p);
        };
        TQelParamDesc& idParam = param(u"ID");
        idParam.SetParamType(core::pdInput);
        idParam.SetDataType(core::dtInt32);
        idParam.SetValue(Variant(id));
        // A and V are optional: a statement that names only one of them, like the UPDATE of A
        // alone, skips the other. A null pointer gives that parameter no object, so the column is
        // written as null.
        for (auto [name, array] : {std::pair{u"A", a}, std::pair{u"V", v}}) {
            auto* p = cmd.Params().FindParam(name);
            if (!p) continue;
            auto& q = *static_cast<TQelParamDesc*>(p);
            q.SetParamType(core::pdInput);
            q.SetDataType(core::dtArray);
            if (array) q.SetAsObject(0, array);
        }
        cmd.Execute();
    }

    std::unique_ptr<TGDSRecordSet> Open(const std::u16string& sql, bool complexFields = false, bool cacheArrays = true,
                                        bool deferred = false) {
        auto rs = std::make_unique<TGDSRecordSet>();
        rs->SetConnection(connection_.get());
        rs->SetTransaction(transaction_.get());
        rs->SetProp(ib::prComplexArrayFields, Variant(complexFields));
        rs->SetProp(ib::prDeferredArrayRead, Variant(deferred));
        // Whether arrays are cached is set on the record set's command, not on the record set
        // itself.
        rs->GetGDSCommand()->SetProp(ib::prCacheArrays, Variant(cacheArrays));
        rs->SetSQL(sql);
        rs->Open();
        return rs;
    }

    // Rows of the record set, each a map of the columns' actual names to values (null as Null).
    std::vector<std::map<std::u16string, Variant>> Rows(TGDSRecordSet& rs) {
        std::vector<std::map<std::u16string, Variant>> rows;
        void* rec = nullptr;
        // One record buffer is reused for every fetch and freed after the loop.
        rs.AllocRecBuf(rec);
        rs.SetToBegin();
        for (;;) {
            rs.GetNextRecord(rec);
            // EOF is only known after a fetch, so the check comes after GetNextRecord and the
            // past-the-end fetch adds no row.
            if (rs.GetEOF()) break;
            std::map<std::u16string, Variant> row;
            for (const auto& f : rs.Fields()) {
                Variant v = Variant::Null();
                // Scalar fields and non-null top-level arrays are read. Array fields nested in
                // another array, such as V[1] in the element view, stay Null in the map, while
                // their scalar elements are read.
                if (!rs.GetNull(f.get(), rec) && f->DataType() != core::dtArray) rs.GetFieldAsVariant(f.get(), rec, v);
                if (f->DataType() == core::dtArray && !f->HasParent() && !rs.GetNull(f.get(), rec))
                    rs.GetFieldAsVariant(f.get(), rec, v);
                row[f->ActualName()] = v;
            }
            rows.push_back(std::move(row));
        }
        rs.FreeRecBuf(rec);
        return rows;
    }

    // Row 1 holds both arrays, row 2 none.
    void WriteRows() {
        auto a = NewArray(u"A");
        a->SetAsString(u"(10; -20; 30)");
        auto v = NewArray(u"V");
        // V's first dimension runs 0..1 and its second 1..2, so the text nests two rows of two
        // strings in that order.
        v->SetAsString(u"(('ab'; 'cde'), ('fghij'; 'klmnopqrst'))");
        Write(u"INSERT INTO AR (ID, A, V) VALUES (:ID, :A, :V)", 1, a.get(), v.get());
        // Row 2 passes no objects, so both of its array columns are null.
        Write(u"INSERT INTO AR (ID, A, V) VALUES (:ID, :A, :V)", 2, nullptr, nullptr);
    }

    std::string Scalar(const std::string& sql) {
        // The writes are seen by a separate attachment only once committed.
        transaction_->Commit();
        transaction_->StartTransaction();
        return scalar(sql);
    }

    std::unique_ptr<ib::TGDSConnection> connection_;
    std::unique_ptr<ib::TGDSTransaction> transaction_;
};

TEST_F(GDSRecordSetArrayTest, ParametersWriteAndTheRecordSetReadsWholeArrays) {
    WriteRows();
    // Scalar reads through a separate attachment and returns "<null>" for a null column.
    EXPECT_EQ("-20", Scalar("SELECT A[2] FROM AR WHERE ID = 1"));
    EXPECT_EQ("klmnopqrst", Scalar("SELECT V[1, 2] FROM AR WHERE ID = 1"));
    EXPECT_EQ("<null>", Scalar("SELECT A FROM AR WHERE ID = 2"));

    // The whole values must match both when arrays are read at fetch and when they are read on
    // demand.
    for (bool cache : {true, false}) {
        SCOPED_TRACE(cache ? "cached" : "read on demand");
        auto rs = Open(u"SELECT ID, A, V FROM AR ORDER BY ID", false, cache);
        core::TFieldDesc* af = rs->FindField(u"A");
        ASSERT_NE(nullptr, af);
        EXPECT_EQ(core::dtArray, af->DataType());
        ASSERT_NE(nullptr, af->ObjectType());
        // The object type's size counts the elements of the first dimension: 3 for A[1:3] and 2
        // for V[0:1, 1:2].
        EXPECT_EQ(3, af->ObjectType()->Size());
        EXPECT_EQ(2, rs->FindField(u"V")->ObjectType()->Size());
        EXPECT_EQ(3, rs->Fields().Count());  // no element fields unless asked

        const auto rows = Rows(*rs);
        ASSERT_EQ(2u, rows.size());
        const VarArray* a = rows[0].at(u"A").varArray();
        ASSERT_NE(nullptr, a);
        ASSERT_EQ(1, a->DimCount());
        // Bounds come from the column's declaration, not from zero: A runs 1..3, and V's
        // dimensions start at 0 and 1.
        EXPECT_EQ(1, a->LowBound(0));
        EXPECT_EQ(3, a->HighBound(0));
        EXPECT_EQ(10, a->At({1}).toInt32());
        EXPECT_EQ(-20, a->At({2}).toInt32());
        EXPECT_EQ(30, a->At({3}).toInt32());
        const VarArray* v = rows[0].at(u"V").varArray();
        ASSERT_NE(nullptr, v);
        ASSERT_EQ(2, v->DimCount());
        EXPECT_EQ(0, v->LowBound(0));
        EXPECT_EQ(1, v->LowBound(1));
        EXPECT_EQ(u"ab", v->At({0, 1}).toString());
        EXPECT_EQ(u"cde", v->At({0, 2}).toString());
        EXPECT_EQ(u"fghij", v->At({1, 1}).toString());
        EXPECT_EQ(u"klmnopqrst", v->At({1, 2}).toString());
        EXPECT_TRUE(rows[1].at(u"A").isNull());
        EXPECT_TRUE(rows[1].at(u"V").isNull());
        rs->Close();
    }
}

TEST_F(GDSRecordSetArrayTest, ElementFieldsFollowTheDeclaredBounds) {
    WriteRows();
    // The element fields are checked both when read at fetch and when deferred.
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "read at fetch");
        auto rs = Open(u"SELECT ID, A, V FROM AR ORDER BY ID", true, true, deferred);
        // With complex fields on, each index within the declared bounds gets a field named by that
        // index. V[0] and V[1] are sub-array fields over the second dimension.
        for (const char16_t* name : {u"A[1]", u"A[2]", u"A[3]", u"V[0]", u"V[1]", u"V[0][1]", u"V[1][2]"})
            EXPECT_NE(nullptr, rs->FindField(name)) << rtl::Utf16ToUtf8(name);
        // Indexes outside the bounds get no field, such as A[0] below A's low bound of 1 and V[2]
        // above V's high bound of 1.
        EXPECT_EQ(nullptr, rs->FindField(u"A[0]"));
        EXPECT_EQ(nullptr, rs->FindField(u"V[2]"));
        EXPECT_EQ(core::dtInt32, rs->FindField(u"A[2]")->DataType());
        EXPECT_EQ(core::dtArray, rs->FindField(u"V[1]")->DataType());
        EXPECT_EQ(core::dtString, rs->FindField(u"V[1][2]")->DataType());

        const auto rows = Rows(*rs);
        ASSERT_EQ(2u, rows.size());
        EXPECT_EQ(10, rows[0].at(u"A[1]").toInt32());
        EXPECT_EQ(-20, rows[0].at(u"A[2]").toInt32());
        EXPECT_EQ(30, rows[0].at(u"A[3]").toInt32());
        EXPECT_EQ(u"cde", rows[0].at(u"V[0][2]").toString());
        EXPECT_EQ(u"fghij", rows[0].at(u"V[1][1]").toString());
        EXPECT_EQ(u"klmnopqrst", rows[0].at(u"V[1][2]").toString());
        // The null arrays' elements are null as well.
        EXPECT_TRUE(rows[1].at(u"A[2]").isNull());
        EXPECT_TRUE(rows[1].at(u"V[1][1]").isNull());
        rs->Close();
    }
}

TEST_F(GDSRecordSetArrayTest, BigintElementFieldsKeepEveryDigit) {
    auto b = NewArray(u"B");
    // The items are set one by one on a cached array. Both values must come back unchanged as
    // 64-bit integers, through the element fields and through a separate attachment.
    b->SetItemValue({1}, Variant(std::int64_t{9007199254740993}));
    b->SetItemValue({2}, Variant(std::int64_t{-9007199254740995}));
    TGDSCommand cmd;
    cmd.SetConnection(connection_.get());
    cmd.SetTransaction(transaction_.get());
    cmd.SetSQL(u"INSERT INTO AR (ID, B) VALUES (3, :B)");
    // :B is the statement's only parameter, so it is item 0.
    auto& param = *static_cast<TQelParamDesc*>(cmd.Params().Items(0));
    param.SetParamType(core::pdInput);
    param.SetDataType(core::dtArray);
    param.SetAsObject(0, b.get());
    cmd.Execute();

    auto rs = Open(u"SELECT B FROM AR WHERE ID = 3", true);
    EXPECT_EQ(core::dtInt64, rs->FindField(u"B[1]")->DataType());
    const auto rows = Rows(*rs);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(9007199254740993, rows[0].at(u"B[1]").toInt64());
    EXPECT_EQ(-9007199254740995, rows[0].at(u"B[2]").toInt64());
    rs->Close();
    EXPECT_EQ("9007199254740993", Scalar("SELECT B[1] FROM AR WHERE ID = 3"));
}

TEST_F(GDSRecordSetArrayTest, FetchedArrayGivesSlicesAndIsWrittenBackThroughAParameter) {
    WriteRows();
    auto rs = Open(u"SELECT ID, A, V FROM AR WHERE ID = 1");
    void* rec = nullptr;
    rs->AllocRecBuf(rec);
    rs->SetToBegin();
    rs->GetNextRecord(rec);
    ASSERT_FALSE(rs->GetEOF());
    // InternalGetObject returns the array object behind the field for this record buffer.
    auto* a = dynamic_cast<TCustomQelArray*>(rs->InternalGetObject(rs->FindField(u"A"), rec));
    auto* v = dynamic_cast<TCustomQelArray*>(rs->InternalGetObject(rs->FindField(u"V"), rec));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, v);
    // Read at fetch: the elements are already in the buffer.
    EXPECT_TRUE(a->GetCached());
    EXPECT_NE(nullptr, a->GetArrayBuffer());

    // The bounds select the first dimension from 0 to 1 and the second from 2 to 2. That gives the
    // second string of each row, two elements in all, keeping their original indexes.
    const VarArray column = v->GetItemsSlice({0, 1, 2, 2});
    ASSERT_EQ(2, column.DimCount());
    EXPECT_EQ(2u, column.ElementCount());
    EXPECT_EQ(u"cde", column.At({0, 2}).toString());
    EXPECT_EQ(u"klmnopqrst", column.At({1, 2}).toString());

    // A changed element of the fetched (cached) array goes to the server as a new array.
    a->SetItemAsInteger({2}, 222);
    // This slice covers V[1][1..2], with the first dimension running 1..1 and the second 1..2.
    VarArray row({{1, 1}, {1, 2}}, 12);
    row.At({1, 1}) = Variant::FromUString(u"xy");
    row.At({1, 2}) = Variant::FromUString(u"z");
    // Only the slice's elements change: V[0][1] keeps its fetched value, as the check after the
    // update confirms.
    v->SetItemsSlice(row);
    // The objects fetched from the record set are passed back as parameters, and A's untouched
    // elements keep their fetched values.
    Write(u"UPDATE AR SET A = :A, V = :V WHERE ID = :ID", 1, a, v);
    rs->FreeRecBuf(rec);
    rs->Close();

    EXPECT_EQ("10", Scalar("SELECT A[1] FROM AR WHERE ID = 1"));
    EXPECT_EQ("222", Scalar("SELECT A[2] FROM AR WHERE ID = 1"));
    EXPECT_EQ("ab", Scalar("SELECT V[0, 1] FROM AR WHERE ID = 1"));
    EXPECT_EQ("xy", Scalar("SELECT V[1, 1] FROM AR WHERE ID = 1"));
    EXPECT_EQ("z", Scalar("SELECT V[1, 2] FROM AR WHERE ID = 1"));

    // A null record array becomes a null column; setting a field null clears its array.
    Write(u"UPDATE AR SET A = :A WHERE ID = :ID", 1, nullptr, nullptr);
    EXPECT_EQ("<null>", Scalar("SELECT A FROM AR WHERE ID = 1"));
    auto again = Open(u"SELECT ID, V FROM AR WHERE ID = 1");
    rec = nullptr;
    again->AllocRecBuf(rec);
    again->SetToBegin();
    again->GetNextRecord(rec);
    core::TFieldDesc* vf = again->FindField(u"V");
    EXPECT_FALSE(again->GetNull(vf, rec));
    // SetNull marks the field null in this record buffer, and GetNull then reports it.
    again->SetNull(vf, rec, true);
    EXPECT_TRUE(again->GetNull(vf, rec));
    again->FreeRecBuf(rec);
    again->Close();
}

}  // namespace
