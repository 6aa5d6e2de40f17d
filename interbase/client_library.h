#pragma once
// The client library, loaded at run time: its entry points, its version, and the process-wide list
// through which every connection naming the same library shares one loaded copy.

#include <ibase.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ib {

class TClientCharset;

// Entry-point types. Those the installed header lacks (InterBase-only functions) are declared here.
namespace gds_fn {
using isc_attach_database = decltype(&::isc_attach_database);
using isc_array_gen_sdl = decltype(&::isc_array_gen_sdl);
using isc_array_get_slice = decltype(&::isc_array_get_slice);
using isc_array_lookup_bounds = decltype(&::isc_array_lookup_bounds);
using isc_array_lookup_desc = decltype(&::isc_array_lookup_desc);
using isc_array_set_desc = decltype(&::isc_array_set_desc);
using isc_array_put_slice = decltype(&::isc_array_put_slice);
using isc_blob_default_desc = decltype(&::isc_blob_default_desc);
using isc_blob_gen_bpb = decltype(&::isc_blob_gen_bpb);
using isc_blob_info = decltype(&::isc_blob_info);
using isc_blob_lookup_desc = decltype(&::isc_blob_lookup_desc);
using isc_blob_set_desc = decltype(&::isc_blob_set_desc);
// The "2" blob-descriptor functions take the larger descriptor of newer InterBase clients.
using isc_blob_default_desc2 = void (*)(void*, const ISC_UCHAR*, const ISC_UCHAR*);
using isc_blob_gen_bpb2 = ISC_STATUS (*)(ISC_STATUS*, const void*, const void*, unsigned short, ISC_UCHAR*,
                                         unsigned short*);
using isc_blob_lookup_desc2 = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, const ISC_UCHAR*,
                                             const ISC_UCHAR*, void*, ISC_UCHAR*);
using isc_blob_set_desc2 = ISC_STATUS (*)(ISC_STATUS*, const ISC_UCHAR*, const ISC_UCHAR*, short, short, short,
                                          void*);
using isc_cancel_blob = decltype(&::isc_cancel_blob);
using isc_cancel_events = decltype(&::isc_cancel_events);
using isc_close_blob = decltype(&::isc_close_blob);
using isc_commit_retaining = decltype(&::isc_commit_retaining);
using isc_commit_transaction = decltype(&::isc_commit_transaction);
using isc_create_blob2 = decltype(&::isc_create_blob2);
using isc_database_info = decltype(&::isc_database_info);
using isc_decode_date = decltype(&::isc_decode_date);
using isc_decode_sql_date = decltype(&::isc_decode_sql_date);
using isc_decode_sql_time = decltype(&::isc_decode_sql_time);
using isc_detach_database = decltype(&::isc_detach_database);
using isc_drop_database = decltype(&::isc_drop_database);
using isc_dsql_alloc_statement2 = decltype(&::isc_dsql_alloc_statement2);
using isc_dsql_allocate_statement = decltype(&::isc_dsql_allocate_statement);
using isc_dsql_describe = decltype(&::isc_dsql_describe);
using isc_dsql_describe_bind = decltype(&::isc_dsql_describe_bind);
using isc_dsql_execute = decltype(&::isc_dsql_execute);
using isc_dsql_execute2 = decltype(&::isc_dsql_execute2);
using isc_dsql_execute_immediate = decltype(&::isc_dsql_execute_immediate);
using isc_dsql_fetch = decltype(&::isc_dsql_fetch);
using isc_dsql_free_statement = decltype(&::isc_dsql_free_statement);
using isc_dsql_prepare = decltype(&::isc_dsql_prepare);
using isc_dsql_set_cursor_name = decltype(&::isc_dsql_set_cursor_name);
using isc_dsql_sql_info = decltype(&::isc_dsql_sql_info);
using isc_encode_date = decltype(&::isc_encode_date);
using isc_encode_sql_date = decltype(&::isc_encode_sql_date);
using isc_encode_sql_time = decltype(&::isc_encode_sql_time);
using isc_seek_blob = decltype(&::isc_seek_blob);
using isc_interprete = ISC_LONG (*)(ISC_SCHAR*, const ISC_STATUS**);
using isc_open_blob2 = decltype(&::isc_open_blob2);
using isc_release_savepoint = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, const ISC_SCHAR*);
using isc_rollback_retaining = decltype(&::isc_rollback_retaining);
using isc_rollback_savepoint = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, const ISC_SCHAR*, ISC_USHORT);
using isc_rollback_transaction = decltype(&::isc_rollback_transaction);
using isc_prepare_transaction = decltype(&::isc_prepare_transaction);
using isc_prepare_transaction2 = decltype(&::isc_prepare_transaction2);
using isc_transaction_info = decltype(&::isc_transaction_info);
using isc_put_segment = decltype(&::isc_put_segment);
using isc_get_segment = decltype(&::isc_get_segment);
using isc_que_events = decltype(&::isc_que_events);
using isc_event_counts = decltype(&::isc_event_counts);
using isc_event_block = decltype(&::isc_event_block);
using isc_free = decltype(&::isc_free);
using isc_start_multiple = decltype(&::isc_start_multiple);
using isc_start_savepoint = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, const ISC_SCHAR*);
using isc_sqlcode = decltype(&::isc_sqlcode);
using isc_sql_interprete = decltype(&::isc_sql_interprete);
using isc_get_client_version = decltype(&::isc_get_client_version);
using isc_get_client_major_version = decltype(&::isc_get_client_major_version);
using isc_get_client_minor_version = decltype(&::isc_get_client_minor_version);
using isc_dsql_batch_execute_immed = ISC_STATUS (*)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, unsigned short,
                                                    unsigned long, ISC_SCHAR**, unsigned long*);
