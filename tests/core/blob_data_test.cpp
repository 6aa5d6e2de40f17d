/*
 * Tests TVxBlobData, the list of pieces that holds a blob's bytes. The tests cover writing,
 * reading, truncation, resizing, compaction, handing pieces to another storage, piece allocation
 * and reuse, line-break conversion of 8-bit and UTF-16 text, and translating positions between
 * UTF-8 and UTF-16 views. Storage wraps a fresh shared storage. Its helpers let a test build
 * pieces directly and inspect their Used and Size values. ExpectOwned checks each piece's owner
 * and back link after operations that move pieces.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/blob_data.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

using namespace core;

struct Storage {
    SharedRef<TVxBlobData> data{new TVxBlobData()};
    TVxBlobData* operator->() const { return data.get(); }

    void Put(const std::string& bytes, std::int32_t position = 0) {
        data->Write(position, static_cast<std::int32_t>(bytes.size()), bytes.data());
    }
    // Appends each part as a piece of its own.
    void Pieces(std::initializer_list<std::string> parts) {
        for (const auto& p : parts) {
            PPieceHeader piece;
            // AllocPiece rejects size 0, so an empty part gets a 4-byte piece with Used 0.
            TVxBlobData::AllocPiece(piece, std::max<std::int32_t>(static_cast<std::int32_t>(p.size()), 4));
            std::memcpy(PieceData(piece), p.data(), p.size());
            piece->Used = static_cast<std::int32_t>(p.size());
            data->AppendPiece(piece);
        }
        // Pieces placed directly are not a write, so the storage is marked as holding a value
        // here.
        data->SetNullFlag(false);
    }
    std::string All() const {
        std::string s(static_cast<std::size_t>(data->GetSize()), '\0');
        // A count of 0 reads from the position to the end.
        data->Read(0, 0, s.data());
        return s;
    }
    std::vector<std::int32_t> Used() const {
        std::vector<std::int32_t> v;
        for (PPieceHeader p = data->FirstPiece(); p; p = p->Next) v.push_back(p->Used);
        return v;
    }
    std::vector<std::int32_t> Sizes() const {
        std::vector<std::int32_t> v;
        for (PPieceHeader p = data->FirstPiece(); p; p = p->Next) v.push_back(p->Size);
        return v;
    }
    void ExpectOwned() const {
        PPieceHeader prev = nullptr;
        for (PPieceHeader p = data->FirstPiece(); p; p = p->Next) {
            // Every piece must name this storage as owner and point back to the piece before it.
            EXPECT_EQ(p->Blob, data->Identity());
            EXPECT_EQ(p->Prev, prev);
            prev = p;
        }
    }
};

// The UTF-16 code units are taken as raw bytes in host byte order.
std::string Wide(std::u16string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

TEST(BlobData, NewStorageAndEmptyWrite) {
    Storage s;
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_TRUE(s->IsNull());
    EXPECT_TRUE(s->IsEmpty());
    // A zero-byte write ends the null state without creating a piece.
    s->Write(0, 0, nullptr);
    EXPECT_FALSE(s->IsNull());
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_EQ(s->FirstPiece(), nullptr);
    s.Put("abc");
    s->Clear();
    EXPECT_TRUE(s->IsNull());
    EXPECT_EQ(s->FirstPiece(), nullptr);
}

TEST(BlobData, WriteBeyondTheEndAppends) {
    Storage s;
    s.Put("0123456789");
    // A position past the end appends at the end without a gap: "AB" lands at 10, not 100.
    s.Put("AB", 100);
    EXPECT_EQ(s.All(), "0123456789AB");
    // Inside the data a write overwrites in place.
    s.Put("xy", 3);
    EXPECT_EQ(s.All(), "012xy56789AB");
}

TEST(BlobData, LargeWriteFillsPiecesOfTheDefaultSize) {
    Storage s;
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    s.Put(big);
    // 200,000 = 3 × 65,514 + 3,458.
    EXPECT_EQ(s.Used(), (std::vector<std::int32_t>{65514, 65514, 65514, 3458}));
    EXPECT_EQ(s.All(), big);
    s.ExpectOwned();
    // Reads across the 65,514-byte boundary.
    char buf[10];
    EXPECT_EQ(s->Read(65510, 10, buf), 10);
    EXPECT_EQ(std::string(buf, 10), big.substr(65510, 10));
    // Appending fills the spare room of the last piece first.
    s.Put(std::string(10, 'z'), 200000);
    EXPECT_EQ(s.Used().back(), 3468);
    EXPECT_EQ(s->PieceCount(), 4);
}

TEST(BlobData, TruncateKeepsPiecesForLaterWrites) {
    Storage s;
    s->SetPieceSize(10);
    s.Put("abcdefghijKLMNOPQRST");
    EXPECT_EQ(s.Used(), (std::vector<std::int32_t>{10, 10}));
    s->Truncate(5);
    // Truncation lowers Used but keeps the pieces: 10,10 becomes 5,0.
    EXPECT_EQ(s.Used(), (std::vector<std::int32_t>{5, 0}));
    EXPECT_EQ(s->GetSize(), 5);
    s.Put("0123456789", 5);
    // The write fills the five spare bytes of the first piece, then the empty second piece.
    EXPECT_EQ(s.Used(), (std::vector<std::int32_t>{10, 5}));
    EXPECT_EQ(s.All(), "abcde0123456789");
    s->Truncate(0);
    EXPECT_EQ(s->FirstPiece(), nullptr);
    EXPECT_FALSE(s->NullFlag()) << "truncation is not clearing";
}

TEST(BlobData, OverwriteDoesNotInsertBeforeFollowingData) {
    Storage s;
    s->SetPieceSize(10);
    s.Put("abcdefghij");
    s->Truncate(5);
    s->SetSize(8);  // a zero-filled piece after a piece with spare room
    EXPECT_EQ(s.Used(), (std::vector<std::int32_t>{5, 3}));
    // "XY" overwrites the two zeros at 5 and 6 of the second piece rather than going into the
    // first piece's spare room, so the size stays 8.
    s.Put("XY", 5);
    EXPECT_EQ(s->GetSize(), 8);
    EXPECT_EQ(s.All(), std::string("abcdeXY\0", 8));
    // "1234" at 6 overwrites bytes 6 and 7 and appends two more, giving size 10.
    s.Put("1234", 6);
    EXPECT_EQ(s.All(), "abcdeX1234");
}

TEST(BlobData, ReadCases) {
    Storage s;
    s.Put("0123456789");
    char buf[16] = {};
    // A count of 0 reads to the end: 10 − 3 = 7 bytes.
    EXPECT_EQ(s->Read(3, 0, buf), 7);
    EXPECT_EQ(std::string(buf, 7), "3456789");
    // Positions at or past the end give 0, and a count running past the end is clipped: 8 + 5
    // gives 2.
    EXPECT_EQ(s->Read(11, 0, buf), 0);
    EXPECT_EQ(s->Read(10, 5, buf), 0);
    EXPECT_EQ(s->Read(8, 5, buf), 2);
    Storage empty;
    EXPECT_EQ(empty->Read(0, 5, buf), 0);
}

TEST(BlobData, SetSizeGrowsWithZerosAndShrinksByTruncation) {
    Storage s;
    s.Put("ab");
    s->SetSize(5);
    EXPECT_EQ(s.All(), std::string("ab\0\0\0", 5));
    // Growth adds a new piece of 3 zero bytes instead of using the spare room of the first piece.
    EXPECT_EQ(s.Used(), (std::vector<std::int32_t>{2, 3}));
    s->SetSize(1);
    EXPECT_EQ(s.All(), "a");
}

TEST(BlobData, CompressAndDefrag) {
    Storage s;
    s.Pieces({"ab", "", "cdef", "g"});
    // Every part got at least 4 bytes, the empty one included.
    EXPECT_EQ(s.Sizes(), (std::vector<std::int32_t>{4, 4, 4, 4}));
    s->Compress();
    // Compress shrinks each piece to its Used and drops the empty one: 2,0,4,1 becomes 2,4,1.
    EXPECT_EQ(s.Sizes(), (std::vector<std::int32_t>{2, 4, 1}));
    s.ExpectOwned();
    s->Defrag(3);
    EXPECT_EQ(s.All(), "abcdefg");
    // "ab" is short: repacked into pieces of 3.
    EXPECT_EQ(s.Used(), (std::vector<std::int32_t>{3, 3, 1}));
    s.ExpectOwned();
    s->Defrag();
    // At the default piece size all 7 bytes fit in one piece.
    EXPECT_EQ(s.Used(), (std::vector<std::int32_t>{7}));
    Storage t;
    t.Pieces({"abcd", "efgh", "i", "", "jk"});
    t->Defrag(4);  // the leading full pieces stay
    // 4,4,1,0,2 keeps 4,4, and "i" plus "jk" become one piece of 3.
    EXPECT_EQ(t.Used(), (std::vector<std::int32_t>{4, 4, 3}));
    EXPECT_EQ(t.All(), "abcdefghijk");
}

TEST(BlobData, CopyToHandsThePiecesOver) {
    Storage s, d;
    s->SetPieceSize(4);
    s.Put("0123456789");
    d.Put("old");
    PPieceHeader originalFirst = s->FirstPiece();
    // d takes s's original pieces, and its own "old" goes. s keeps its content in a single piece
    // of 10.
    s->CopyTo(d.data.get());
    EXPECT_EQ(d->FirstPiece(), originalFirst);
    d.ExpectOwned();
    s.ExpectOwned();
    EXPECT_EQ(d.All(), "0123456789");
    EXPECT_EQ(s.All(), "0123456789");
    EXPECT_EQ(s.Used(), (std::vector<std::int32_t>{10}));
    EXPECT_FALSE(d->IsNull());
    Storage nul, d2;
    d2.Put("x");
    // Copying a null storage makes the destination null.
    nul->CopyTo(d2.data.get());
    EXPECT_TRUE(d2->IsNull());
}

TEST(BlobData, PiecePrimitives) {
    Storage s;
    EXPECT_THROW({
        PPieceHeader p;
        TVxBlobData::AllocPiece(p, 0);
    }, rtl::EAssertionFailed);
    s.Pieces({"abc", "def"});
    PPieceHeader second = s->FirstPiece()->Next;
    // Growing a piece keeps its place in the list.
    s->ReallocPiece(second, 100);
    EXPECT_EQ(s->FirstPiece()->Next, second);
    EXPECT_EQ(second->Size, 100);
    EXPECT_EQ(s.All(), "abcdef");
    PPieceHeader first = s->FirstPiece();
    // Shrinking below Used drops the bytes past the new size: "abc" becomes "ab".
    s->ReallocPiece(first, 2);
    EXPECT_EQ(s->FirstPiece(), first);
    EXPECT_EQ(second->Prev, first);
    EXPECT_EQ(s.All(), "abdef");
    Storage other;
    // Deleting through a storage that does not own the piece fails an assertion.
    EXPECT_THROW(other->DeletePiece(first), rtl::EAssertionFailed);
    s->DeletePiece(first);
    // DeletePiece unlinks the piece and clears its owner without freeing it.
    EXPECT_EQ(first->Blob, 0u);
    EXPECT_EQ(s->FirstPiece(), second);
    s->FreePiece(first);  // not linked: just freed
    s->FreePiece(second);
    EXPECT_EQ(s->FirstPiece(), nullptr);
}

// Minor page faults of the calling thread so far.
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

TEST(BlobData, AValueReadAfterAnotherFindsItsMemoryInPlace) {
    // A blob per row: the pieces of the next value take the memory the last one used, not memory the system
    // has to fault in again, even when the allocator gives its free memory back in between.
    Storage s;
    PPieceHeader first = nullptr;
    TVxBlobData::AllocPiece(first, kDefaultPieceSize);
    std::memset(PieceData(first), 1, kDefaultPieceSize);
    s->FreePiece(first);
    // glibc is asked to give its free memory back to the system before counting.
    malloc_trim(0);
    const long before = MinorFaults();
    PPieceHeader next = nullptr;
    // 60,000 bytes fit in the memory of the 65,514-byte piece just freed.
    TVxBlobData::AllocPiece(next, 60000);
    std::memset(PieceData(next), 2, 60000);
    // Fresh memory would fault in all fifteen pages; a sanitizer's own bookkeeping may fault one or two.
    EXPECT_LE(MinorFaults() - before, 2);
    // A fresh piece has the asked size, no used bytes and no owner.
    EXPECT_EQ(next->Size, 60000);
    EXPECT_EQ(next->Used, 0);
    EXPECT_EQ(next->Blob, 0u);
    s->FreePiece(next);
}

TEST(BlobData, TheNextValueTakesTheMemoryTheLastValueLeft) {
    // A fetch block frees its values' pieces in row order. The first values of the next block take the memory
    // freed last, which the reads of the last rows have just been through and is still in the cache, not the
    // memory of the block's first row, read longest ago.
    Storage s;
    std::vector<PPieceHeader> held(64);  // every piece kept from earlier values taken first
    for (PPieceHeader& p : held) TVxBlobData::AllocPiece(p, 16 * 1024);
    PPieceHeader older = nullptr, newer = nullptr;
    TVxBlobData::AllocPiece(older, 32768);
    TVxBlobData::AllocPiece(newer, 32768);
    s->FreePiece(older);
    s->FreePiece(newer);
    PPieceHeader first = nullptr, second = nullptr;
    TVxBlobData::AllocPiece(first, 32768);
    TVxBlobData::AllocPiece(second, 32768);
    // The piece freed last is handed out first, then the one freed before it.
    EXPECT_EQ(first, newer);
    EXPECT_EQ(second, older);
    s->FreePiece(first);
    s->FreePiece(second);
    for (PPieceHeader p : held) s->FreePiece(p);
}

// Input pieces, with the expected text after AddCRString and after RemoveCRString.
struct CrCase {
    std::vector<std::string> pieces;
    std::string add, remove;
};

TEST(BlobData, LineBreaksOf8BitText) {
    // A LF gets a CR before it unless one is already there, even when the CR lies in an earlier
    // piece or across an empty one. A CR not followed by LF stays; at the very end adding gives it
    // a LF. Removing drops a CR only before LF.
    const CrCase cases[] = {
        {{"a\nb\r\nc"}, "a\r\nb\r\nc", "a\nb\nc"},
        {{"x\r", "\ny"}, "x\r\ny", "x\ny"},
        {{"x\n", "y"}, "x\r\ny", "x\ny"},
        {{"a\rb"}, "a\rb", "a\rb"},
        {{"end\r"}, "end\r\n", "end\r"},
        {{"x\r", "", "\n"}, "x\r\n", "x\n"},
        {{"\n\n"}, "\r\n\r\n", "\n\n"},
    };
    for (const auto& c : cases) {
        Storage add, remove;
        std::vector<std::string> parts = c.pieces;
        for (const auto& p : parts) {
            // An empty part becomes a piece with no used bytes between its neighbours in both
            // storages.
            if (p.empty()) {
                PPieceHeader piece;
                TVxBlobData::AllocPiece(piece, 4);
                add->AppendPiece(piece);
                TVxBlobData::AllocPiece(piece, 4);
                remove->AppendPiece(piece);
            } else {
                add.Pieces({p});
                remove.Pieces({p});
            }
        }
        add->AddCRString();
        remove->RemoveCRString();
        EXPECT_EQ(add.All(), c.add);
        EXPECT_EQ(remove.All(), c.remove);
        add.ExpectOwned();
    }
}

TEST(BlobData, LineBreaksOfUtf16Text) {
    Storage s;
    // The unit 10 is split between two pieces; a final 13 stays.
    const std::string bytes = Wide(u"a\nb\r\nc\r");
    // The first part holds 'a' and one byte of the LF unit.
    s.Pieces({bytes.substr(0, 3), bytes.substr(3)});
    s->AddCRUnicode();
    EXPECT_EQ(s.All(), Wide(u"a\r\nb\r\nc\r"));
    s->RemoveCRUnicode();
    // Only a CR before LF is removed; the final CR stays.
    EXPECT_EQ(s.All(), Wide(u"a\nb\nc\r"));
}

TEST(BlobData, LineBreakConversionKeepsCharactersInOnePiece) {
    Storage s;
    s->SetPieceSize(4);
    const std::string text = "\xC3\xA9\n\xE2\x82\xAC\xF0\x9F\x98\x80z";  // é LF € 😀 z
    // The parts split é, € and 😀 in the middle of their bytes.
    s.Pieces({text.substr(0, 1), text.substr(1, 3), text.substr(4, 4), text.substr(8)});
    s->AddCRString();
    EXPECT_EQ(s.All(), "\xC3\xA9\r\n\xE2\x82\xAC\xF0\x9F\x98\x80z");
    for (PPieceHeader p = s->FirstPiece(); p; p = p->Next) {
        ASSERT_GT(p->Used, 0);
        // A byte of the form 10xxxxxx continues a character, so a piece starting with one begins
        // inside it.
        EXPECT_NE(PieceData(p)[0] & 0xC0, 0x80) << "a piece starts inside a character";
    }
    Storage w;
    w->SetPieceSize(4);
    const std::string wide = Wide(u"\U0001F600\n");
    w.Pieces({wide.substr(0, 3), wide.substr(3)});
    w->AddCRUnicode();
    EXPECT_EQ(w.All(), Wide(u"\U0001F600\r\n"));
    // The 4-byte piece holds exactly the two surrogates.
    EXPECT_EQ(w.Used().front(), 4) << "the surrogate pair stays together";
}

TEST(BlobData, AnsiViewOfUtf16Content) {
    Storage s;
    const std::string bytes = Wide(u"a\u00e9\u20ac\U0001F600b");  // 1 + 2 + 3 + 4 + 1 UTF-8 bytes
    // Pieces split the surrogate pair and a unit.
    s.Pieces({bytes.substr(0, 3), bytes.substr(3, 4), bytes.substr(7, 2), bytes.substr(9)});
    // 1 + 2 + 3 + 4 + 1 = 11 UTF-8 bytes.
    EXPECT_EQ(s->GetSizeAnsi(), 11);
    struct Case {
        int ansi, storage;
    } valid[] = {{0, 0}, {1, 2}, {3, 4}, {6, 6}, {10, 10}, {11, 12}};
    for (const auto& c : valid) EXPECT_EQ(s->TranslatePositionToAnsi(c.ansi), c.storage) << c.ansi;
    // Positions inside a multi-byte character, past the end, or negative all throw the same
    // message.
    for (int bad : {2, 4, 5, 7, 8, 9, 12, -1}) {
        try {
            s->TranslatePositionToAnsi(bad);
            FAIL() << bad;
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.message(), u"Invalid BLOB position");
        }
    }
    bool exact;
    // 8 lies inside 😀 (6 to 10), so it floors to 6 and is not exact. 50 gives the end, 12, also
    // not exact.
    EXPECT_EQ(s->FloorPositionToAnsi(8, exact), 6);
    EXPECT_FALSE(exact);
    EXPECT_EQ(s->FloorPositionToAnsi(50, exact), 12);
    EXPECT_FALSE(exact);
}

TEST(BlobData, Utf16ViewOf8BitContent) {
    Storage s;
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b";  // 2 + 2 + 2 + 4 + 2 UTF-16 bytes
    s.Pieces({text.substr(0, 2), text.substr(2, 3), text.substr(5, 3), text.substr(8)});
    EXPECT_EQ(s->GetSizeUni(), 12);
    struct Case {
        int uni, storage;
    } valid[] = {{0, 0}, {2, 1}, {4, 3}, {6, 6}, {10, 10}, {12, 11}};
    for (const auto& c : valid) EXPECT_EQ(s->TranslatePositionToUni(c.uni), c.storage) << c.uni;
    // 1 and 3 fall inside a code unit, 8 between the surrogates, and 13 past the end.
    for (int bad : {1, 3, 8, 13}) EXPECT_THROW(s->TranslatePositionToUni(bad), rtl::Exception) << bad;
    // An invalid byte counts as one replacement character.
    Storage inv;
    inv.Pieces({"\xC3", "x"});
    // The lone 0xC3 and "x" give two UTF-16 units, 4 bytes, as rtl::Utf8ToUtf16 does.
    EXPECT_EQ(inv->GetSizeUni(), 4);
    EXPECT_EQ(rtl::Utf8ToUtf16("\xC3x").size() * 2, 4u);
}

}  // namespace
