/*
 * Reads facts about the connected database through isc_database_info, asking for one item per call
 * and decoding the reply at fixed offsets. Request checks the connection, brackets the call with
 * Busy and Release on the GDS, hands the status to the connection's Check and returns a
 * zero-filled buffer. Byte, Int16, Int32 and Text read little-endian values and give zero or an
 * empty text past the buffer's end, so a short reply is never read out of bounds. The list getters
 * refill their lists on every call.
 */
#include "interbase/database_info.h"

#include <cstring>

#include "core/ax_consts.h"
#include "interbase/client_error.h"
#include "interbase/gds_connection.h"
#include "interbase/text_marshal.h"
#include "rtl/text.h"

namespace ib {

namespace {

constexpr std::size_t kReplySize = 1024;
constexpr std::size_t kLargeReplySize = 20480;
constexpr std::uint8_t kInfoDbId = 4;
constexpr std::uint8_t kInfoImplementation = 11;
constexpr std::uint8_t kInfoBaseLevel = 13;
constexpr std::uint8_t kInfoOdsVersion = 32;
constexpr std::uint8_t kInfoUserNames = 53;
constexpr std::uint8_t kInfoSQLDialect = 62;
constexpr std::uint8_t kInfoReadOnly = 63;
constexpr std::uint8_t kInfoActiveTransactions = 109;

// Past the end this gives 0, and unfilled bytes of the zero-filled buffer also read 0, which ends
// the entry loops below.
std::uint8_t Byte(const std::vector<char>& r, std::size_t at) {
    return at < r.size() ? static_cast<std::uint8_t>(r[at]) : 0;
}

std::int16_t Int16(const std::vector<char>& r, std::size_t at) {
    return static_cast<std::int16_t>(Byte(r, at) | (Byte(r, at + 1) << 8));
}

std::int32_t Int32(const std::vector<char>& r, std::size_t at) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Byte(r, at)) |
                                     (static_cast<std::uint32_t>(Byte(r, at + 1)) << 8) |
                                     (static_cast<std::uint32_t>(Byte(r, at + 2)) << 16) |
                                     (static_cast<std::uint32_t>(Byte(r, at + 3)) << 24));
}

// A counted text of the reply, cut at the buffer's end and at its first zero byte.
std::u16string Text(const std::vector<char>& r, std::size_t at, std::size_t length) {
    if (at >= r.size()) return {};
    if (length > r.size() - at) length = r.size() - at;
    const char* p = r.data() + at;
    const void* zero = std::memchr(p, 0, length);
    if (zero) length = static_cast<std::size_t>(static_cast<const char*>(zero) - p);
    return PtrToStringGDS(p, static_cast<int>(length), false);
}

}  // namespace

void TGDSDatabaseInfo::CheckConnection() const {
    if (!FGDSConnection) RaiseError(core::SConnectionNotDefined);
    if (!FGDSConnection->GDS()) RaiseError(core::SConnectionNotConnected);
}

std::vector<char> TGDSDatabaseInfo::Request(std::uint8_t item, std::size_t replySize) {
    CheckConnection();
    std::vector<char> reply(replySize, 0);
    const char request = static_cast<char>(item);
    TGDS& gds = *FGDSConnection->GDS();
    // Release comes before Check, so the GDS is released whatever Check does with the status; both
    // reply sizes fit the short the call takes.
    gds.Busy();
    const ISC_STATUS status =
        gds.isc_database_info(FGDSConnection->StatusVector(), FGDSConnection->DatabaseHandleCell(), 1, &request,
                              static_cast<short>(replySize), reply.data());
    gds.Release();
    FGDSConnection->Check(status);
    return reply;
}

std::u16string TGDSDatabaseInfo::GetDBFileName() {
    const auto r = Request(kInfoDbId, kReplySize);
    return Text(r, 5, Byte(r, 4));
}

std::u16string TGDSDatabaseInfo::GetDBSiteName() {
    const auto r = Request(kInfoDbId, kReplySize);
    const std::size_t first = Byte(r, 4);
    // The site name is the second counted text after the file name: with a 10-byte file name its
    // length byte is at 15 and its text starts at 16.
    return Text(r, 6 + first, Byte(r, 5 + first));
}

bool TGDSDatabaseInfo::GetIsRemoteConnect() {
    const auto r = Request(kInfoDbId, kReplySize);
    return Byte(r, 3) == 4;
}

// The implementation reply holds a count byte before its (number, class) pairs.
int TGDSDatabaseInfo::GetDBImplementationNo() {
    const auto r = Request(kInfoImplementation, kReplySize);
    return Byte(r, 4);
}

