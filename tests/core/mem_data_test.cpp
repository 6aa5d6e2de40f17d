/*
 * Unit tests for the in-memory record layer. TestData subclasses TData: it builds field
 * descriptors from a list of FieldSpec entries, keeps one stored record as a byte vector and logs
 * record-source calls, so each test can drive TData's layout, field access, blob, record and
 * lifecycle methods directly. Make runs InitFields so offsets and sizes exist before a test
 * touches a buffer, and RecBuf pairs AllocRecBuf with FreeRecBuf. Tests call InitRecord to mark
 * fields null before use. Tests that hold heap values call CreateComplexFields or PutField first
 * and FreeComplexFields at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "core/mem_data.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

using namespace core;

// One field to build. length is the character or byte count passed to GetBufferSize, kind selects
// a data or calculated field, and scale feeds float rounding on write.
struct FieldSpec {
    std::u16string name;
    TDataType type;
    int length = 0;
    TFieldDescKind kind = fdkData;
    int scale = 0;
};

// A record source over one stored record; the fields come from a list of specs.
class TestData : public TData {
public:
    // Descriptors that CreateFieldDescs builds, in this order.
    std::vector<FieldSpec> specs;
    // Bytes of the single stored record; GetRecord copies them out and Store replaces them.
    std::vector<std::uint8_t> stored;
    // Names of record-source calls in the order they happened, checked by the append, update, open
    // and filter tests.
    std::vector<std::string> calls;

    void CreateFieldDescs() override {
        for (const auto& s : specs) {
            auto f = CreateFieldDesc();
            f->SetName(s.name);
            f->SetActualName(s.name);
            f->SetDataType(s.type);
            f->SetLength(static_cast<std::uint16_t>(s.length));
            f->SetScale(static_cast<std::uint16_t>(s.scale));
            f->SetSize(GetBufferSize(s.type, s.length));
            f->SetFieldDescKind(s.kind);
            // FieldNo is 1-based and follows spec order, because Count is read before the new
            // field is added.
            f->SetFieldNo(static_cast<std::uint16_t>(Fields().Count() + 1));
            Fields().Add(std::move(f));
        }
    }
    // Ignores its inputs and yields 7, so a test can tell a value converted here from one read
    // straight out of the buffer.
    void GetDataAsVariant(void*, TDataType, std::uint16_t, int, bool, bool, rtl::Variant& v, bool) override {
        v = rtl::Variant(std::int32_t{7});
    }
    // Writes the Variant as a 4-byte integer at buf whatever the field type, which fits the int32
    // field it is used with.
    void PutDataAsVariant(void* buf, TDataType, int, int, int, bool, const rtl::Variant& v, bool) override {
        const std::int32_t i = v.toInt32();
        std::memcpy(buf, &i, 4);
    }
    // Copies stored.size() bytes, so stored must already hold a whole record, as Store leaves it.
    void GetRecord(void* recBuf) override { std::memcpy(recBuf, stored.data(), stored.size()); }
    void GetNextRecord(void*) override {}
    void GetPriorRecord(void*) override {}
    void PutRecord(void* recBuf) override { Store(recBuf, "put"); }
    void AppendRecord(void* recBuf) override { Store(recBuf, "append"); }
    void InsertRecord(void*) override {}
    void UpdateRecord(void* recBuf) override { Store(recBuf, "update"); }
    void DeleteRecord() override {}
    // The text bad throws, so a test can check that a failing filter keeps the old text. An empty
    // text leaves no expression, and only a successful call is logged.
    void CreateFilterExpression(const std::u16string& text) override {
        if (text == u"bad") throw rtl::Exception(std::string_view("Illegal filter expression"));
        expression_ = !text.empty();
        calls.push_back("filter");
    }
    void FreeFilterExpression() override { expression_ = false; }
    bool HasFilterExpression() const override { return expression_; }
    // The call is logged before the failure is thrown, so a failing Open still shows open followed
    // by the close it triggers.
    void InternalOpen(bool) override {
        calls.push_back("open");
        if (failOpen) throw rtl::Exception(std::string_view("open failed"));
    }
    void InternalClose() override { calls.push_back("close"); }

    bool failOpen = false;

    void Store(void* recBuf, const char* what) {
        // Keeps the data part, the indicators and the calculated area, so indicator bytes past
        // RecordSize can be read back from stored.
        stored.assign(static_cast<std::uint8_t*>(recBuf), static_cast<std::uint8_t*>(recBuf) + RecordSize() + CalcRecordSize());
        calls.push_back(what);
    }
    // Shortcut to the i-th descriptor, counted from 0.
    TFieldDesc* F(int i) { return Fields()[i]; }

private:
    bool expression_ = false;
};

// Owns one record buffer for a test scope and frees it through the same source that allocated it.
struct RecBuf {
    TData& d;
    void* p = nullptr;
    explicit RecBuf(TData& data) : d(data) { d.AllocRecBuf(p); }
    ~RecBuf() { d.FreeRecBuf(p); }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(p); }
};

// Builds a source and runs InitFields, which calls CreateFieldDescs and lays out offsets, so sizes
// are ready on return.
std::unique_ptr<TestData> Make(std::vector<FieldSpec> specs) {
    auto d = std::make_unique<TestData>();
    d->specs = std::move(specs);
    d->InitFields();
    return d;
}

// S of length 2 takes 3 bytes, padded to 4, so W starts at 4. W with 3 characters takes (3+1)*2 =
// 8, giving DataSize 12. Two 1-byte null indicators make RecordSize 14.
TEST(RecordLayout, OffsetsIndicatorsAndPadding) {
    auto a = Make({{u"S", dtString, 2}, {u"W", dtWideString, 3}});
    EXPECT_EQ(a->F(0)->Offset(), 0);
    EXPECT_EQ(a->F(1)->Offset(), 4);
    EXPECT_EQ(a->DataSize(), 12);
    EXPECT_EQ(a->RecordSize(), 14);

    auto b = Make({{u"I", dtInt32}, {u"S", dtString, 5}, {u"W", dtWideString, 3}, {u"B", dtBoolean}});
    EXPECT_EQ(b->F(0)->Offset(), 0);
    EXPECT_EQ(b->F(1)->Offset(), 4);
    EXPECT_EQ(b->F(2)->Offset(), 10);
    EXPECT_EQ(b->F(3)->Offset(), 18);
    EXPECT_EQ(b->DataSize(), 20);
    EXPECT_EQ(b->RecordSize(), 24);

    // Handles and heap pointers take pointer-sized slots; odd totals get a pad byte.
    auto c = Make({{u"M", dtMemo}, {u"X", dtExtString, 10}, {u"G", dtInt8}, {u"K", dtBytes, 2}});
    // Memo and ExtString each hold one pointer-sized slot. Int8 takes 2 and Bytes of length 2
    // takes 3, so the data total is odd.
    EXPECT_EQ(c->F(1)->Offset(), kPointerSlotSize);
    EXPECT_EQ(c->F(2)->Offset(), 2 * kPointerSlotSize);
    EXPECT_EQ(c->DataSize(), 2 * kPointerSlotSize + 2 + 3);
    EXPECT_EQ(c->RecordSize(), c->DataSize() + 4 + 1);
}

// Each row gives a type code, the length passed in and the expected buffer size. String adds one
// byte, WideString doubles length plus one, and for length 5 Bytes gives 6 while VarBytes gives 7.
// Fixed-size types ignore the length.
TEST(RecordLayout, BufferSizesOfTheCodes) {
    struct Case {
        TDataType dt;
        int size, expected;
    } cases[] = {{dtUnknown, 9, 4},  {dtString, 10, 11},   {dtWideString, 10, 22}, {dtFixedString, 10, 4},
                 {dtInt8, 0, 2},     {dtInt64, 0, 8},      {dtExtended, 0, 10},     {dtBCD, 0, 34},
                 {dtDate, 0, 8},     {dtSQLTimeStamp, 0, 16}, {dtSQLTimeStampOffset, 0, 20},
                 {dtBytes, 5, 6},    {dtVarBytes, 5, 7},   {dtGuid, 0, 39},          {dtCursor, 0, 4},
                 {40, 0, 4},         {dtVariant, 0, kPointerSlotSize}, {dtArray, 0, kPointerSlotSize}};
    // Streams the code on failure so the failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(DataTypeBufferSize(c.dt, c.size), c.expected) << c.dt;
}

// Calculated fields are left out of DataSize but still get a null indicator each in the record
// part. They are laid out from RecordSize: C1 of length 2 takes 3 bytes at 8 and C2 of one wide
// character takes 4 at 12, so CalcDataSize is 8. CalcRecordSize adds one indicator per calculated
// field, and ActualFieldNo numbers them 1 and 2.
TEST(RecordLayout, CalculatedFieldsFollowTheRecord) {
    auto d = Make({{u"A", dtInt32}, {u"C1", dtString, 2, fdkCalculated}, {u"C2", dtWideString, 1, fdkCalculated}});
    EXPECT_EQ(d->DataSize(), 4);
    EXPECT_EQ(d->RecordSize(), 4 + 3 + 1);  // 3 indicators, padded even
    EXPECT_EQ(d->F(1)->Offset(), 8);
    EXPECT_EQ(d->F(2)->Offset(), 12);  // 8 + 3 = 11 is odd: one pad byte
    EXPECT_EQ(d->CalcDataSize(), 3 + 1 + 4);
    EXPECT_EQ(d->CalcRecordSize(), 8 + 2);
    EXPECT_EQ(d->F(1)->ActualFieldNo(), 1);
    EXPECT_EQ(d->F(2)->ActualFieldNo(), 2);

    RecBuf r(*d);
    d->InitRecord(r.p);
    EXPECT_TRUE(d->GetNull(d->F(2), r.p));
    d->PutField(d->F(2), r.p, u"x");
    EXPECT_FALSE(d->GetNull(d->F(2), r.p));
    // Calculated indicators sit after the calculated data, indexed by ActualFieldNo minus 1.
    // PutField clears C2's byte at +1, while C1's byte at +0 stays 1, meaning null.
    EXPECT_EQ(r.bytes()[d->RecordSize() + d->CalcDataSize() + 1], 0);
    EXPECT_EQ(r.bytes()[d->RecordSize() + d->CalcDataSize()], 1);
}

// Names are compared without case. Duplicates get a suffix _n counted per base name, and a suffix
// already taken by a later field is skipped: in b the second ID gets ID_2 because ID_1 exists.
// Empty names become _0, _1 and so on.
TEST(FieldList, UniqueNames) {
    auto a = Make({{u"ID", dtInt32}, {u"id", dtInt32}, {u"Id", dtInt32}});
    EXPECT_EQ(a->F(0)->Name(), u"ID");
    EXPECT_EQ(a->F(1)->Name(), u"id_1");
    EXPECT_EQ(a->F(2)->Name(), u"Id_2");

    auto b = Make({{u"ID", dtInt32}, {u"ID", dtInt32}, {u"ID_1", dtInt32}, {u"ID", dtInt32}});
    EXPECT_EQ(b->F(0)->Name(), u"ID");
    EXPECT_EQ(b->F(1)->Name(), u"ID_2");
    EXPECT_EQ(b->F(2)->Name(), u"ID_1");
    EXPECT_EQ(b->F(3)->Name(), u"ID_3");

    auto c = Make({{u"", dtInt32}, {u"A", dtInt32}, {u"", dtInt32}});
    EXPECT_EQ(c->F(0)->Name(), u"_0");
    EXPECT_EQ(c->F(1)->Name(), u"A");
    EXPECT_EQ(c->F(2)->Name(), u"_1");

    auto e = Make({{u"X", dtInt32}, {u"X", dtInt32}, {u"Y", dtInt32}, {u"Y", dtInt32}, {u"Z", dtInt32}});
    EXPECT_EQ(e->F(1)->Name(), u"X_1");
    EXPECT_EQ(e->F(2)->Name(), u"Y");
    EXPECT_EQ(e->F(3)->Name(), u"Y_1");
    EXPECT_EQ(e->F(4)->Name(), u"Z");
    // Renaming for uniqueness leaves the last, untouched field not Reserved.
    EXPECT_FALSE(e->F(4)->Reserved());
}

// Each InitFields fires OnFieldsChanged and OnGetCachedFields once, and ClearFields fires
// OnFieldsChanged as well; the callbacks survive the rebuild.
TEST(FieldList, InitFieldsNotifiesOnceAndKeepsTheCallback) {
    auto d = std::make_unique<TestData>();
    d->specs = {{u"A", dtMemo}, {u"B", dtExtVarBytes, 4}};
    int changed = 0, cached = 0;
    d->OnFieldsChanged = [&] { ++changed; };
    d->OnGetCachedFields = [&] { ++cached; };
    d->InitFields();
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(cached, 1);
    EXPECT_TRUE(d->HasBlobFields());
    EXPECT_TRUE(d->HasComplexFields());
    // With a Memo and an ExtVarBytes field both HasBlobFields and HasComplexFields hold; HasFields
    // is true when a field has one of the listed types.
    EXPECT_TRUE(d->HasFields({dtMemo}));
    EXPECT_FALSE(d->HasFields({dtInt32, 300}));
    d->InitFields();
    EXPECT_EQ(d->Fields().Count(), 2) << "automatic fields are rebuilt, not added";
    EXPECT_EQ(changed, 2);
    d->ClearFields();
    EXPECT_EQ(changed, 3);
}

// Without heap-valued fields, InitRecord writes only the indicator bytes after DataSize, where 1
// means null. GetField with a null target still reports blank, and PutField with nullptr sets the
// indicator back to null.
TEST(FieldValues, InitRecordMarksEveryFieldNull) {
    auto d = Make({{u"A", dtInt32}, {u"B", dtString, 3}});
    RecBuf r(*d);
    std::memset(r.p, 0x5A, static_cast<std::size_t>(d->RecordSize()));
    d->InitRecord(r.p);
    EXPECT_EQ(r.bytes()[0], 0x5A) << "data bytes stay without complex fields";
    EXPECT_EQ(r.bytes()[d->DataSize()], 1);
    EXPECT_EQ(r.bytes()[d->DataSize() + 1], 1);
    bool blank = false;
    d->GetField(d->F(0), r.p, nullptr, false, blank);
    EXPECT_TRUE(blank);
    std::int32_t v = 42;
    d->PutField(d->F(0), r.p, &v);
    std::int32_t out = 0;
    d->GetField(d->F(0), r.p, &out, false, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(out, 42);
    d->PutField(d->F(0), r.p, nullptr);
    EXPECT_TRUE(d->GetNull(d->F(0), r.p));
}

// An empty string is a non-null value until FSetEmptyStrToNull is set. After that an empty value
// nulls plain, heap and heap wide fields alike (the wide one gets a UTF-16 empty string), while a
// non-empty value clears null again.
TEST(FieldValues, EmptyStringToNull) {
    auto d = Make({{u"S", dtString, 5}, {u"X", dtExtString, 5}, {u"W", dtExtWideString, 5}});
    RecBuf r(*d);
    d->InitRecord(r.p);
    d->PutField(d->F(0), r.p, "");
    EXPECT_FALSE(d->GetNull(d->F(0), r.p));
    d->FSetEmptyStrToNull = true;
    for (int i = 0; i < 3; ++i) {
        const void* src = i == 2 ? static_cast<const void*>(u"") : static_cast<const void*>("");
        d->PutField(d->F(i), r.p, src);
        EXPECT_TRUE(d->GetNull(d->F(i), r.p)) << i;
    }
    d->PutField(d->F(1), r.p, "v");
    EXPECT_FALSE(d->GetNull(d->F(1), r.p));
    // Releases the heap strings PutField allocated for the Ext fields.
    d->FreeComplexFields(r.p, true);
}

// Writes longer than the field are cut to its length: eight characters into length 4 keep abcd. A
// multi-unit character that would straddle the limit is dropped whole rather than split.
TEST(FieldValues, TextIsCutToTheFieldLength) {
    auto d = Make({{u"S", dtString, 4}, {u"X", dtExtString, 4}, {u"W", dtWideString, 3}, {u"Y", dtExtWideString, 3}});
    RecBuf r(*d);
    d->InitRecord(r.p);
    d->PutField(d->F(0), r.p, "abcdefgh");
    d->PutField(d->F(1), r.p, "abc\xC3\xA9xyz");  // the 2-byte character does not fit whole
    d->PutField(d->F(2), r.p, u"ab\U0001F600");   // nor does the surrogate pair
    d->PutField(d->F(3), r.p, u"abcdef");
    char a[8];
    char16_t w[8];
    bool blank;
    d->GetField(d->F(0), r.p, a, false, blank);
    EXPECT_STREQ(a, "abcd");
    d->GetField(d->F(1), r.p, a, false, blank);
    EXPECT_STREQ(a, "abc");
    d->GetField(d->F(2), r.p, w, false, blank);
    EXPECT_EQ(std::u16string(w), u"ab");
    d->GetField(d->F(3), r.p, w, false, blank);
    EXPECT_EQ(std::u16string(w), u"abc");
    d->FreeComplexFields(r.p, true);
}

// Trailing blanks survive a read until trimming is switched on. SetTrimFixedChar affects the field
// marked fixed, and SetTrimVarChar affects the other one.
TEST(FieldValues, TrimmingOnRead) {
    auto d = Make({{u"F", dtString, 6}, {u"V", dtWideString, 6}});
    d->F(0)->SetFixed(true);
    RecBuf r(*d);
    d->InitRecord(r.p);
    d->PutField(d->F(0), r.p, "ab  ");
    d->PutField(d->F(1), r.p, u"cd  ");
    char a[8];
    char16_t w[8];
    bool blank;
    d->GetField(d->F(0), r.p, a, false, blank);
    EXPECT_STREQ(a, "ab  ");
    d->SetTrimFixedChar(true);
    d->GetField(d->F(0), r.p, a, false, blank);
    EXPECT_STREQ(a, "ab");
    d->GetField(d->F(1), r.p, w, false, blank);
    EXPECT_EQ(std::u16string(w), u"cd  ");
    d->SetTrimVarChar(true);
    d->GetField(d->F(1), r.p, w, false, blank);
    EXPECT_EQ(std::u16string(w), u"cd");
}

// The float field with scale 2 rounds on write unless the value comes from the server. Halves
// round away from zero, so 2.125 becomes 2.13 and -2.125 becomes -2.13, while 1.5 needs no
// rounding.
TEST(FieldValues, FloatScaleAndDates) {
    auto d = Make({{u"F", dtFloat, 0, fdkData, 2}, {u"D", dtDate}, {u"T", dtTime}, {u"DT", dtDateTime}});
    RecBuf r(*d);
    d->InitRecord(r.p);
    struct Case {
        double in;
        bool fromServer;
        double stored;
    } cases[] = {{2.125, false, 2.13}, {-2.125, false, -2.13}, {2.125, true, 2.125}, {1.5, false, 1.5}};
    for (const auto& c : cases) {
        d->PutField(d->F(0), r.p, &c.in, false, c.fromServer);
        double out;
        std::memcpy(&out, r.bytes() + d->F(0)->Offset(), 8);
        EXPECT_DOUBLE_EQ(out, c.stored) << c.in;
    }
    // Dates go in as a day count and are stored as a double of the count minus 693594, so 693596
    // stores 2.0; GetField converts back to the same count.
    const std::int32_t day = 693594 + 2;  // 1 January 1900
    d->PutField(d->F(1), r.p, &day);
    double stored;
    std::memcpy(&stored, r.bytes() + d->F(1)->Offset(), 8);
    EXPECT_DOUBLE_EQ(stored, 2.0);
    std::int32_t back = 0;
    bool blank;
    d->GetField(d->F(1), r.p, &back, false, blank);
    EXPECT_EQ(back, day);
    // Times go in as milliseconds of the day and are stored as a fraction of 86400000, so 43200000
    // stores 0.5.
    const std::int32_t ms = 43200000;
    d->PutField(d->F(2), r.p, &ms);
    std::memcpy(&stored, r.bytes() + d->F(2)->Offset(), 8);
    EXPECT_DOUBLE_EQ(stored, 0.5);
    // Date-times go in as total milliseconds: (693595*86400000 + 21600000)/86400000 = 693595.25,
    // minus 693594 stores 1.25, and GetField returns the same milliseconds.
    const double msecs = (693594.0 + 1) * 86400000 + 21600000;  // 31 Dec 1899 06:00
    d->PutField(d->F(3), r.p, &msecs);
    std::memcpy(&stored, r.bytes() + d->F(3)->Offset(), 8);
    EXPECT_DOUBLE_EQ(stored, 1.25);
    double msOut = 0;
    d->GetField(d->F(3), r.p, &msOut, false, blank);
    EXPECT_DOUBLE_EQ(msOut, msecs);
    // A negative millisecond total is rejected with EConvertError.
    const double bad = -5;
    EXPECT_THROW(d->PutField(d->F(3), r.p, &bad), rtl::EConvertError);
}

// VarBytes input starts with a 2-byte length; a length above the field length is cut to it, so
// only payload bytes 1 to 4 are kept. ExtVarBytes keeps length and payload on the heap and returns
// them unchanged, and Bytes takes raw bytes with no length word.
TEST(FieldValues, VarBytesAndHeapBytes) {
    auto d = Make({{u"V", dtVarBytes, 4}, {u"H", dtExtVarBytes, 10}, {u"B", dtBytes, 3}});
    RecBuf r(*d);
    d->InitRecord(r.p);
    const std::uint8_t v[] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};  // length word 9 > field length 4
    d->PutField(d->F(0), r.p, v);
    std::uint8_t out[16] = {};
    bool blank;
    d->GetField(d->F(0), r.p, out, false, blank);
    EXPECT_EQ(out[0], 4) << "the length word is cut to the field";
    // out[5] is the fourth payload byte, after the 2-byte length word.
    EXPECT_EQ(out[5], 4);
    const std::uint8_t h[] = {3, 0, 'x', 'y', 'z'};
    d->PutField(d->F(1), r.p, h);
    std::memset(out, 0, sizeof out);
    d->GetField(d->F(1), r.p, out, false, blank);
    EXPECT_EQ(std::memcmp(out, h, 5), 0);
    d->PutField(d->F(2), r.p, "abc");
    d->GetField(d->F(2), r.p, out, false, blank);
    EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
    d->FreeComplexFields(r.p, true);
}

// CopyComplexFields gives b its own string buffer and its own Variant object holding equal values,
// but does not put a's blob into b.
TEST(ComplexFields, CreateCopyAndFreeShareNothing) {
    auto d = Make({{u"X", dtExtString, 10}, {u"W", dtExtWideString, 10}, {u"V", dtVariant}, {u"M", dtMemo}});
    RecBuf a(*d), b(*d);
    d->InitRecord(a.p);
    d->InitRecord(b.p);
    d->CreateComplexFields(a.p, true);
    d->CreateComplexFields(b.p, true);
    d->PutField(d->F(0), a.p, "text");
    d->PutField(d->F(1), a.p, u"wide");
    rtl::Variant value(std::int32_t{5});
    d->PutField(d->F(2), a.p, &value);
    TBlob* blob = d->GetBlob(d->F(3), a.p);
    EXPECT_TRUE(blob->RollbackEnabled());
    EXPECT_FALSE(blob->IsUnicode());

    d->CopyComplexFields(a.p, b.p, false);
    void* pa;
    void* pb;
    std::memcpy(&pa, a.bytes() + d->F(0)->Offset(), sizeof pa);
    std::memcpy(&pb, b.bytes() + d->F(0)->Offset(), sizeof pb);
    EXPECT_NE(pa, pb) << "a private copy";
    EXPECT_STREQ(static_cast<char*>(pb), "text");
    EXPECT_EQ(d->InternalGetObject(b.bytes() + d->F(3)->Offset()) == blob, false) << "blobs are not copied";
    // b's indicators are still null from InitRecord, so they are cleared before the copied values
    // are read.
    for (int i = 0; i < 3; ++i) d->SetNull(d->F(i), b.p, false);
    char16_t w[16];
    rtl::Variant got;
    bool blank;
    d->GetField(d->F(1), b.p, w, false, blank);
    EXPECT_EQ(std::u16string(w), u"wide");
    d->GetField(d->F(2), b.p, &got, false, blank);
    EXPECT_EQ(got.toInt32(), 5);
    EXPECT_NE(d->InternalGetObject(a.bytes() + d->F(2)->Offset()), d->InternalGetObject(b.bytes() + d->F(2)->Offset()));

    // Shared references: one more holder, then two releases.
    d->AddRefComplexFields(a.p, false);
    // The heap string's ref word and the blob's count each rise by one per holder: 101 to 102 and
    // 1 to 2.
    EXPECT_EQ(TStringHeap::RefWord(pa), 102);
    EXPECT_EQ(blob->RefCount(), 2);
    // The first FreeComplexFields only drops the extra reference and leaves the string slot
    // filled.
    d->FreeComplexFields(a.p, true);
    EXPECT_EQ(TStringHeap::RefWord(pa), 101);
    EXPECT_EQ(blob->RefCount(), 1);
    std::memcpy(&pa, a.bytes() + d->F(0)->Offset(), sizeof pa);
    EXPECT_NE(pa, nullptr) << "the slot keeps a value that still has a holder";
    // The second call drops the last holder and clears both the string slot and the blob slot.
    d->FreeComplexFields(a.p, true);
    std::memcpy(&pa, a.bytes() + d->F(0)->Offset(), sizeof pa);
    EXPECT_EQ(pa, nullptr);
    EXPECT_EQ(d->InternalGetObject(a.bytes() + d->F(3)->Offset()), nullptr);
    d->FreeComplexFields(b.p, true);
}

// Writing to the blob leaves the indicator at null. GetNull on a blob field looks at the blob and
// updates the indicator from it, and SetNull true empties the blob.
TEST(BlobFields, NullIndicatorFollowsTheBlob) {
    auto d = Make({{u"M", dtMemo}, {u"I", dtInt32}});
    RecBuf r(*d);
    d->InitRecord(r.p);
    d->CreateComplexFields(r.p, true);
    TBlob* blob = d->GetBlob(d->F(0), r.p);
    EXPECT_TRUE(d->GetNull(d->F(0), r.p));
    blob->SetAsAnsiString("data");
    EXPECT_EQ(r.bytes()[d->DataSize()], 1);
    EXPECT_FALSE(d->GetNull(d->F(0), r.p));
    EXPECT_EQ(r.bytes()[d->DataSize()], 0) << "the read clears the indicator";
    d->SetNull(d->F(0), r.p, true);
    EXPECT_TRUE(blob->IsNull()) << "a null blob field clears its blob";
    // GetBlob on a non-blob field throws with the message Field is not BLOB.
    EXPECT_THROW(d->GetBlob(d->F(1), r.p), rtl::Exception);
    try {
        d->GetBlob(d->F(1), r.p);
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), u"Field is not BLOB");
    }
    d->FreeComplexFields(r.p, true);
    // After FreeComplexFields the field has no blob object. GetBlobSize answers 0, but GetBlob
    // fails an assertion naming the field and its index.
    EXPECT_EQ(d->GetBlobSize(d->F(0), r.p), 0) << "a null field without blob object has size 0";
    try {
        d->GetBlob(d->F(0), r.p);
        FAIL();
    } catch (const rtl::EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "Object for field M (0) = nil (MemData)");
    }
}

TEST(BlobFields, ReadAndWriteInTheOtherForm) {
    auto d = Make({{u"M", dtMemo}, {u"W", dtWideMemo}});
    RecBuf r(*d);
    d->InitRecord(r.p);
    d->CreateComplexFields(r.p, true);
    // UTF-16 caller of an ANSI (UTF-8) blob.
    const std::u16string text = u"a\u00e9\U0001F600z";
    // A UTF-16 write of 5 code units, 10 bytes, is stored in the memo as 8 UTF-8 bytes (1+2+4+1).
    d->WriteBlob(d->F(0), r.p, 0, static_cast<std::int32_t>(text.size() * 2), text.data(), true);
    EXPECT_FALSE(d->GetNull(d->F(0), r.p));
    EXPECT_EQ(d->GetBlob(d->F(0), r.p)->GetAsAnsiString(), "a\xC3\xA9\xF0\x9F\x98\x80z");
    // The size can be asked for in either form: 10 as UTF-16 bytes, 8 as stored.
    EXPECT_EQ(d->GetBlobSize(d->F(0), r.p, false, true), 10);
    EXPECT_EQ(d->GetBlobSize(d->F(0), r.p, false, false), 8);
    char16_t w[8] = {};
    // For a Unicode caller, positions and counts are in UTF-16 bytes. Start 2 skips the a, and 6
    // bytes cover the one-unit character and the pair.
    EXPECT_EQ(d->ReadBlob(d->F(0), r.p, 2, 6, w, false, true), 6);
    EXPECT_EQ(std::u16string(w, 3), u"\u00e9\U0001F600");
    // A count that ends inside a character stops before it.
    EXPECT_EQ(d->ReadBlob(d->F(0), r.p, 2, 4, w, false, true), 2);
    EXPECT_THROW(d->ReadBlob(d->F(0), r.p, 6, 2, w, false, true), rtl::Exception) << "starts inside the pair";
    // ANSI caller of a UTF-16 blob.
    d->WriteBlob(d->F(1), r.p, 0, 3, "x\xC3\xA9", false);
    // An ANSI write into the wide memo turns its 3 bytes into 2 UTF-16 units.
    EXPECT_EQ(d->GetBlob(d->F(1), r.p)->GetAsWideString(), u"x\u00e9");
    char a[8] = {};
    // For an ANSI caller position 1 falls after the x, and count 0 reads to the end, returning 2
    // ANSI bytes.
    EXPECT_EQ(d->ReadBlob(d->F(1), r.p, 1, 0, a, false, false), 2);
    EXPECT_EQ(std::string(a, 2), "\xC3\xA9");
    // TruncateBlob takes an ANSI length, so 1 keeps the x, and returns the new size in blob bytes,
    // 2 for one UTF-16 unit. SetBlobSize to 3 likewise gives 6 stored bytes.
    EXPECT_EQ(d->TruncateBlob(d->F(1), r.p, 1, false), 2);
    EXPECT_EQ(d->GetBlob(d->F(1), r.p)->GetAsWideString(), u"x");
    d->SetBlobSize(d->F(1), r.p, 3, false, false);
    EXPECT_EQ(d->GetBlob(d->F(1), r.p)->GetSize(), 6);
    // Truncating to 0 returns 0 and leaves the field null with blob size 0.
    EXPECT_EQ(d->TruncateBlob(d->F(1), r.p, 0, false), 0);
    EXPECT_TRUE(d->GetNull(d->F(1), r.p));
    EXPECT_EQ(d->GetBlobSize(d->F(1), r.p), 0);
    d->FreeComplexFields(r.p, true);
}

// After Commit, a rollback read returns the committed text and switches the blob's rollback view
// back off while the current value stays. CancelRecord then restores the committed text.
TEST(BlobFields, RollbackReadsAndRecordCancel) {
    auto d = Make({{u"M", dtMemo}});
    RecBuf r(*d);
    d->InitRecord(r.p);
    d->CreateComplexFields(r.p, true);
    TBlob* blob = d->GetBlob(d->F(0), r.p);
    blob->SetAsAnsiString("old");
    blob->Commit();
    d->WriteBlob(d->F(0), r.p, 0, 3, "new", false);
    char buf[4] = {};
    EXPECT_EQ(d->ReadBlob(d->F(0), r.p, 0, 0, buf, true), 3);
    EXPECT_STREQ(buf, "old");
    EXPECT_FALSE(blob->GetUseRollback()) << "the rollback view is reset";
    EXPECT_EQ(blob->GetAsAnsiString(), "new");
    d->CancelRecord(r.p);  // cancels the blob, then releases the record's non-blob values
    EXPECT_EQ(blob->GetAsAnsiString(), "old");
    d->FreeComplexFields(r.p, true);
}

TEST(Records, EditPostAndAppend) {
    auto d = Make({{u"X", dtExtString, 8}, {u"M", dtMemo}});
    RecBuf r(*d);
    d->InitRecord(r.p);
    d->CreateComplexFields(r.p, true);
    d->PutField(d->F(0), r.p, "first");
    // AppendBlankRecord passes an all-null record to AppendRecord, which Store keeps in stored.
    d->AppendBlankRecord();
    EXPECT_EQ(d->calls.back(), "append");
    EXPECT_EQ(d->stored[static_cast<std::size_t>(d->DataSize())], 1) << "a blank record is all null";

    // Store copies r's bytes raw, so before EditRecord both records hold the same text pointer.
    d->Store(r.p, "seed");
    d->EditRecord(r.p);  // the stored record gets its own copy of the text
    void* storedText;
    void* ownText;
    std::memcpy(&storedText, d->stored.data() + d->F(0)->Offset(), sizeof storedText);
    std::memcpy(&ownText, r.bytes() + d->F(0)->Offset(), sizeof ownText);
    EXPECT_NE(storedText, ownText);
    EXPECT_STREQ(static_cast<char*>(storedText), "first");

    TBlob* blob = d->GetBlob(d->F(1), r.p);
    blob->SetAsAnsiString("v");
    EXPECT_TRUE(blob->CanRollback());
    d->PutField(d->F(0), r.p, "second");
    // PostRecord sends the record through UpdateRecord, commits the blob, leaves
    // FFilterUseRollBack off and releases the text that stored held before.
    d->PostRecord(r.p);
    EXPECT_EQ(d->calls.back(), "update");
    EXPECT_FALSE(blob->CanRollback()) << "posting commits the blob of the stored record";
    EXPECT_FALSE(d->FFilterUseRollBack);
    // After the release the ref word reads 100, one below the single-holder 101 seen in the
    // complex-field test.
    EXPECT_EQ(TStringHeap::RefWord(storedText), 100) << "the old stored text was released";
    d->FreeComplexFields(r.p, true);
}

TEST(Lifecycle, OpenCloseAndFailures) {
    auto d = std::make_unique<TestData>();
    d->specs = {{u"A", dtInt32}};
    // Filter text set while inactive builds no expression; Open runs InternalOpen first and then
    // builds it.
    d->SetFilterText(u"x > 1");
    EXPECT_FALSE(d->Filtered()) << "no expression while inactive";
    d->Open();
    EXPECT_TRUE(d->Active());
    EXPECT_TRUE(d->Filtered());
    EXPECT_EQ(d->calls, (std::vector<std::string>{"open", "filter"}));
    EXPECT_THROW(d->SetFilterText(u"bad"), rtl::Exception);
    EXPECT_EQ(d->FilterText(), u"x > 1") << "a failing text leaves the old one";
    d->Close();
    EXPECT_FALSE(d->Active());
    EXPECT_FALSE(d->Filtered());
    EXPECT_EQ(d->calls.back(), "close");

    d->failOpen = true;
    d->calls.clear();
    // A failing InternalOpen is followed by InternalClose, leaves the source inactive, and lets
    // the exception reach the caller.
    EXPECT_THROW(d->Open(), rtl::Exception);
    EXPECT_FALSE(d->Active());
    EXPECT_EQ(d->calls, (std::vector<std::string>{"open", "close"}));
    d->failOpen = false;

    // Cached updates count as filtered on their own; once a filter function is set, Filtered stays
    // true after they are turned off.
    d->SetCachedUpdates(true);
    EXPECT_TRUE(d->Filtered());
    d->FFilterFunc = [](void*) { return true; };
    d->SetCachedUpdates(false);
    EXPECT_TRUE(d->Filtered());
}

TEST(Lifecycle, PrepareAndUnPrepareClearAutomaticFields) {
    auto d = Make({{u"A", dtInt32}});
    // Close on a prepared source keeps its automatic fields, and UnPrepare removes them.
    d->Prepare();
    EXPECT_TRUE(d->Prepared());
    d->Close();
    EXPECT_EQ(d->Fields().Count(), 1) << "a prepared source keeps its fields on close";
    d->UnPrepare();
    EXPECT_FALSE(d->Prepared());
    EXPECT_EQ(d->Fields().Count(), 0);
}

// Bookmarks order by Order. A null bookmark sorts after any real one and equals another null, and
// a default-constructed bookmark is not valid while one with Order set is.
TEST(Bookmarks, Compare) {
    TestData d;
    TRecBookmark a, b;
    a.Order = 3;
    b.Order = 5;
    EXPECT_EQ(d.CompareBookmarks(&a, &b), -1);
    EXPECT_EQ(d.CompareBookmarks(&b, &a), 1);
    EXPECT_EQ(d.CompareBookmarks(&a, &a), 0);
    EXPECT_EQ(d.CompareBookmarks(nullptr, &a), 1);
    EXPECT_EQ(d.CompareBookmarks(&a, nullptr), -1);
    EXPECT_EQ(d.CompareBookmarks(nullptr, nullptr), 0);
    TRecBookmark unset;
    EXPECT_FALSE(d.BookmarkValid(&unset));
    EXPECT_TRUE(d.BookmarkValid(&a));
}

// An object value whose attributes are kept by name.
class MapObject : public TDBObject {
public:
    // Attribute values keyed by path name; a missing name means null.
    std::map<std::u16string, std::int32_t> values;
    bool GetIsNull() const override { return values.empty(); }
    // Hands back a fresh 4-byte malloc buffer on each call, holding 0 when the name is missing,
    // and never reports native format.
    void GetAttributeValue(std::u16string_view name, void*& buf, bool& blank, bool& native) override {
        auto it = values.find(std::u16string(name));
        blank = it == values.end();
        native = false;
        buf = std::malloc(4);
        const std::int32_t v = blank ? 0 : it->second;
        std::memcpy(buf, &v, 4);
    }
    // A null source erases the attribute, so it reads as null afterwards.
    void SetAttributeValue(std::u16string_view name, const void* source) override {
        if (!source) {
            values.erase(std::u16string(name));
            return;
        }
        std::int32_t v;
        std::memcpy(&v, source, 4);
        values[std::u16string(name)] = v;
    }
    bool GetAttrIsNull(std::u16string_view name) override { return !values.count(std::u16string(name)); }
};

// Builds an object type with an int ID and an array attribute ARR, then expands it into child
// fields under a read-only root field OBJ.
TEST(ChildFields, ArrayElementsAndObjectMembers) {
    SharedRef<TObjectType> arr(new TObjectType());
    arr->SetDataType(dtArray);
    arr->SetSize(250);
    auto element = std::make_unique<TAttribute>();
    element->SetName(u"ELEMENT");
    element->SetDataType(dtInt32);
    element->SetSize(4);
    arr->AddAttribute(std::move(element));

    SharedRef<TObjectType> obj(new TObjectType());
    obj->SetDataType(dtObject);
    auto id = std::make_unique<TAttribute>();
    id->SetName(u"ID");
    id->SetDataType(dtInt32);
    id->SetSize(4);
    obj->AddAttribute(std::move(id));
    auto list = std::make_unique<TAttribute>();
    list->SetName(u"ARR");
    list->SetDataType(dtArray);
    list->SetObjectType(arr.get());
    obj->AddAttribute(std::move(list));

    TestData d;
    auto root = d.CreateFieldDesc();
    root->SetName(u"OBJ");
    root->SetActualName(u"OBJ");
    root->SetDataType(dtObject);
    root->SetSize(kPointerSlotSize);
    root->SetFieldNo(1);
    root->SetReadOnly(true);
    TFieldDesc* rootPtr = root.get();
    d.Fields().Add(std::move(root));
    d.InitObjectFields(obj.get(), rootPtr);
    // The fields are the root, ID, ARR and 100 element fields [0] to [99], in that order, so [2]
    // sits at index 5 with FieldNo 6.
    ASSERT_EQ(d.Fields().Count(), 1 + 1 + 1 + 100);
    TFieldDesc* idField = d.Fields()[1];
    TFieldDesc* arrField = d.Fields()[2];
    TFieldDesc* elem2 = d.Fields()[5];
    EXPECT_EQ(idField->Name(), u"ID");
    // A child's ActualName is the dotted path from the root, and ReadOnly is inherited from the
    // root.
    EXPECT_EQ(idField->ActualName(), u"OBJ.ID");
    EXPECT_TRUE(idField->ReadOnly());
    EXPECT_EQ(arrField->ActualName(), u"OBJ.ARR");
    EXPECT_EQ(elem2->Name(), u"[2]");
    EXPECT_EQ(elem2->ActualName(), u"OBJ.ARR[2]");
    EXPECT_EQ(elem2->FieldNo(), 6);
    EXPECT_EQ(d.Fields()[102]->Name(), u"[99]");
    TFieldDesc* rootOut;
    std::u16string path;
    // GetChildFieldInfo returns the root descriptor and the path below it, without the root's
    // name.
    d.GetChildFieldInfo(elem2, rootOut, path);
    EXPECT_EQ(rootOut, rootPtr);
    EXPECT_EQ(path, u"ARR[2]");

    TestData sparse;
    // With sparse arrays the array type yields only its own field and no element fields.
    sparse.FSparseArrays = true;
    sparse.InitObjectFields(arr.get(), nullptr);
    EXPECT_EQ(sparse.Fields().Count(), 1);

    // Values go through the root's object.
    d.FAutoInitFields = false;
    d.InitFields();
    RecBuf r(d);
    std::memset(r.p, 0, static_cast<std::size_t>(d.RecordSize()));  // objects are not complex in the generic source
    d.InitRecord(r.p);
    SharedRef<MapObject> value(new MapObject());
    void* handle = value->GetGCHandle();
    // The root slot holds the object's GC handle. Child reads and writes go through that object's
    // attribute methods using the path ARR[2].
    std::memcpy(r.bytes() + rootPtr->Offset(), &handle, sizeof handle);
    const std::int32_t v = 17;
    d.PutField(elem2, r.p, &v);
    EXPECT_EQ(value->values[u"ARR[2]"], 17);
    std::int32_t out = 0;
    bool blank = true;
    d.GetField(elem2, r.p, &out, false, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(out, 17);
    // ID was never set in the map, so it reads null.
    EXPECT_TRUE(d.GetNull(idField, r.p));
    d.SetNull(elem2, r.p, true);
    EXPECT_TRUE(d.GetNull(elem2, r.p));
}

// GetFieldAsVariant on a null field returns Null without calling GetDataAsVariant.
// GetMappedFieldAsVariant goes through that method and so returns 7.
TEST(FieldValues, VariantAccessHandlesNullAndMarksFields) {
    auto d = Make({{u"I", dtInt32}});
    RecBuf r(*d);
    d->InitRecord(r.p);
    rtl::Variant v(std::int32_t{99});
    d->GetFieldAsVariant(d->F(0), r.p, v);
    EXPECT_TRUE(v.isNull()) << "a null field reads as Null without converting";
    // PutFieldAsVariant writes through PutDataAsVariant and clears null; a Null Variant makes the
    // field null again.
    d->PutFieldAsVariant(d->F(0), r.p, rtl::Variant(std::int32_t{12}));
    EXPECT_FALSE(d->GetNull(d->F(0), r.p));
    std::int32_t stored;
    std::memcpy(&stored, r.bytes() + d->F(0)->Offset(), 4);
    EXPECT_EQ(stored, 12);
    d->GetMappedFieldAsVariant(d->F(0), r.p, v);
    EXPECT_EQ(v.toInt32(), 7) << "converted by the record source";
    d->PutFieldAsVariant(d->F(0), r.p, rtl::Variant());
    EXPECT_TRUE(d->GetNull(d->F(0), r.p));
    TDataType dt;
    int len;
    bool hasParent, fixed, blank, native;
    // GetMappedFieldBuf returns the field's slot in the record together with its type, blank from
    // the indicator, native true and no parent object.
    void* buf = d->GetMappedFieldBuf(r.p, d->F(0), dt, len, hasParent, fixed, blank, native);
    EXPECT_EQ(buf, r.bytes() + d->F(0)->Offset());
    EXPECT_EQ(dt, dtInt32);
    EXPECT_TRUE(blank);
    EXPECT_TRUE(native);
    EXPECT_FALSE(hasParent);
}

TEST(Routines, SetScaleAndLineEnds) {
    // SetScale rounds halves away from zero. It leaves a value unchanged with scale 0, and the
    // test also expects 1e16 to come back unchanged.
    EXPECT_DOUBLE_EQ(SetScale(2.125, 2), 2.13);
    EXPECT_DOUBLE_EQ(SetScale(-2.125, 2), -2.13);
    EXPECT_DOUBLE_EQ(SetScale(2.5, 0), 2.5);
    EXPECT_DOUBLE_EQ(SetScale(1e16, 2), 1e16);
    EXPECT_DOUBLE_EQ(SetScale(0, 3), 0);
    char out[8];
    // AddCRString expands each line feed to CR LF within the output limit and terminates the
    // result: a, line feed, b with limit 3 gives a CR LF and returns 3.
    EXPECT_EQ(AddCRString("a\nb", out, 3), 3);
    EXPECT_EQ(std::string(out, 4), std::string("a\r\n\0", 4));
    EXPECT_EQ(AddCRString("\xC3\xA9\xC3\xA9", out, 3), 2) << "a character that does not fit whole is left out";
    // RemoveCRString turns CR LF back into a single line feed; with arguments 7 and 4 it writes a,
    // line feed, b and returns 3.
    EXPECT_EQ(RemoveCRString("a\r\nb", out, 7, 4), 3);
    EXPECT_STREQ(out, "a\nb");
    char16_t w[8];
    // The UTF-16 forms count in code units: limit 5 fits a, CR, LF, b and returns 4, and the
    // removal returns 3.
    EXPECT_EQ(AddCRUnicode(u"a\nb", w, 5), 4);
    EXPECT_EQ(std::u16string(w), u"a\r\nb");
    EXPECT_EQ(RemoveCRUnicode(u"a\r\nb", w, 7, 4), 3);
    EXPECT_EQ(std::u16string(w), u"a\nb");
}

}  // namespace
