#pragma once
// The lock that every call of the exported interface on a connection, or on what belongs to it, holds.

#include <mutex>

#include "rtl/per_process.h"

namespace core {

// The end of the process only tries it, and waits while a call runs. Shared by the connection and what belongs to it,
// so that a call that frees the connection holds it to the call's end, and one that waited for it meanwhile finds the
// connection gone; re-entrant for a call made from within a call. A forked child takes a lock of its own at its first
// call: the parent's may have been held by a thread that the child does not have.
using TCallLock = rtl::TPerProcess<std::recursive_mutex>;

}  // namespace core