using isc_dsql_batch_execute = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*, unsigned short,
                                              XSQLDA*, unsigned short, XSQLVAR**, unsigned long*);
using isc_dsql_xml_fetch = int (*)(ISC_STATUS*, isc_stmt_handle*, unsigned short, XSQLDA*, void*);
using isc_dsql_xml_fetch_all = int (*)(ISC_STATUS*, isc_stmt_handle*, unsigned short, XSQLDA*, void*);
using isc_dsql_xml_buffer_fetch = int (*)(ISC_STATUS*, isc_stmt_handle*, char*, int, unsigned short, XSQLDA*,
                                          void*);
using isc_service_attach = decltype(&::isc_service_attach);
using isc_service_detach = decltype(&::isc_service_detach);
using isc_service_query = decltype(&::isc_service_query);
using isc_service_start = decltype(&::isc_service_start);
using fb_cancel_operation = decltype(&::fb_cancel_operation);
using fb_shutdown = decltype(&::fb_shutdown);
using fb_shutdown_callback = decltype(&::fb_shutdown_callback);
using isc_vax_integer = decltype(&::isc_vax_integer);
}  // namespace gds_fn

// Raises "GDS function is not linked".
[[noreturn]] void RaiseNotLinked();

// The stub bound to every entry point the client lacks; it raises whatever it is called with.
template <class F>
struct NotLink;
template <class R, class... A>
struct NotLink<R (*)(A...)> {
    static R call(A...) { RaiseNotLinked(); }
};
template <class R, class... A>
struct NotLink<R (*)(A..., ...)> {
    static R call(A..., ...) { RaiseNotLinked(); }
};

// Default client libraries, in the order tried when a connection names none.
inline constexpr std::u16string_view kDefaultClientLibraries[2] = {u"libibtogo.so", u"libfbclient.so.2"};
inline constexpr std::u16string_view kFallbackClientLibrary = u"libfbclient.so";
inline constexpr std::u16string_view kXMLLibrary = u"libibxml.so";

// Options of the cancel entry: a raise inside the running call, or the statement-free "unprepare".
inline constexpr unsigned short kCancelRaise = 3;
inline constexpr unsigned short kCancelUnprepare = 4;

// Which default library is tried first when a connection names none; written by each connect.
extern std::atomic<int> DefaultClientIndex;

// One loaded client library.
class TGDS {
public:
    // Loads the library; a failure propagates and nothing is left loaded.
    explicit TGDS(std::u16string_view name);
    ~TGDS();
    TGDS(const TGDS&) = delete;
    TGDS& operator=(const TGDS&) = delete;

    // Symbol of the client (or of the XML library), or null when missing.
    void* GetProc(const char* name) const;
    void* GetXMLProc(const char* name) const;

    // Bracket every client call (where a per-library lock would go) and count the calls inside the client. Once
    // the library shuts down, Busy refuses the call with "The client library has shut down": the calls of other
    // threads go no further into a library that takes itself down, and the shutdown waits for those already
    // inside. Only calls that end what the driver opened (within a TGDSEndingCalls) still reach it, until the
    // owners have been told.
    void Busy() const {
        callsInside_.fetch_add(1);
        if (shutDown_.load()) RefuseAfterShutDown();
    }
    void Release() const noexcept { callsInside_.fetch_sub(1); }

