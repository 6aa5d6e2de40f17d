/*
 * Turns an isolation level, a read-only flag and free-form "name=value" lines into a transaction
 * parameter buffer. SplitTPBText cuts raw text into such lines, and TPBItemCode maps each name to
 * its item code. BuildTPB validates every line first, then writes the version byte, the items the
 * level implies, read or write, the lines' items with duplicates dropped, and finally any lock
 * time-out.
 */
#include "interbase/tpb_builder.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

#include "core/ax_consts.h"
#include "interbase/client_error.h"
#include "interbase/client_messages.h"
#include "interbase/text_marshal.h"
#include "rtl/exceptions.h"

namespace ib {

namespace {

// A name's position plus one is its item code, so the order must match the constants below. For
// example, "verb_time" is 12.
constexpr std::array<std::u16string_view, 22> kTPBNames = {
    u"consistency", u"concurrency",      u"shared",         u"protected",    u"exclusive",  u"wait",
    u"nowait",      u"read",             u"write",          u"lock_read",    u"lock_write", u"verb_time",
    u"commit_time", u"ignore_limbo",     u"read_committed", u"autocommit",   u"rec_version", u"no_rec_version",
    u"restart_requests", u"no_auto_undo", u"no_savepoint",  u"lock_timeout"};

constexpr std::uint8_t kVersion3 = 3;
constexpr std::uint8_t kConsistency = 1;
constexpr std::uint8_t kConcurrency = 2;
constexpr std::uint8_t kWait = 6;
constexpr std::uint8_t kNoWait = 7;
constexpr std::uint8_t kRead = 8;
constexpr std::uint8_t kWrite = 9;
constexpr std::uint8_t kLockRead = 10;
constexpr std::uint8_t kLockWrite = 11;
constexpr std::uint8_t kReadCommittedItem = 15;
constexpr std::uint8_t kRecVersion = 17;
// These two are positions in kTPBNames, while kLockTimeoutItem is the byte actually written for a
// time-out.
constexpr int kNoSavepointName = 21;
constexpr int kLockTimeoutName = 22;
constexpr std::uint8_t kLockTimeoutItem = 21;  // the client's code for a lock time-out

}  // namespace

// The match is exact and case-sensitive, so callers lowercase first. An unknown name gives 0.
int TPBItemCode(std::u16string_view name) {
    for (std::size_t k = 0; k < kTPBNames.size(); ++k)
        if (kTPBNames[k] == name) return static_cast<int>(k) + 1;
    return 0;
}

rtl::TBytes BuildTPB(int isolationLevel, bool readOnly, const std::vector<std::u16string>& lines,
                     bool firebirdClient) {
    // kReadUnCommitted lies inside the accepted range but is still refused.
    if (isolationLevel < kReadCommitted || isolationLevel > kCustom || isolationLevel == kReadUnCommitted)
        throw rtl::Exception(std::u16string(core::CoreMessageText(core::SUnsupportedIsolationLevel)));

    struct Line {
        std::u16string name;
        int code;
        std::u16string value;
    };
    std::vector<Line> items;
    items.reserve(lines.size());
    // Only the first lock_timeout line counts.
    std::optional<std::int32_t> lockTimeout;
    bool noWaitLine = false;
    for (const std::u16string& line : lines) {
        const auto eq = line.find(u'=');
        // The name is trimmed and lowercased, while the value is kept as written.
        std::u16string name = rtl::LowerCaseAscii(rtl::Trim(eq == std::u16string::npos ? line : line.substr(0, eq)));
        std::u16string value = eq == std::u16string::npos ? std::u16string() : line.substr(eq + 1);
        if (name.empty()) continue;
        // The prefix is optional: "ISC_TPB_WAIT" becomes "wait", which is code 6.
        if (name.starts_with(u"isc_tpb_")) name.erase(0, 8);
        const int code = TPBItemCode(name);
        if (code == 0) RaiseError(SUnknownTPBConstant, name);
        // Codes 12 and 13 are verb_time and commit_time.
        if (code == 12 || code == 13) RaiseError(SUnsupportedTPBConstant, name);
        if (code == kNoSavepointName && firebirdClient) RaiseError(SUnsupportedTPBConstant, name);
        if (code == kLockTimeoutName) {
            if (!lockTimeout) {
                std::int32_t v;
                // A value that is not an integer gives 10; for example, "lock_timeout=abc" yields
                // 10.
                lockTimeout = rtl::TryStrToInt(rtl::Trim(value), v) ? v : 10;
            }
            continue;
        }
        if (code == kNoWait) noWaitLine = true;
        items.push_back({std::move(name), code, std::move(value)});
    }
    // The server takes a lock time-out as waiting that long; only an explicit "nowait" contradicts it.
    if (lockTimeout && noWaitLine) throw rtl::Exception(u"isc_tpb_lock_timeout cannot go with isc_tpb_nowait");

    rtl::TBytes tpb;
    tpb.reserve(2048);
    tpb.push_back(kVersion3);
    // Lets a line that repeats a level-implied item, such as "rec_version" under read committed,
    // be skipped.
    std::bitset<256> written;  // item codes already in the buffer
    auto item = [&](std::uint8_t code) {
        tpb.push_back(code);
        written.set(code);
    };
    // Without a time-out, the level's items say nowait.
    const std::uint8_t lockMode = lockTimeout ? kWait : kNoWait;
    switch (isolationLevel) {
        case kReadCommitted:
            item(kReadCommittedItem);
            item(kRecVersion);
            item(lockMode);
            break;
        case kRepeatableRead:
        case kSnapshot:
            item(kConcurrency);
            item(lockMode);
            break;
        // Isolated gets no lock mode of its own.
        case kIsolated:
            item(kConsistency);
            break;
        default:  // custom: the lines say it all
            break;
    }
    // A custom level takes even read or write from the lines.
    if (isolationLevel != kCustom) item(readOnly ? kRead : kWrite);

    for (const Line& line : items) {
        const auto c = static_cast<std::uint8_t>(line.code);
        // Written as the code, a length byte, then the table name's bytes.
        if (c == kLockRead || c == kLockWrite) {
            // Each reservation names its own table, so repeats are kept.
            const std::string table = StringToGDS(line.value, false);
            // The length has to fit in its single byte.
            if (table.size() > 255)
                throw rtl::Exception(u"The table name of TPB item isc_tpb_" + line.name + u" is longer than 255 bytes");
            item(c);
            tpb.push_back(static_cast<std::uint8_t>(table.size()));
            tpb.insert(tpb.end(), table.begin(), table.end());
            continue;
        }
        if (written.test(c)) continue;
        item(c);
    }
    // Appended as the code, a length of 4, then the value least significant byte first. For
    // example, 10 gives kLockTimeoutItem, 4, 10, 0, 0, 0.
    if (lockTimeout && !written.test(kLockTimeoutItem)) {
        const auto u = static_cast<std::uint32_t>(*lockTimeout);
        item(kLockTimeoutItem);
        tpb.insert(tpb.end(), {4, static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                               static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)});
    }
    return tpb;
}

// Splits on ';', CR and LF outside quotes, keeps the quote characters, and drops empty pieces. For
// example, "wait;lock_read='A;B'" gives "wait" and "lock_read='A;B'".
std::vector<std::u16string> SplitTPBText(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::u16string piece;
    char16_t quote = 0;
    auto flush = [&] {
        if (!piece.empty()) lines.push_back(piece);
        piece.clear();
    };
    for (const char16_t c : text) {
        if (quote) {
            piece += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == u';' || c == u'\r' || c == u'\n') {
            flush();
            continue;
        }
        // Only the same quote character ends the quoted run.
        if (c == u'\'' || c == u'"') quote = c;
        piece += c;
    }
    flush();
    return lines;
}

}  // namespace ib
