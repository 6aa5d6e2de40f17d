/*
 * Tests TBlob, the value object over a shared TVxBlobData. The tests cover null versus empty
 * values, text and byte views in 8-bit and Unicode mode, cached mode with its rollback copy,
 * cloning, Assign in chunks, streams and files, line-break conversion and the validity marker.
 * CountingBlob overrides the virtual Write to record its counts. InvalidatedBlob sets the Test
 * field TBlob checks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/blob.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"

namespace {

using namespace core;

SharedRef<TBlob> NewBlob(bool unicode = false) { return SharedRef<TBlob>(new TBlob(unicode)); }

// Returns the UTF-8 message of the rtl::Exception that f throws, or "no exception". Any other
// exception passes through.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return rtl::Utf16ToUtf8(e.message());
    }
    return "no exception";
}

TEST(Blob, NewBlobState) {
    auto b = NewBlob();
    EXPECT_TRUE(b->IsNull());
    EXPECT_EQ(b->GetSize(), 0);
    EXPECT_EQ(b->GetAsString(), u"");
    EXPECT_FALSE(b->CanRollback());
    EXPECT_FALSE(b->RollbackEnabled());
    // The default piece size is 65,514 bytes.
    EXPECT_EQ(b->PieceSize(), 65514);
    EXPECT_EQ(b->RefCount(), 1);
}

TEST(Blob, EmptyValuesAreNotNull) {
    auto a = NewBlob();
    a->SetAsAnsiString("");
    EXPECT_FALSE(a->IsNull());
    EXPECT_EQ(a->GetSize(), 0);
    auto b = NewBlob();
    b->SetAsBytes({});
    EXPECT_FALSE(b->IsNull());
    auto w = NewBlob(true);
    w->SetAsWideString(u"");
    EXPECT_FALSE(w->IsNull());
    EXPECT_TRUE(w->IsEmpty());
}

TEST(Blob, TextAndByteViews) {
    auto a = NewBlob();
    a->SetAsBytes({0x41, 0x42});
    EXPECT_EQ(a->GetAsWideString(), u"AB");
    a->SetAsWideString(u"h\u00e9");
    // An 8-bit blob stores wide text as UTF-8.
    EXPECT_EQ(a->GetAsBytes(), (rtl::TBytes{'h', 0xC3, 0xA9}));
    EXPECT_EQ(a->GetAsAnsiString(), "h\xC3\xA9");
    auto w = NewBlob(true);
    w->SetAsAnsiString("h\xC3\xA9");
    // A Unicode blob stores UTF-16: two units take 4 bytes.
    EXPECT_EQ(w->GetSize(), 4);
    EXPECT_EQ(w->GetAsWideString(), u"h\u00e9");
    EXPECT_EQ(w->GetAsAnsiString(), "h\xC3\xA9");
    EXPECT_EQ(w->GetSizeAnsi(), 3);
    EXPECT_EQ(a->GetSizeUni(), 4);
    // The end of the 3-byte UTF-8 view is storage byte 4.
    EXPECT_EQ(w->TranslatePositionToAnsi(3), 4);
    EXPECT_EQ(a->TranslatePositionToUni(2), 1);
    // Each size view is only for the other mode and fails an assertion otherwise.
    EXPECT_THROW(a->GetSizeAnsi(), rtl::EAssertionFailed);
    EXPECT_THROW(w->GetSizeUni(), rtl::EAssertionFailed);
}

TEST(Blob, IsUnicodeChangesOnlyWhenEmpty) {
    auto b = NewBlob();
    b->SetAsAnsiString("x");
    // The change is refused with content present and the mode is kept; after Clear it is allowed.
    EXPECT_EQ(Message([&] { b->SetIsUnicode(true); }), "Cannot change IsUnicode if Size > 0");
    EXPECT_FALSE(b->IsUnicode());
    b->Clear();
    b->SetIsUnicode(true);
    EXPECT_TRUE(b->IsUnicode());
}

TEST(Blob, CachedModeCancelAndCommit) {
    auto b = NewBlob();
    b->SetAsAnsiString("xyz");
    b->EnableRollback();
    // The first write in cached mode saves a copy of "xyz".
    b->Write(0, 3, "abc");
    ASSERT_TRUE(b->CanRollback());
    b->Write(1, 1, "Q");  // the copy is saved once
    // While UseRollback is on, reads show the saved copy.
    b->SetUseRollback(true);
    EXPECT_TRUE(b->GetUseRollback());
    EXPECT_EQ(b->GetAsAnsiString(), "xyz");
    b->SetUseRollback(false);
    EXPECT_EQ(b->GetAsAnsiString(), "aQc");
    // Cancel restores the copy and drops it, while cached mode itself stays on.
    b->Cancel();
    EXPECT_EQ(b->GetAsAnsiString(), "xyz");
    EXPECT_FALSE(b->CanRollback());
    EXPECT_TRUE(b->RollbackEnabled());

    b->Write(0, 3, "abc");
    // Commit drops the copy, so the later Cancel changes nothing.
    b->Commit();
    EXPECT_FALSE(b->CanRollback());
    EXPECT_EQ(b->GetAsAnsiString(), "abc");
    b->Cancel();
    EXPECT_EQ(b->GetAsAnsiString(), "abc");
}

TEST(Blob, CachedModeOnANullBlob) {
    auto b = NewBlob();
    b->EnableRollback();
    b->Clear();
    // Clear leaves no saved copy. The next write saves the null state, so Cancel brings null back.
    EXPECT_FALSE(b->CanRollback());
    b->Write(0, 2, "hi");
    EXPECT_TRUE(b->CanRollback());
    b->Cancel();
    EXPECT_TRUE(b->IsNull());
    b->SetSize(10);
    EXPECT_FALSE(b->CanRollback()) << "SetSize saves no copy";
    b->Cancel();
    EXPECT_EQ(b->GetSize(), 10);
}

TEST(Blob, RollbackNeedsCachedMode) {
    auto b = NewBlob();
    EXPECT_EQ(Message([&] { b->SaveToRollback(); }), "Blob must be in cached mode");
    // With no saved copy, the setting stays off.
    b->SetUseRollback(true);
    EXPECT_FALSE(b->GetUseRollback()) << "no copy to show";
}

TEST(Blob, CloneSharesStorage) {
    auto b = NewBlob(true);
    b->SetAsWideString(u"old");
    b->EnableRollback();
    b->SetAsWideString(u"new");
    // Clone(true) copies from the rollback copy, "old", and keeps the Unicode mode.
    SharedRef<TBlob> fromRollback(b->Clone(true));
    EXPECT_TRUE(fromRollback->IsUnicode());
    EXPECT_EQ(fromRollback->GetAsWideString(), u"old");
    EXPECT_FALSE(b->GetUseRollback()) << "the setting is put back";
    // This clone shares b's storage, so the storage count becomes 2.
    SharedRef<TBlob> shared(b->Clone(false, true));
    shared->Write(0, 2, u"N");
    EXPECT_EQ(b->GetAsWideString(), u"New") << "a change through either is seen by both";
    EXPECT_EQ(b->GetData()->RefCount(), 2);
    // Clone(false, false) gives a null blob without content.
    SharedRef<TBlob> empty(b->Clone(false, false));
    EXPECT_TRUE(empty->IsNull());
}

class CountingBlob : public TBlob {
public:
    using TBlob::TBlob;
    // Records the count of every write before passing it on.
    void Write(std::int32_t position, std::int32_t count, const void* source) override {
        writes.push_back(count);
        TBlob::Write(position, count, source);
    }
    std::vector<std::int32_t> writes;
};

TEST(Blob, AssignCopiesInChunksOf64K) {
    auto source = NewBlob(true);
    std::u16string text(75000, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(0x100 + i % 500);
    source->SetAsWideString(text);
    SharedRef<CountingBlob> target(new CountingBlob(false));
    target->Assign(source.get());
    EXPECT_TRUE(target->IsUnicode());
    // 75,000 units are 150,000 bytes. 65,536 × 2 = 131,072 leaves 18,928. The target also takes
    // the source's Unicode mode.
    EXPECT_EQ(target->writes, (std::vector<std::int32_t>{65536, 65536, 18928}));
    EXPECT_EQ(target->GetAsWideString(), text);
}

TEST(Blob, StreamsAndFiles) {
    auto b = NewBlob();
    rtl::TMemoryStream empty;
    // Loading an empty stream leaves the blob null.
    b->LoadFromStream(empty);
    EXPECT_TRUE(b->IsNull());
    rtl::TMemoryStream out;
    out.Write("junk", 4);
    b->SaveToStream(out);
    // After saving the null blob, the stream that held four bytes has size 0.
    EXPECT_EQ(out.GetSize(), 0);

    std::string big(150000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    rtl::TMemoryStream in;
    in.Write(big.data(), static_cast<std::int32_t>(big.size()));
    b->LoadFromStream(in);
    EXPECT_EQ(b->GetAsAnsiString(), big);
    // 150,000 bytes in pieces of 65,514 take three pieces.
    EXPECT_EQ(b->GetData()->PieceCount(), 3) << "whole pieces from chunks of the piece size";
    b->SaveToStream(out);
    EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), big);

    char path[] = "/tmp/kes_blob_XXXXXX";
    // mkstemp creates a unique file; it is closed so SaveToFile can open it by path.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    b->SaveToFile(path);
    auto c = NewBlob();
    c->LoadFromFile(path);
    EXPECT_EQ(c->GetAsAnsiString(), big);
    std::remove(path);
    c->SetAsAnsiString("keep");
    // A missing file throws EStreamError.
    EXPECT_THROW(c->LoadFromFile(std::string(path) + ".missing"), rtl::EStreamError);
    EXPECT_EQ(c->GetAsAnsiString(), "keep") << "the blob is unchanged when the file cannot be opened";
}

TEST(Blob, AddAndRemoveCR) {
    auto a = NewBlob();
    a->SetAsAnsiString("a\nb");
    a->AddCR();
    EXPECT_EQ(a->GetAsAnsiString(), "a\r\nb");
    a->RemoveCR();
    EXPECT_EQ(a->GetAsAnsiString(), "a\nb");
    auto w = NewBlob(true);
    w->SetAsWideString(u"a\nb");
    w->EnableRollback();
    // AddCR in cached mode saves a copy before converting.
    w->AddCR();
    EXPECT_EQ(w->GetAsWideString(), u"a\r\nb");
    w->Cancel();
    EXPECT_EQ(w->GetAsWideString(), u"a\nb") << "AddCR applies the rollback rule";
}

class InvalidatedBlob : public TBlob {
public:
    InvalidatedBlob() : TBlob(false) {}
    // With Test at 0 the blob counts as invalid, and Write and Read fail with "Invalid BLOB".
    void Invalidate() { Test = 0; }
    void Revive() { Test = 0xDD; }
};

TEST(Blob, InvalidMarkerIsChecked) {
    SharedRef<InvalidatedBlob> b(new InvalidatedBlob());
    b->Invalidate();
    EXPECT_EQ(Message([&] { b->Write(0, 1, "x"); }), "Invalid BLOB");
    char c;
    EXPECT_EQ(Message([&] { b->Read(0, 1, &c); }), "Invalid BLOB");
    // The marker is set back before the blob is released at the end of the test.
    b->Revive();
}

TEST(VariantObject, HoldsAValue) {
    SharedRef<TVariantObject> v(new TVariantObject());
    // A new TVariantObject holds an empty value until one is assigned.
    EXPECT_TRUE(v->Value.isEmpty());
    v->Value = rtl::Variant(std::int32_t{42});
    EXPECT_EQ(v->Value.toInt32(), 42);
}

}  // namespace