int TGDSDatabaseInfo::GetDBImplementationClass() {
    const auto r = Request(kInfoImplementation, kReplySize);
    return Byte(r, 5);
}

std::u16string TGDSDatabaseInfo::DecodeVersion(std::uint8_t item, const std::vector<char>& reply) {
    // A reply that does not start with the item asked for gives an empty version instead of having
    // its bytes read.
    if (Byte(reply, 0) != item) return {};
    return Text(reply, 5, Byte(reply, 4));
}

std::u16string TGDSDatabaseInfo::GetVersion(std::uint8_t item) { return DecodeVersion(item, Request(item, kReplySize)); }

std::u16string TGDSDatabaseInfo::GetStringDatabaseInfo(std::uint8_t item) {
    const auto r = Request(item, kReplySize);
    return Text(r, 4, Byte(r, 3));
}

std::int32_t TGDSDatabaseInfo::DecodeInt(std::uint8_t item, const std::vector<char>& r) {
    // A server that does not know the dialect item serves dialect 1 databases.
    if (item == kInfoSQLDialect && Byte(r, 0) != kInfoSQLDialect) return 1;
    if (Byte(r, 0) != item) return 0;
    if (item == kInfoBaseLevel) return Byte(r, 4);
    // The 2-byte length at offset 1 picks the width of the value at offset 3: the reply {item, 4,
    // 0, 0x10, 0x27, 0, 0} gives 10000.
    switch (Int16(r, 1)) {
        case 0: return 0;
        case 1: return Byte(r, 3);
        case 2: return Int16(r, 3);
        case 4: return Int32(r, 3);
        case 8: return Int32(r, 3);  // the low 32 bits
        default: RaiseError(u"Unsupported length");
    }
}

std::int32_t TGDSDatabaseInfo::GetIntDatabaseInfo(std::uint8_t item) { return DecodeInt(item, Request(item, kReplySize)); }

bool TGDSDatabaseInfo::GetBooleanDatabaseInfo(std::uint8_t item) {
    // Structures before version 10 have no read-only flag.
    if (item == kInfoReadOnly && GetIntDatabaseInfo(kInfoOdsVersion) < 10) return false;
    // Only the low byte decides, so a value of 256 reads as false; the read-only item costs a
    // request for the structure version first.
    return (GetIntDatabaseInfo(item) & 0xFF) != 0;
}

const TGDSDatabaseInfo::TStrings& TGDSDatabaseInfo::GetUserNames() {
    const auto r = Request(kInfoUserNames, kLargeReplySize);
    FUserNames.clear();
    std::size_t at = 0;
    // Each name is its own entry: item byte, two bytes, a length byte at +3 and the name at +4, so
    // a 6-letter name moves the next entry 10 bytes on; the loop stops at the first byte that is
    // not the item.
    while (at + 4 <= r.size() && Byte(r, at) == kInfoUserNames) {
        const std::size_t length = Byte(r, at + 3);
        FUserNames.push_back(Text(r, at + 4, length));
        at += 4 + length;
    }
    return FUserNames;
}

const TGDSDatabaseInfo::TStrings& TGDSDatabaseInfo::GetActiveTransactions() {
    const auto r = Request(kInfoActiveTransactions, kLargeReplySize);
    FActiveTransactions.clear();
    std::size_t at = 0;
    // Each entry is 7 bytes, with a 32-bit number at +3 kept as decimal text.
    while (at + 7 <= r.size() && Byte(r, at) == kInfoActiveTransactions) {
        FActiveTransactions.push_back(rtl::IntToStr(Int32(r, at + 3)));
        at += 7;
    }
    return FActiveTransactions;
}

const TGDSDatabaseInfo::TStrings& TGDSDatabaseInfo::GetOperationCounts(std::uint8_t item, TStrings& list) {
    const auto r = Request(item, kLargeReplySize);
    list.clear();
    const int length = Int16(r, 1);
    // One length covers every 6-byte pair of a 16-bit and a 32-bit value, written "a=b": a length
    // of 12 gives pairs at 3 and 9, and a negative length gives none.
    const int n = length > 0 ? length / 6 : 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t at = 3 + 6 * static_cast<std::size_t>(i);
        if (at + 6 > r.size()) break;
        list.push_back(rtl::IntToStr(Int16(r, at)) + u"=" + rtl::IntToStr(Int32(r, at + 2)));
    }
    return list;
}

}  // namespace ib
