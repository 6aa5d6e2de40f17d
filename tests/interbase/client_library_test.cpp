// Loading the client library, its entry points, version and the texts of its failures.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "interbase/client_charset.h"
#include "interbase/client_error.h"
#include "interbase/client_library.h"
#include "rtl/exceptions.h"
#include "tests/support/temp_database.h"

namespace {

using ib::TGDS;

constexpr std::u16string_view kClient = u"libfbclient.so.2";

TEST(ClientLibrary, ParsesFirebirdVersionTexts) {
    struct Case {
        const char* text;
        bool firebird;
        const char16_t* versionSt;
        std::int64_t version;
    };
    const Case cases[] = {
        {"LI-V2.5.9.27139 Firebird 2.5", true, u"2.5", 25000},
        {"LI-V3.0.11.33637 Firebird 3.0", true, u"3.0", 30000},
        {"WI-V4.0.2 FIREBIRD 4.0 extra", true, u"4.0", 40000},
        {"Firebird3.0", true, u"3.0", 30000},
        {"WI-V7.5.1.80", false, u"", 0},
    };
    for (const Case& c : cases) {
        std::u16string st;
        std::int64_t v = 0;
        EXPECT_EQ(c.firebird, ib::ParseFirebirdClientVersion(c.text, st, v)) << c.text;
        EXPECT_EQ(c.versionSt, st) << c.text;
        EXPECT_EQ(c.version, v) << c.text;
    }
    std::u16string st;
    std::int64_t v = 0;
    EXPECT_THROW(ib::ParseFirebirdClientVersion("Firebird x.y", st, v), rtl::EConvertError);
}

TEST(ClientLibrary, LoadsTheFirebirdClientAndBindsItsEntryPoints) {
    TGDS& gds = ib::GDSList().GetGDS(kClient);
    EXPECT_EQ(kClient, gds.GDSDLL());
    EXPECT_EQ(u"libibxml.so", gds.IBXMLDLL());
    EXPECT_TRUE(gds.IsFirebird());
    EXPECT_EQ(u"3.0", gds.VersionSt());
    EXPECT_EQ(30000, gds.Version());
    EXPECT_TRUE(gds.IsClientLibraryThreadSafe());
    EXPECT_FALSE(gds.HasXMLLibrary());
    // Firebird 3 has its own cancel call.
    EXPECT_EQ(ib::kCancelRaise, gds.CancelMode());
    EXPECT_EQ(gds.GetProc("fb_cancel_operation"), reinterpret_cast<void*>(gds.fb_cancel_operation));
    EXPECT_FALSE(TGDS::IsNotLinked(gds.isc_attach_database));
    EXPECT_FALSE(TGDS::IsNotLinked(gds.isc_rollback_retaining));
    EXPECT_FALSE(TGDS::IsNotLinked(gds.isc_decode_sql_date));
    // InterBase-only entries are stubs on a Firebird 3 client.
    EXPECT_TRUE(TGDS::IsNotLinked(gds.isc_start_savepoint));
    EXPECT_TRUE(TGDS::IsNotLinked(gds.isc_blob_default_desc2));
    EXPECT_TRUE(TGDS::IsNotLinked(gds.isc_dsql_batch_execute));
    EXPECT_TRUE(TGDS::IsNotLinked(gds.isc_dsql_xml_fetch));
    EXPECT_EQ(gds.GetProc("isc_array_gen_sdl"), reinterpret_cast<void*>(gds.isc_array_gen_sdl));

    try {
        gds.isc_dsql_batch_execute(nullptr, nullptr, nullptr, 3, nullptr, 0, nullptr, nullptr);
        ADD_FAILURE() << "a missing entry point returned";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(std::string("GDS function is not linked"), e.what());
        EXPECT_STREQ("Exception", e.className());
    }
    EXPECT_THROW(ib::NotLink<ib::gds_fn::isc_event_block>::call(nullptr, nullptr, 0), rtl::Exception)
        << "the stub of a variadic entry raises too";
}

TEST(ClientLibrary, ListSharesRecordsRegardlessOfCase) {
    TGDS& first = ib::GDSList().GetGDS(kClient);
    EXPECT_EQ(&first, &ib::GDSList().GetGDS(u"  LIBFBCLIENT.SO.2 "));
    EXPECT_EQ(&first, ib::GDSList().FindGDS(u"LibFbClient.so.2"));
    // No name: the first record of the list, whatever it was loaded as.
    EXPECT_NE(nullptr, ib::GDSList().FindGDS(u""));
    EXPECT_EQ(ib::GDSList().FindGDS(u""), &ib::GDSList().GetGDS(u""));
    EXPECT_EQ(nullptr, ib::GDSList().FindGDS(u"libnothing.so"));
}

TEST(ClientLibrary, NoNameTakesTheDefaultLibraries) {
    // The InterBase library is not installed here, so either order ends at the Firebird client.
    for (int index : {0, 1}) {
        ib::DefaultClientIndex = index;
        TGDS gds(u"  ");
        EXPECT_EQ(kClient, gds.GDSDLL()) << index;
        EXPECT_EQ(u"libibxml.so", gds.IBXMLDLL());
        EXPECT_EQ(30000, gds.Version());
    }
    ib::DefaultClientIndex = 0;
}

TEST(ClientLibrary, MissingLibraryIsReportedAndNotListed) {
    try {
        ib::GDSList().GetGDS(u"/nonexistent/libnothing.so");
        ADD_FAILURE() << "loading a missing library succeeded";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(std::string("Cannot load client library: /nonexistent/libnothing.so"), e.what());
    }
    EXPECT_EQ(nullptr, ib::GDSList().FindGDS(u"/nonexistent/libnothing.so"));
}

TEST(ClientLibrary, NotificationsRunOncePerOwnerWhenTheRecordGoes) {
    int a = 0, b = 0;
    {
        TGDS gds(kClient);
        gds.RegisterNotification(&a, [&] { return ++a > 0; });
        gds.RegisterNotification(&a, [&] { return (a += 100) > 0; });  // same owner: kept once, the first stays
        gds.RegisterNotification(&b, [&] { return ++b > 0; });
        gds.UnRegisterNotification(&b);
        gds.UnRegisterNotification(&b);  // not listed: nothing happens
    }
    EXPECT_EQ(1, a);
    EXPECT_EQ(0, b);
}

// The end of the client library tells every owner, each outside the list's lock, which every fork takes: what an
// owner's notification does decides how often it is called, never whether the end outlasts its bounds (no call being
// inside the client here), nor whether a fork or another owner's registration waits for it. An owner not done at the
// bound of two seconds is cut; when the cut cut something, the owner is told again, two seconds more at most, and a
// notification that the cut freed is over before the end returns, so that no thread of the driver is left inside the
// client for the client's teardown. An owner that unregisters while its notification runs waits until that call is
// over.
TEST(ClientLibrary, EndTellsEveryOwnerWithinTheBound) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    enum class Kind {
        Done,
        BusyThenDone,
        BusyForEver,
        BusyForEverNothingToCut,
        Stuck,
        StuckUntilCut,
        UnregisteredBefore,
        UnregisteredWhileCalled
    };
    struct Case {
        const char* name;
        Kind kind;
        int minCalls, maxCalls;
        int cuts;                            // the times the owner is cut
        milliseconds minTook, maxTook;       // how long the end takes
    };
    // The upper limits leave room for a loaded machine, and stay below the next bound the end could wrongly wait.
    const milliseconds quick{1000}, bound{1900}, boundAndMargin{3500};
    const Case cases[] = {
        {"done at once", Kind::Done, 1, 1, 0, milliseconds{0}, quick},
        {"busy twice, then done", Kind::BusyThenDone, 3, 3, 0, milliseconds{0}, quick},
        // Asked again after the cut, for the second bound.
        {"busy for ever", Kind::BusyForEver, 2, 1000000, 1, milliseconds{3900}, milliseconds{5500}},
        {"busy for ever, nothing to cut", Kind::BusyForEverNothingToCut, 2, 1000000, 1, bound, boundAndMargin},
        // Released at three seconds, past the first bound and within the second.
        {"stuck past the bound", Kind::Stuck, 1, 1, 1, milliseconds{2900}, milliseconds{4000}},
        {"stuck until cut", Kind::StuckUntilCut, 1, 1, 1, bound, boundAndMargin},
        {"unregistered before the end", Kind::UnregisteredBefore, 0, 0, 0, milliseconds{0}, quick},
        {"unregistered while called", Kind::UnregisteredWhileCalled, 1, 1, 0, milliseconds{0}, quick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> calls{0}, cuts{0};
        std::atomic<bool> release{false}, over{false};
        int owner = 0, other = 0;
        milliseconds forkTook{0}, registerTook{0};
        bool unregisteredAfterTheCall = false;
        bool overAtTheEnd = false;
        {
            TGDS gds(kClient);
            gds.RegisterNotification(
                &owner,
                [&] {
                    const int call = ++calls;
                    if (c.kind == Kind::BusyThenDone) return call >= 3;
                    if (c.kind == Kind::BusyForEver || c.kind == Kind::BusyForEverNothingToCut) return false;
                    if (c.kind == Kind::Stuck || c.kind == Kind::StuckUntilCut)
                        while (!release.load()) std::this_thread::sleep_for(milliseconds(1));
                    if (c.kind == Kind::UnregisteredWhileCalled) std::this_thread::sleep_for(milliseconds(200));
                    over = true;
                    return true;
                },
                [&] {
                    ++cuts;
                    if (c.kind == Kind::StuckUntilCut) release = true;
                    return c.kind != Kind::BusyForEverNothingToCut;
                });
            if (c.kind == Kind::UnregisteredBefore) gds.UnRegisterNotification(&owner);
            std::thread side([&] {
                if (c.kind != Kind::Stuck && c.kind != Kind::StuckUntilCut && c.kind != Kind::UnregisteredWhileCalled)
                    return;
                while (calls.load() == 0) std::this_thread::sleep_for(milliseconds(1));
                if (c.kind == Kind::UnregisteredWhileCalled) {
                    gds.UnRegisterNotification(&owner);
                    unregisteredAfterTheCall = over.load();
                    return;
                }
                // Released at three seconds whatever happens, so that a fork that waits shows as a long one.
                std::thread watchdog([&] {
                    std::this_thread::sleep_for(milliseconds(3000));
                    release = true;
                });
                auto start = Clock::now();
                const pid_t child = ::fork();
                if (child == 0) ::_exit(0);
                forkTook = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
                if (child > 0) ::waitpid(child, nullptr, 0);
                start = Clock::now();
                gds.RegisterNotification(&other, [] { return true; });
                gds.UnRegisterNotification(&other);
                registerTook = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
                watchdog.join();
            });
            const auto start = Clock::now();
            gds.EndBeforeClient();
            const auto took = Clock::now() - start;
            overAtTheEnd = over.load();
            side.join();
            EXPECT_TRUE(gds.ClientGone());
            EXPECT_GE(took, c.minTook);
            EXPECT_LT(took, c.maxTook);
        }
        EXPECT_GE(calls.load(), c.minCalls);
        EXPECT_LE(calls.load(), c.maxCalls);
        EXPECT_EQ(c.cuts, cuts.load());
        if (c.kind == Kind::UnregisteredWhileCalled) {
            EXPECT_TRUE(unregisteredAfterTheCall);
        }
        if (c.kind == Kind::Stuck || c.kind == Kind::StuckUntilCut) {
            EXPECT_TRUE(overAtTheEnd);
            EXPECT_LT(forkTook, milliseconds(500));
            EXPECT_LT(registerTook, milliseconds(500));
        }
    }
}

TEST(ClientLibrary, ReadsTheTextsOfAFailedCall) {
    kes::test::TempDir dir;
    const std::string missing = (dir.path() / "missing.fdb").string();
    TGDS& gds = ib::GDSList().GetGDS(kClient);
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A'};
    ASSERT_NE(0, gds.isc_attach_database(status, static_cast<short>(missing.size()), missing.c_str(), &db,
                                         sizeof dpb, dpb));
    const std::int32_t sqlcode = gds.isc_sqlcode(status);
    EXPECT_EQ(-902, sqlcode);
    std::int32_t number = 0;
    std::u16string msg, sqlMsg;
    gds.GetIBError(sqlcode, ib::TClientCharset::Bytes(), number, status, msg, sqlMsg);
    EXPECT_EQ(335544344, number);  // I/O error
    EXPECT_NE(std::u16string::npos, msg.find(u"I/O error")) << std::string(msg.begin(), msg.end());
    EXPECT_NE(std::u16string::npos, msg.find(u'\r')) << "several lines joined by carriage returns";
    EXPECT_EQ(std::u16string::npos, msg.find(u'\n'));
    EXPECT_FALSE(sqlMsg.empty());
}

TEST(ClientErrors, FatalNumbers) {
    for (std::int32_t n : {335544528, 335544648, 335544721, 335544726, 335544727, 335544741, 335544856})
        EXPECT_TRUE(ib::EQelError::IsFatalError(n)) << n;
    for (std::int32_t n : {0, 335544344, 335544345, -1}) EXPECT_FALSE(ib::EQelError::IsFatalError(n)) << n;
    const ib::EQelError e(-902, 335544721, u"m", u"s");
    EXPECT_EQ(-902, e.errorCode());
    EXPECT_EQ(335544721, e.errorNumber());
    EXPECT_EQ(u"s", e.sqlErrorMsg());
    EXPECT_EQ(u"m", e.message());
    EXPECT_STREQ("EQelError", e.className());
}

}  // namespace
