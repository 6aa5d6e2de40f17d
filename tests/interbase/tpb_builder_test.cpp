// Transaction parameter buffers, byte for byte.

#include <gtest/gtest.h>

#include "interbase/tpb_builder.h"
#include "rtl/exceptions.h"

namespace {

using Bytes = rtl::TBytes;

// Returns the rtl::Exception text, or "<no failure>" so a missing throw shows in the comparison.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(TPBBuilder, WritesIsolationLevels) {
    struct Case {
        int level;
        bool readOnly;
        Bytes bytes;
    };
    // Every buffer starts with the version byte 3; an isolation level adds its own items, and
    // readOnly chooses the final 8 or 9. kCustom adds nothing, and kIsolated adds a single item
    // before the access byte.
    const Case cases[] = {
        {ib::kReadCommitted, false, {3, 15, 17, 7, 9}},
        {ib::kReadCommitted, true, {3, 15, 17, 7, 8}},
        {ib::kSnapshot, true, {3, 2, 7, 8}},
        {ib::kRepeatableRead, false, {3, 2, 7, 9}},
        {ib::kIsolated, false, {3, 1, 9}},
        {ib::kCustom, true, {3}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes, ib::BuildTPB(c.level, c.readOnly, {}, true)) << c.level;
    // Read uncommitted is refused by name; a level outside the known ones also throws.
    EXPECT_EQ("Unsupported transaction isolation level", MessageOf([] { ib::BuildTPB(ib::kReadUnCommitted, false, {}, true); }));
    EXPECT_THROW(ib::BuildTPB(9, false, {}, true), rtl::Exception);
}

TEST(TPBBuilder, WritesParameterLines) {
    struct Case {
        int level;
        std::vector<std::u16string> lines;
        Bytes bytes;
    };
    const Case cases[] = {
        {ib::kCustom, {u"isc_tpb_concurrency", u"isc_tpb_nowait", u"isc_tpb_read"}, {3, 2, 7, 8}},
        {ib::kCustom, {u" Read_Committed ", u"", u"rec_version"}, {3, 15, 17}},
        {ib::kReadCommitted, {u"nowait"}, {3, 15, 17, 7, 9}},
        {ib::kCustom, {u"shared", u"protected"}, {3, 3, 4}},  // 3 is an item, not the version byte
        {ib::kCustom, {u"lock_read=T1", u"lock_write=T2", u"lock_read=T3"},
         {3, 10, 2, 'T', '1', 11, 2, 'T', '2', 10, 2, 'T', '3'}},
        {ib::kCustom, {u"wait", u"lock_timeout=5"}, {3, 6, 21, 4, 5, 0, 0, 0}},
        {ib::kCustom, {u"lock_timeout=abc", u"wait"}, {3, 6, 21, 4, 10, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes, ib::BuildTPB(c.level, false, c.lines, true));
}

TEST(TPBBuilder, DuplicatesAreJudgedByItemCodeOnly) {
    // Lock time-out 15 and 17 put bytes 15 and 17 into the buffer; the items of those codes still go out.
    EXPECT_EQ((Bytes{3, 6, 8, 15, 17, 21, 4, 15, 0, 0, 0}),
              ib::BuildTPB(ib::kCustom, false, {u"wait", u"read", u"read_committed", u"rec_version", u"lock_timeout=15"}, true));
    EXPECT_EQ((Bytes{3, 6, 15, 17, 8, 21, 4, 8, 0, 0, 0}),
              ib::BuildTPB(ib::kCustom, false, {u"wait", u"lock_timeout=8", u"read_committed", u"rec_version", u"read"}, true));
    // A table name holding the byte of an item does not hide that item.
    EXPECT_EQ((Bytes{3, 10, 1, 7, 7}), ib::BuildTPB(ib::kCustom, false, {u"lock_read=\x07", u"nowait"}, true));
}

TEST(TPBBuilder, LockTimeOutGoesInUnlessNotWaitingWasAskedFor) {
    // Waiting on locks is the server's default: a lock time-out needs no "wait" line.
    EXPECT_EQ((Bytes{3, 21, 4, 5, 0, 0, 0}), ib::BuildTPB(ib::kCustom, false, {u"lock_timeout=5"}, true));
    EXPECT_EQ((Bytes{3, 2, 9, 21, 4, 5, 0, 0, 0}),
              ib::BuildTPB(ib::kCustom, false, ib::SplitTPBText(u"concurrency;write;lock_timeout=5"), true));
    // The "nowait" an isolation level brings gives way to the lock time-out.
    EXPECT_EQ((Bytes{3, 15, 17, 6, 9, 21, 4, 5, 0, 0, 0}),
              ib::BuildTPB(ib::kReadCommitted, false, {u"lock_timeout=5"}, true));
    EXPECT_EQ((Bytes{3, 2, 6, 8, 21, 4, 3, 0, 0, 0}), ib::BuildTPB(ib::kSnapshot, true, {u"wait", u"lock_timeout=3"}, true));
    // A "nowait" line, before or after, contradicts it.
    const std::string refused = "isc_tpb_lock_timeout cannot go with isc_tpb_nowait";
    // An explicit nowait line conflicts with a time-out whatever order the two come in.
    EXPECT_EQ(refused, MessageOf([] {
                  ib::BuildTPB(ib::kCustom, false, {u"nowait", u"lock_timeout=10", u"read_committed", u"rec_version"}, true);
              }));
    EXPECT_EQ(refused, MessageOf([] { ib::BuildTPB(ib::kReadCommitted, false, {u"lock_timeout=10", u"isc_tpb_nowait"}, true); }));
}

TEST(TPBBuilder, RefusesBadLines) {
    // A known but unsupported name is reported in its full isc_tpb_ form.
    EXPECT_EQ("Unsupported TPB constant (isc_tpb_verb_time)", MessageOf([] { ib::BuildTPB(ib::kCustom, false, {u"verb_time"}, true); }));
    EXPECT_EQ("Unsupported TPB constant (isc_tpb_commit_time)", MessageOf([] { ib::BuildTPB(ib::kCustom, false, {u"isc_tpb_commit_time"}, true); }));
    // An unknown name is quoted as written.
    EXPECT_EQ("Unknown TPB constant (foo)", MessageOf([] { ib::BuildTPB(ib::kCustom, false, {u"foo"}, true); }));
    // Firebird reads the code of no_savepoint as a lock time-out.
    EXPECT_EQ("Unsupported TPB constant (isc_tpb_no_savepoint)", MessageOf([] { ib::BuildTPB(ib::kCustom, false, {u"no_savepoint"}, true); }));
    // With the last argument false the check is skipped, and no_savepoint goes out as its bare
    // code 21.
    EXPECT_EQ((Bytes{3, 21}), ib::BuildTPB(ib::kCustom, false, {u"no_savepoint"}, false));
    // 256 name bytes do not fit one length byte.
    EXPECT_THROW(ib::BuildTPB(ib::kCustom, false, {u"lock_read=" + std::u16string(256, u'T')}, true), rtl::Exception);
}

TEST(TPBBuilder, SplitsTextIntoLines) {
    using Lines = std::vector<std::u16string>;
    EXPECT_EQ((Lines{u"isc_tpb_concurrency", u"isc_tpb_nowait", u"isc_tpb_read"}),
              ib::SplitTPBText(u"isc_tpb_concurrency;isc_tpb_nowait;isc_tpb_read"));
    // Lines split at ';' and at line breaks; empty pieces are dropped.
    EXPECT_EQ((Lines{u"wait", u"read"}), ib::SplitTPBText(u"\r\nwait\r\n\r\nread;;"));
    // Separators inside single or double quotes stay in the line.
    EXPECT_EQ((Lines{u"lock_read='A;B'", u"lock_write=\"C\nD\""}),
              ib::SplitTPBText(u"lock_read='A;B';lock_write=\"C\nD\""));
    EXPECT_TRUE(ib::SplitTPBText(u"").empty());
}

}  // namespace
