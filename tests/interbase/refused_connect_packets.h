#pragma once
// The client library's refusal of the connect packet it built itself, made to happen at will: with another thread's
// getpwuid rewriting the user name while the client copies it, the client fails an attach (or a create) with
// isc_random and the text below, before anything is attached.

#include <ibase.h>

#include "interbase/client_library.h"

namespace kes::test {

// The next `count` attaches (isc_attach_database) and creates (isc_dsql_execute_immediate) through the client
// fail so, with the given text, while this lives; the others go to the client.
class RefusedConnectPackets {
public:
    static constexpr const char* kClumpletFault =
        "Invalid clumplet buffer structure: string length doesn't match with clumplet";

    RefusedConnectPackets(ib::TGDS& gds, int count, const char* text = kClumpletFault) : gds_(gds) {
        left_ = count;
        calls_ = 0;
        text_ = text;
        realAttach_ = gds.isc_attach_database;
        realExecute_ = gds.isc_dsql_execute_immediate;
        gds.isc_attach_database = &Attach;
        gds.isc_dsql_execute_immediate = &Execute;
    }
    ~RefusedConnectPackets() {
        gds_.isc_attach_database = realAttach_;
        gds_.isc_dsql_execute_immediate = realExecute_;
    }
    RefusedConnectPackets(const RefusedConnectPackets&) = delete;
    RefusedConnectPackets& operator=(const RefusedConnectPackets&) = delete;

    // Attaches and creates tried while this lives, refused or not.
    int calls() const { return calls_; }

private:
    static ISC_STATUS Refuse(ISC_STATUS* status) {
        status[0] = isc_arg_gds;
        status[1] = isc_random;
        status[2] = isc_arg_string;
        status[3] = reinterpret_cast<ISC_STATUS>(text_);
        status[4] = isc_arg_end;
        return status[1];
    }
    static ISC_STATUS ISC_EXPORT Attach(ISC_STATUS* status, short nameLength, const ISC_SCHAR* name,
                                        isc_db_handle* handle, short dpbLength, const ISC_SCHAR* dpb) {
        ++calls_;
        if (left_ > 0) return --left_, Refuse(status);
        return realAttach_(status, nameLength, name, handle, dpbLength, dpb);
    }
    static ISC_STATUS ISC_EXPORT Execute(ISC_STATUS* status, isc_db_handle* db, isc_tr_handle* tr,
                                         unsigned short length, const ISC_SCHAR* sql, unsigned short dialect,
                                         const XSQLDA* sqlda) {
        ++calls_;
        if (left_ > 0) return --left_, Refuse(status);
        return realExecute_(status, db, tr, length, sql, dialect, sqlda);
    }

    ib::TGDS& gds_;
    static inline int left_ = 0;
    static inline int calls_ = 0;
    static inline const char* text_ = nullptr;
    static inline ib::gds_fn::isc_attach_database realAttach_ = nullptr;
    static inline ib::gds_fn::isc_dsql_execute_immediate realExecute_ = nullptr;
};

}  // namespace kes::test