    // Owners told when the record goes away, or when the client library shuts itself down, one entry per
    // owner object. A notification answers whether the owner is done; one that is busy (false) is asked again
    // until it is done or two seconds have passed. Notifications are called without the list's lock: an owner's
    // last calls may wait for its server. Unregistering an owner whose notification is being called waits until
    // that call is over. Cut, when given, is called for an owner not done at the end's bound: it ends at once the
    // owner's calls that wait for a server, so that they come out while the client still serves, and answers whether
    // it cut anything; an owner cut is told again.
    void RegisterNotification(const void* owner, std::function<bool()> proc, std::function<bool()> cut = {});
    void UnRegisterNotification(const void* owner);

    // Whether the client library shuts down (at process exit, or by a call of its fb_shutdown): it takes no new
    // calls from then on.
    bool HasShutDown() const noexcept { return shutDown_.load(); }
    // Whether its owners have been told: from then on the client may tear down what is still open at any time,
    // and takes no call at all.
    bool ClientGone() const noexcept { return gone_.load(); }
    // Raises "The client library has shut down" once it does.
    void CheckNotShutDown() const;
    // The process ends, or the driver library is unloaded, while the client still serves calls: the owners are
    // told and the client's shutdown callback taken back; the record counts as shut down from then on.
    void EndBeforeClient() noexcept;
    // In a forked child: the calls that the parent's threads had inside the client, and the notifications they
    // were calling, are not this process's.
    void ForgetCallsInside() noexcept;

    // Reads the client's texts of a failed call, in the character set the engine wrote them in: the SQL text of
    // errorCode and the interpreted lines joined by carriage returns. Never raises.
    void GetIBError(std::int32_t errorCode, const TClientCharset& charset, std::int32_t& errorNumber,
                    const ISC_STATUS* status, std::u16string& errorMsg, std::u16string& sqlErrorMsg) const noexcept;

    const std::u16string& GDSDLL() const noexcept { return gdsDll_; }
    const std::u16string& IBXMLDLL() const noexcept { return ibXmlDll_; }
    const std::u16string& VersionSt() const noexcept { return versionSt_; }
    // The client version times 10000: 2.5 is 25000.
    std::int64_t Version() const noexcept { return version_; }
    bool IsFirebird() const noexcept { return isFirebird_; }
    bool IsClientLibraryThreadSafe() const noexcept { return threadSafe_; }
    bool HasXMLLibrary() const noexcept { return hXMLLib_ != nullptr; }
    // The option to pass to the cancel entry of this library.
    unsigned short CancelMode() const noexcept { return cancelMode_; }
    // Reserved for the client's event alerter, which this driver does not use.
    static constexpr bool FAlerterFatalError = false;

    // Whether an entry point is bound to the stub.
    template <class F>
    static bool IsNotLinked(F f) noexcept {
        return f == &NotLink<F>::call;
    }

