#include "interbase/client_library.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "interbase/client_charset.h"
#include "interbase/client_error.h"
#include "rtl/fork_locks.h"
#include "rtl/no_destructor.h"
#include "rtl/text.h"

namespace ib {

std::atomic<int> DefaultClientIndex{0};

namespace {

// Depth of TGDSEndingCalls on the thread.
thread_local int tEndingCalls = 0;

// Guards every record's notification list; held across fork.
std::mutex& NotificationLock() {
    return rtl::ForkHeldLock<rtl::TForkLockRank::ClientNotifications>();
}

constexpr auto kEndBound = std::chrono::seconds(2);

void* OpenLibrary(const std::u16string& name) {
    if (name.empty()) return nullptr;
    return dlopen(rtl::Utf16ToUtf8(name).c_str(), RTLD_LAZY);
}

}  // namespace

void RaiseNotLinked() { RaiseError(u"GDS function is not linked"); }

bool ParseFirebirdClientVersion(std::string_view versionText, std::u16string& versionSt, std::int64_t& version) {
    std::string lower(versionText.substr(0, versionText.find('\0')));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    const auto at = lower.find("firebird");
    if (at == std::string::npos) return false;
    std::size_t start = at + 8;
    if (start < lower.size() && lower[start] == ' ') ++start;
    std::size_t end = start;
    while (end < lower.size() && lower[end] != ' ') ++end;
    std::u16string text = rtl::Utf8ToUtf16(lower.substr(start, end - start));
    const double value = rtl::StrToFloat(text);  // EConvertError for a text that is not a number
    versionSt = std::move(text);
    version = std::llround(value * 10000.0);
    return true;
}

TGDS::TGDS(std::u16string_view name) : gdsDll_(rtl::Trim(name)) {
    try {
        LoadGDS();
    } catch (...) {
        FreeGDS();
        throw;
    }
}

TGDS::~TGDS() {
    // Once the client has shut down, nothing of it is called; the owners have been told then.
    if (!shutDown_.load()) UnwatchShutdown();
    // A thread that the bound of the end left telling the owners uses the record until it is done.
    while (notifying_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Notify(std::chrono::steady_clock::now() + kEndBound);
    ForgetNotifications();
    FreeGDS();
}

TGDSEndingCalls::TGDSEndingCalls() noexcept { ++tEndingCalls; }
TGDSEndingCalls::~TGDSEndingCalls() { --tEndingCalls; }

std::vector<TGDS::Notification>::iterator TGDS::FindNotification(const void* owner) noexcept {
    return std::find_if(notifications_.begin(), notifications_.end(),
                        [&](const Notification& n) { return n.owner == owner; });
}

// Each owner is called without the list's lock, which every fork takes: its last calls may wait for a server that
// no longer answers. An owner busy with a call of another thread is asked again in the next round: that call,
// refused or ending, comes out soon. Owners not done by the deadline stay listed.
void TGDS::Notify(std::chrono::steady_clock::time_point deadline) noexcept {
    const TGDSEndingCalls ending;
    std::unique_lock<std::mutex> guard(NotificationLock());
    for (;;) {
        bool allDone = true;
        for (const void* owner : UnfinishedOwners(false)) {
            auto it = FindNotification(owner);
            if (it == notifications_.end() || it->done) continue;
            ++it->users;
            const std::function<bool()> proc = it->proc;
            guard.unlock();
            bool done = true;
            rtl::IgnoreExceptions([&] { done = proc(); });
            guard.lock();
            it = FindNotification(owner);
            if (it == notifications_.end()) continue;
            it->done = done;
            allDone = allDone && done;
            LeaveNotification(it);
        }
        if (allDone || std::chrono::steady_clock::now() >= deadline) break;
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        guard.lock();
    }
}

std::vector<const void*> TGDS::UnfinishedOwners(bool withCut) const {
    std::vector<const void*> owners;
    for (const Notification& n : notifications_)
        if (!n.done && (!withCut || n.cut)) owners.push_back(n.owner);
    return owners;
}

void TGDS::LeaveNotification(std::vector<Notification>::iterator it) noexcept {
    if (--it->users == 0 && it->done) notifications_.erase(it);
}

// An owner whose notification or cut is still being called stays listed: unregistering it waits for that call.
void TGDS::ForgetNotifications() noexcept {
    std::lock_guard<std::mutex> guard(NotificationLock());
    std::erase_if(notifications_, [](const Notification& n) { return n.users == 0; });
}

// A call to a server that no longer answers waits without limit. The thread of an earlier round, which a cut has
// freed, comes out first; one that is still inside then is left to the client.
void TGDS::NotifyWithinBound() noexcept {
    const auto deadline = std::chrono::steady_clock::now() + kEndBound;
    auto waitUntilNotNotifying = [&] {
        while (notifying_.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    waitUntilNotNotifying();
    if (notifying_.load()) return;
    notifying_ = true;
    try {
        std::thread([this, deadline] {
            Notify(deadline);
            notifying_ = false;
        }).detach();
    } catch (...) {
        // No thread to be had: the owners are told on this one.
        Notify(deadline);
        notifying_ = false;
        return;
    }
    waitUntilNotNotifying();
}

// Each cut is called without the list's lock, as the notifications are.
bool TGDS::CutUnfinished() noexcept {
    std::unique_lock<std::mutex> guard(NotificationLock());
    bool anyCut = false;
    for (const void* owner : UnfinishedOwners(true)) {
        auto it = FindNotification(owner);
        if (it == notifications_.end() || it->done) continue;
        ++it->users;
        const std::function<bool()> cut = it->cut;
        guard.unlock();
        rtl::IgnoreExceptions([&] { anyCut = cut() || anyCut; });
        guard.lock();
        it = FindNotification(owner);
        if (it != notifications_.end()) LeaveNotification(it);
    }
    return anyCut;
}

// Without the list's lock: no other thread runs in the child.
void TGDS::ForgetCallsInside() noexcept {
    callsInside_ = 0;
    for (Notification& n : notifications_) n.users = 0;
}

// A Firebird client shuts itself down when the process ends, in exit handlers of its own that run before the
// static objects made before it was loaded (this list among them) go. Connections still open then are
// disconnected while the client still serves them: from its shutdown callback, before its providers go, or
// from EndBeforeClient, whichever comes first; after that nothing calls the client through this record.
void TGDS::WatchShutdown() noexcept {
    auto* watch = reinterpret_cast<gds_fn::fb_shutdown_callback>(GetProc("fb_shutdown_callback"));
    if (!watch) return;
    ISC_STATUS_ARRAY status{};
    if (watch(status, &TGDS::ClientShutdown, fb_shut_preproviders, this) == 0) shutdownCallback_ = watch;
}

// Mask 0 takes the callback back: the record, and the code it points to, may go before the client does.
void TGDS::UnwatchShutdown() noexcept {
    if (!shutdownCallback_) return;
    ISC_STATUS_ARRAY status{};
    shutdownCallback_(status, &TGDS::ClientShutdown, 0, this);
    shutdownCallback_ = nullptr;
}

int TGDS::ClientShutdown(int /*reason*/, int /*mask*/, void* arg) {
    static_cast<TGDS*>(arg)->EndOwners();
    return 0;
}

void TGDS::EndBeforeClient() noexcept {
    if (shutDown_.load()) return;
    UnwatchShutdown();
    EndOwners();
}

void TGDS::EndOwners() noexcept {
    // Marked first: an owner's last calls must not connect anew through this record, and no other call enters.
    if (shutDown_.exchange(true)) return;
    WaitForCallsInside();
    NotifyWithinBound();
    // The client's teardown, which follows, frees what a call still inside it would come back to, and does not end
    // an attachment whose connection was cut cleanly: owners not done by the bound are cut, which fails their calls
    // at once, and told again, so that they detach while the client still serves.
    if (CutUnfinished()) NotifyWithinBound();
    gone_ = true;
    ForgetNotifications();
}

void TGDS::RefuseAfterShutDown() const {
    if (tEndingCalls > 0 && !gone_.load()) return;
    callsInside_.fetch_sub(1);
    CheckNotShutDown();
}

void TGDS::WaitForCallsInside() const noexcept {
    const auto deadline = std::chrono::steady_clock::now() + kEndBound;
    while (callsInside_.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TGDS::CheckNotShutDown() const {
    if (shutDown_.load()) RaiseError(u"The client library has shut down: " + gdsDll_);
}

void* TGDS::GetProc(const char* name) const { return hQelLib_ ? dlsym(hQelLib_, name) : nullptr; }

void* TGDS::GetXMLProc(const char* name) const { return hXMLLib_ ? dlsym(hXMLLib_, name) : nullptr; }

void TGDS::LoadGDS() {
    bool explicitName = true;
    if (gdsDll_.empty()) {
        const int first = DefaultClientIndex.load() == 1 ? 1 : 0;
        const std::u16string candidates[3] = {std::u16string(kDefaultClientLibraries[first]),
                                              std::u16string(kDefaultClientLibraries[1 - first]),
                                              std::u16string(kFallbackClientLibrary)};
        for (const std::u16string& candidate : candidates) {
            hQelLib_ = OpenLibrary(candidate);
            if (hQelLib_) {
                gdsDll_ = candidate;
                break;
            }
        }
        explicitName = false;
    }
    if (ibXmlDll_.empty()) {
        const auto slash = gdsDll_.find_last_of(u'/');
        ibXmlDll_ = (slash == std::u16string::npos ? std::u16string() : gdsDll_.substr(0, slash + 1)) +
                    std::u16string(kXMLLibrary);
    }
    if (explicitName) hQelLib_ = OpenLibrary(gdsDll_);
    if (!hQelLib_) {
        if (gdsDll_.empty()) RaiseError(u"Cannot load client library");
        RaiseError(u"Cannot load client library: " + gdsDll_);
    }
    hXMLLib_ = gdsDll_.find(kDefaultClientLibraries[0]) != std::u16string::npos ? OpenLibrary(ibXmlDll_) : nullptr;
    InitFunctions();
    threadSafe_ = version_ >= 25000 && (version_ < 60000 || version_ >= 90000);
    WatchShutdown();
}

void TGDS::InitFunctions() {
    Bind(isc_sqlcode, "isc_sqlcode");
    Bind(isc_sql_interprete, "isc_sql_interprete");
    Bind(isc_interprete, "isc_interprete");

    Bind(isc_blob_info, "isc_blob_info");
    Bind(isc_open_blob2, "isc_open_blob2");
    Bind(isc_close_blob, "isc_close_blob");
    Bind(isc_seek_blob, "isc_seek_blob");
    Bind(isc_create_blob2, "isc_create_blob2");
    Bind(isc_cancel_blob, "isc_cancel_blob");
    Bind(isc_get_segment, "isc_get_segment");
    Bind(isc_put_segment, "isc_put_segment");

    Bind(isc_array_gen_sdl, "isc_array_gen_sdl");
    Bind(isc_array_get_slice, "isc_array_get_slice");
    Bind(isc_array_lookup_bounds, "isc_array_lookup_bounds");
    Bind(isc_array_lookup_desc, "isc_array_lookup_desc");
    Bind(isc_array_set_desc, "isc_array_set_desc");
    Bind(isc_array_put_slice, "isc_array_put_slice");

    Bind(isc_blob_default_desc, "isc_blob_default_desc");
    Bind(isc_blob_gen_bpb, "isc_blob_gen_bpb");
    Bind(isc_blob_lookup_desc, "isc_blob_lookup_desc");
    Bind(isc_blob_set_desc, "isc_blob_set_desc");
    Bind(isc_decode_date, "isc_decode_date");
    Bind(isc_encode_date, "isc_encode_date");

    Bind(isc_dsql_free_statement, "isc_dsql_free_statement");
    Bind(isc_dsql_execute2, "isc_dsql_execute2");
    Bind(isc_dsql_execute, "isc_dsql_execute");
    Bind(isc_dsql_set_cursor_name, "isc_dsql_set_cursor_name");
    Bind(isc_dsql_fetch, "isc_dsql_fetch");
    Bind(isc_dsql_sql_info, "isc_dsql_sql_info");
    Bind(isc_dsql_alloc_statement2, "isc_dsql_alloc_statement2");
    Bind(isc_dsql_allocate_statement, "isc_dsql_allocate_statement");
    Bind(isc_dsql_prepare, "isc_dsql_prepare");
    Bind(isc_dsql_describe_bind, "isc_dsql_describe_bind");
    Bind(isc_dsql_describe, "isc_dsql_describe");
    Bind(isc_dsql_execute_immediate, "isc_dsql_execute_immediate");

    Bind(isc_drop_database, "isc_drop_database");
    Bind(isc_detach_database, "isc_detach_database");
    Bind(isc_attach_database, "isc_attach_database");
    Bind(isc_database_info, "isc_database_info");

    Bind(isc_start_multiple, "isc_start_multiple");
    Bind(isc_commit_transaction, "isc_commit_transaction");
    Bind(isc_commit_retaining, "isc_commit_retaining");
    Bind(isc_rollback_transaction, "isc_rollback_transaction");
    Bind(isc_prepare_transaction, "isc_prepare_transaction");
    Bind(isc_prepare_transaction2, "isc_prepare_transaction2");
    Bind(isc_transaction_info, "isc_transaction_info");

    Bind(isc_que_events, "isc_que_events");
    Bind(isc_event_counts, "isc_event_counts");
    Bind(isc_cancel_events, "isc_cancel_events");
    Bind(isc_event_block, "isc_event_block");
    Bind(isc_free, "isc_free");

    // The cancel option belongs to the entry actually bound, so it is kept with this record.
    Bind(fb_cancel_operation, "fb_cancel_operation");
    if (IsNotLinked(fb_cancel_operation)) {
        Bind(fb_cancel_operation, "isc_dsql_free_statement");
        cancelMode_ = kCancelUnprepare;
    } else {
        cancelMode_ = kCancelRaise;
    }
    Bind(fb_shutdown, "fb_shutdown");

    Bind(isc_rollback_retaining, "isc_rollback_retaining");
    if (!IsNotLinked(isc_rollback_retaining)) {
        version_ = 60000;
        versionSt_ = u"6";
        Bind(isc_decode_sql_date, "isc_decode_sql_date");
        Bind(isc_decode_sql_time, "isc_decode_sql_time");
        Bind(isc_encode_sql_date, "isc_encode_sql_date");
        Bind(isc_encode_sql_time, "isc_encode_sql_time");
    } else {
        version_ = 50000;
        versionSt_ = u"5";
        isc_decode_sql_date = &NotLink<gds_fn::isc_decode_sql_date>::call;
        isc_decode_sql_time = &NotLink<gds_fn::isc_decode_sql_time>::call;
        isc_encode_sql_date = &NotLink<gds_fn::isc_encode_sql_date>::call;
        isc_encode_sql_time = &NotLink<gds_fn::isc_encode_sql_time>::call;
    }

    Bind(isc_get_client_version, "isc_get_client_version");
    if (!IsNotLinked(isc_get_client_version)) {
        Bind(isc_get_client_major_version, "isc_get_client_major_version");
        Bind(isc_get_client_minor_version, "isc_get_client_minor_version");
        char text[64] = {};
        isc_get_client_version(text);
        text[sizeof text - 1] = 0;
        isFirebird_ = ParseFirebirdClientVersion(text, versionSt_, version_);
        if (!isFirebird_) {
            const int major = isc_get_client_major_version();
            const int minor = isc_get_client_minor_version();
            versionSt_ = rtl::IntToStr(major) + u"." + rtl::IntToStr(minor);
            version_ = static_cast<std::int64_t>(major) * 10000 + static_cast<std::int64_t>(minor) * 1000;
        }
    } else {
        isc_get_client_major_version = &NotLink<gds_fn::isc_get_client_major_version>::call;
        isc_get_client_minor_version = &NotLink<gds_fn::isc_get_client_minor_version>::call;
    }

    isc_blob_default_desc2 = &NotLink<gds_fn::isc_blob_default_desc2>::call;
    isc_blob_gen_bpb2 = &NotLink<gds_fn::isc_blob_gen_bpb2>::call;
    isc_blob_lookup_desc2 = &NotLink<gds_fn::isc_blob_lookup_desc2>::call;
    isc_blob_set_desc2 = &NotLink<gds_fn::isc_blob_set_desc2>::call;
    isc_release_savepoint = &NotLink<gds_fn::isc_release_savepoint>::call;
    isc_rollback_savepoint = &NotLink<gds_fn::isc_rollback_savepoint>::call;
    isc_start_savepoint = &NotLink<gds_fn::isc_start_savepoint>::call;
    if (version_ >= 70000) {
        // Newer clients take the larger descriptors through the "2" functions.
        Bind(isc_array_gen_sdl, "isc_array_gen_sdl2");
        Bind(isc_array_get_slice, "isc_array_get_slice2");
        Bind(isc_array_lookup_bounds, "isc_array_lookup_bounds2");
        Bind(isc_array_lookup_desc, "isc_array_lookup_desc2");
        Bind(isc_array_set_desc, "isc_array_set_desc2");
        Bind(isc_array_put_slice, "isc_array_put_slice2");
        Bind(isc_blob_default_desc2, "isc_blob_default_desc2");
        Bind(isc_blob_gen_bpb2, "isc_blob_gen_bpb2");
        Bind(isc_blob_lookup_desc2, "isc_blob_lookup_desc2");
        Bind(isc_blob_set_desc2, "isc_blob_set_desc2");
        if (version_ >= 71000) {
            Bind(isc_release_savepoint, "isc_release_savepoint");
            Bind(isc_rollback_savepoint, "isc_rollback_savepoint");
            Bind(isc_start_savepoint, "isc_start_savepoint");
        }
    }

    if (version_ >= 90000) {
        Bind(isc_dsql_batch_execute_immed, "isc_dsql_batch_execute_immed");
        Bind(isc_dsql_batch_execute, "isc_dsql_batch_execute");
    } else {
        isc_dsql_batch_execute_immed = &NotLink<gds_fn::isc_dsql_batch_execute_immed>::call;
        isc_dsql_batch_execute = &NotLink<gds_fn::isc_dsql_batch_execute>::call;
    }

    Bind(isc_service_attach, "isc_service_attach");
    Bind(isc_service_detach, "isc_service_detach");
    Bind(isc_service_query, "isc_service_query");
    Bind(isc_service_start, "isc_service_start");

    auto bindXml = [this](auto& entry, const char* name) {
        using F = std::remove_reference_t<decltype(entry)>;
        void* p = GetXMLProc(name);
        entry = p ? reinterpret_cast<F>(p) : &NotLink<F>::call;
    };
    bindXml(isc_dsql_xml_fetch, "isc_dsql_xml_fetch");
    bindXml(isc_dsql_xml_fetch_all, "isc_dsql_xml_fetch_all");
    bindXml(isc_dsql_xml_buffer_fetch, "isc_dsql_xml_buffer_fetch");

    Bind(isc_vax_integer, "isc_vax_integer");
}

void TGDS::FreeGDS() noexcept {
    if (hXMLLib_) dlclose(hXMLLib_);
    hXMLLib_ = nullptr;
    if (hQelLib_) dlclose(hQelLib_);
    hQelLib_ = nullptr;
    versionSt_.clear();
    version_ = 0;
}

void TGDS::RegisterNotification(const void* owner, std::function<bool()> proc, std::function<bool()> cut) {
    std::lock_guard<std::mutex> guard(NotificationLock());
    if (FindNotification(owner) != notifications_.end()) return;
    notifications_.push_back({owner, std::move(proc), std::move(cut)});
}

// The owner may be about to go: a call of its notification, which uses it, is waited for.
void TGDS::UnRegisterNotification(const void* owner) {
    std::unique_lock<std::mutex> guard(NotificationLock());
    for (auto it = FindNotification(owner); it != notifications_.end(); it = FindNotification(owner)) {
        if (it->users == 0) {
            notifications_.erase(it);
            return;
        }
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        guard.lock();
    }
}

void TGDS::GetIBError(std::int32_t errorCode, const TClientCharset& charset, std::int32_t& errorNumber,
                      const ISC_STATUS* status, std::u16string& errorMsg, std::u16string& sqlErrorMsg) const noexcept {
    errorNumber = static_cast<std::int32_t>(status[1]);
    errorMsg.clear();
    sqlErrorMsg.clear();
    rtl::IgnoreExceptions([&] {
        std::vector<char> buffer(4096, 0);
        const TGDSCall call(*this);
        isc_sql_interprete(static_cast<short>(errorCode), buffer.data(), static_cast<short>(buffer.size()));
        buffer.back() = 0;
        sqlErrorMsg = charset.Shown(buffer.data());
        buffer[0] = 0;
        const ISC_STATUS* cursor = status;
        while (isc_interprete(buffer.data(), &cursor) > 0) {
            buffer.back() = 0;
            if (!errorMsg.empty()) errorMsg += u'\r';
            errorMsg += charset.Shown(buffer.data());
        }
    });
}

namespace {

void EndClientsAtExit() { GDSList().EndClients(); }

}  // namespace

TGDS& TGDSList::GetGDS(std::u16string_view name) {
    std::lock_guard<std::mutex> guard(lock_);
    if (TGDS* found = FindLocked(name)) {
        found->CheckNotShutDown();
        return *found;
    }
    auto record = std::make_unique<TGDS>(name);
    items_.push_back(std::move(record));
    // Registered after the client's loading registered its own exit handlers, so it runs before them; also when
    // the driver library is unloaded, before this list goes.
    std::atexit(EndClientsAtExit);
    return *items_.back();
}

// Records are never destroyed, so they are ended outside the lock: a connect of another thread meanwhile finds
// its record shut down instead of waiting for the end.
void TGDSList::EndClients() noexcept {
    std::vector<TGDS*> records;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& item : items_) records.push_back(item.get());
    }
    for (TGDS* record : records) record->EndBeforeClient();
}

void TGDSList::ForgetCallsInChild() noexcept {
    for (const auto& item : items_) item->ForgetCallsInside();
}

TGDS* TGDSList::FindGDS(std::u16string_view name) {
    std::lock_guard<std::mutex> guard(lock_);
    return FindLocked(name);
}

TGDS* TGDSList::FindLocked(std::u16string_view name) {
    if (items_.empty()) return nullptr;
    const std::u16string trimmed = rtl::Trim(name);
    if (trimmed.empty()) return items_.front().get();
    for (const auto& item : items_)
        if (rtl::AnsiCompareText(item->GDSDLL(), trimmed) == 0) return item.get();
    return nullptr;
}

void TGDSList::Clear() {
    std::vector<std::unique_ptr<TGDS>> items;
    {
        std::lock_guard<std::mutex> guard(lock_);
        items.swap(items_);
    }
}

// Never destroyed, nor its records: calls of other threads may still use a record, and the client through it,
// while the process exits.
TGDSList& GDSList() {
    static rtl::NoDestructor<TGDSList> list;
    [[maybe_unused]] static const bool held = [] {
        rtl::HoldAcrossFork(list->lock_, rtl::TForkLockRank::ClientList);
        return ::pthread_atfork(nullptr, nullptr, [] { GDSList().ForgetCallsInChild(); }) == 0;
    }();
    return *list;
}

}  // namespace ib
