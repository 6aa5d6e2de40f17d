#pragma once
// A name lookup that its caller can give up: the system's resolver blocks for as long as it takes, and sees no
// stop request.

#include <atomic>
#include <string_view>

#include "monitor/vio_socket.h"

namespace monitor {

struct THostLookupResult {
    int code = 0;          // getaddrinfo's result
    int systemError = 0;   // errno after it
    bool stopped = false;  // given up at the stop flag: no result
};

// Looks the host up as GetHostAddrInfo does. With a stop flag the lookup runs on a thread of its own, which the
// caller waits for in short polls that look at the flag; once it is set the caller returns at once (stopped) and the
// lookup, left to end alone, frees what it finds. Without one, the lookup runs on the calling thread.
THostLookupResult LookUpHost(std::u16string_view host, TIPVersion ipVersion, AddrInfoPtr& info, bool anyForEmpty,
                             const std::atomic<bool>* stop);

}  // namespace monitor