    // Entry points; never null: a missing one is the NotLink stub.
    gds_fn::isc_attach_database isc_attach_database;
    gds_fn::isc_array_gen_sdl isc_array_gen_sdl;
    gds_fn::isc_array_get_slice isc_array_get_slice;
    gds_fn::isc_array_lookup_bounds isc_array_lookup_bounds;
    gds_fn::isc_array_lookup_desc isc_array_lookup_desc;
    gds_fn::isc_array_set_desc isc_array_set_desc;
    gds_fn::isc_array_put_slice isc_array_put_slice;
    gds_fn::isc_blob_default_desc isc_blob_default_desc;
    gds_fn::isc_blob_default_desc2 isc_blob_default_desc2;
    gds_fn::isc_blob_gen_bpb isc_blob_gen_bpb;
    gds_fn::isc_blob_gen_bpb2 isc_blob_gen_bpb2;
    gds_fn::isc_blob_info isc_blob_info;
    gds_fn::isc_blob_lookup_desc isc_blob_lookup_desc;
    gds_fn::isc_blob_lookup_desc2 isc_blob_lookup_desc2;
    gds_fn::isc_blob_set_desc isc_blob_set_desc;
    gds_fn::isc_blob_set_desc2 isc_blob_set_desc2;
    gds_fn::isc_cancel_blob isc_cancel_blob;
    gds_fn::isc_cancel_events isc_cancel_events;
    gds_fn::isc_close_blob isc_close_blob;
    gds_fn::isc_commit_retaining isc_commit_retaining;
    gds_fn::isc_commit_transaction isc_commit_transaction;
    gds_fn::isc_create_blob2 isc_create_blob2;
    gds_fn::isc_database_info isc_database_info;
    gds_fn::isc_decode_date isc_decode_date;
    gds_fn::isc_decode_sql_date isc_decode_sql_date;
    gds_fn::isc_decode_sql_time isc_decode_sql_time;
    gds_fn::isc_detach_database isc_detach_database;
    gds_fn::isc_drop_database isc_drop_database;
    gds_fn::isc_dsql_alloc_statement2 isc_dsql_alloc_statement2;
    // Statements are allocated with this one: the "2" form makes the client keep the address of the handle and
    // clear it when the attachment goes, also after the driver's memory there has been freed or reused.
    gds_fn::isc_dsql_allocate_statement isc_dsql_allocate_statement;
    gds_fn::isc_dsql_describe isc_dsql_describe;
    gds_fn::isc_dsql_describe_bind isc_dsql_describe_bind;
    gds_fn::isc_dsql_execute isc_dsql_execute;
    gds_fn::isc_dsql_execute2 isc_dsql_execute2;
    gds_fn::isc_dsql_execute_immediate isc_dsql_execute_immediate;
    gds_fn::isc_dsql_fetch isc_dsql_fetch;
    gds_fn::isc_dsql_free_statement isc_dsql_free_statement;
    gds_fn::isc_dsql_prepare isc_dsql_prepare;
    gds_fn::isc_dsql_set_cursor_name isc_dsql_set_cursor_name;
    gds_fn::isc_dsql_sql_info isc_dsql_sql_info;
    gds_fn::isc_encode_date isc_encode_date;
    gds_fn::isc_encode_sql_date isc_encode_sql_date;
    gds_fn::isc_encode_sql_time isc_encode_sql_time;
    gds_fn::isc_seek_blob isc_seek_blob;
    gds_fn::isc_interprete isc_interprete;
    gds_fn::isc_open_blob2 isc_open_blob2;
    gds_fn::isc_release_savepoint isc_release_savepoint;
    gds_fn::isc_rollback_retaining isc_rollback_retaining;
    gds_fn::isc_rollback_savepoint isc_rollback_savepoint;
    gds_fn::isc_rollback_transaction isc_rollback_transaction;
    gds_fn::isc_prepare_transaction isc_prepare_transaction;
    gds_fn::isc_prepare_transaction2 isc_prepare_transaction2;
    gds_fn::isc_transaction_info isc_transaction_info;
    gds_fn::isc_put_segment isc_put_segment;
    gds_fn::isc_get_segment isc_get_segment;
    gds_fn::isc_que_events isc_que_events;
    gds_fn::isc_event_counts isc_event_counts;
    gds_fn::isc_event_block isc_event_block;
    gds_fn::isc_free isc_free;
    gds_fn::isc_start_multiple isc_start_multiple;
    gds_fn::isc_start_savepoint isc_start_savepoint;
    gds_fn::isc_sqlcode isc_sqlcode;
    gds_fn::isc_sql_interprete isc_sql_interprete;
    gds_fn::isc_get_client_version isc_get_client_version;
    gds_fn::isc_get_client_major_version isc_get_client_major_version;
    gds_fn::isc_get_client_minor_version isc_get_client_minor_version;
    gds_fn::isc_dsql_batch_execute_immed isc_dsql_batch_execute_immed;
    gds_fn::isc_dsql_batch_execute isc_dsql_batch_execute;
    gds_fn::isc_dsql_xml_fetch isc_dsql_xml_fetch;
    gds_fn::isc_dsql_xml_fetch_all isc_dsql_xml_fetch_all;
    gds_fn::isc_dsql_xml_buffer_fetch isc_dsql_xml_buffer_fetch;
    gds_fn::isc_service_attach isc_service_attach;
    gds_fn::isc_service_detach isc_service_detach;
    gds_fn::isc_service_query isc_service_query;
    gds_fn::isc_service_start isc_service_start;
    // Holds fb_cancel_operation, or isc_dsql_free_statement for a client without it (see CancelMode).
    gds_fn::fb_cancel_operation fb_cancel_operation;
    gds_fn::fb_shutdown fb_shutdown;
    gds_fn::isc_vax_integer isc_vax_integer;

private:
    void LoadGDS();
    void InitFunctions();
    void FreeGDS() noexcept;
    // Calls every notification until it is done or the deadline has passed; the client serves their calls
    // meanwhile. Those not done stay listed.
    void Notify(std::chrono::steady_clock::time_point deadline) noexcept;
    void ForgetNotifications() noexcept;
    // Notify on a thread of its own, waited for two seconds at most.
    void NotifyWithinBound() noexcept;
    // Calls the cut of every owner not done; whether any cut something.
    bool CutUnfinished() noexcept;
    // Marks the library as shutting down, lets the calls inside come out and tells the owners; those not done in time
    // are cut and told again: four seconds at most, six with a cut.
    void EndOwners() noexcept;
    // Busy once the library has shut down: the call is refused, unless it ends what the driver opened and the
    // owners are still being told.
    void RefuseAfterShutDown() const;
    // Once no call is refused any more: waits until the calls inside the client have come out, two seconds at
    // most (a call that runs longer is left to the client).
    void WaitForCallsInside() const noexcept;
    // The client library's shutdown callback: owners are told before its providers go, while it still
    // serves their last calls.
    static int ClientShutdown(int reason, int mask, void* arg);
    void WatchShutdown() noexcept;
    void UnwatchShutdown() noexcept;
    template <class F>
    void Bind(F& entry, const char* name) const {
        void* p = GetProc(name);
        entry = p ? reinterpret_cast<F>(p) : &NotLink<F>::call;
    }

    struct Notification {
        const void* owner;
        std::function<bool()> proc;
        std::function<bool()> cut;
        int users = 0;      // calls of proc or cut running, outside the list's lock
        bool done = false;  // proc answered that the owner is done; erased by its last user
    };
    // The list's lock held for these: the owner's entry, or the end.
    std::vector<Notification>::iterator FindNotification(const void* owner) noexcept;
    // The owners not done yet, only those with a cut when withCut.
    std::vector<const void*> UnfinishedOwners(bool withCut) const;
    // One call of the entry's proc or cut is over; a done entry goes with its last user.
    void LeaveNotification(std::vector<Notification>::iterator it) noexcept;

    void* hQelLib_ = nullptr;
    void* hXMLLib_ = nullptr;
    std::vector<Notification> notifications_;
    std::u16string gdsDll_;
    std::u16string ibXmlDll_;
    bool threadSafe_ = false;
    bool isFirebird_ = false;
    std::u16string versionSt_;
    std::int64_t version_ = 0;
    unsigned short cancelMode_ = kCancelRaise;
    gds_fn::fb_shutdown_callback shutdownCallback_ = nullptr;  // set while this record is registered with it
    std::atomic<bool> shutDown_{false};
    std::atomic<bool> gone_{false};
    std::atomic<bool> notifying_{false};  // a thread of NotifyWithinBound tells the owners
    mutable std::atomic<int> callsInside_{0};
};

// Marks the client calls of the calling thread, for its life, as ones that end what the driver opened (free a
// statement, close a cursor, roll back, detach): the client still takes them while the owners are told that it
// shuts down, so that nothing the driver opened is left open for the client's own teardown.
class TGDSEndingCalls {
public:
    TGDSEndingCalls() noexcept;
    ~TGDSEndingCalls();
    TGDSEndingCalls(const TGDSEndingCalls&) = delete;
    TGDSEndingCalls& operator=(const TGDSEndingCalls&) = delete;
};

// Busy for its life and Release at its end: brackets a client call whose caller may raise in between.
class TGDSCall {
public:
    explicit TGDSCall(const TGDS& gds) : gds_(gds) { gds.Busy(); }
    ~TGDSCall() { gds_.Release(); }
    TGDSCall(const TGDSCall&) = delete;
    TGDSCall& operator=(const TGDSCall&) = delete;

private:
    const TGDS& gds_;
};

// Version of a client from its version text: the number after the word "Firebird" (case ignored),
// times 10000; false when the text holds no such word. A number that does not convert raises EConvertError.
bool ParseFirebirdClientVersion(std::string_view versionText, std::u16string& versionSt, std::int64_t& version);

// The loaded client libraries. The list of the process, GDSList(), is never destroyed, nor are its records: a
// record lives from its loading to the end of the process, also when the driver library is unloaded.
class TGDSList {
public:
    // The record of that name, loading it when it is not listed. A load failure leaves the list as it was.
    TGDS& GetGDS(std::u16string_view name);
    // Empty name: the first record. Otherwise the first whose name matches regardless of case. Null when none.
    TGDS* FindGDS(std::u16string_view name);
    void Clear();
    // EndBeforeClient of every record, outside the list's lock.
    void EndClients() noexcept;
    // ForgetCallsInside of every record; for a forked child, which has one thread only.
    void ForgetCallsInChild() noexcept;

private:
    friend TGDSList& GDSList();
    TGDS* FindLocked(std::u16string_view name);

    std::mutex lock_;  // held across fork (rtl/fork_locks.h)
    std::vector<std::unique_ptr<TGDS>> items_;
};

TGDSList& GDSList();

}  // namespace ib
