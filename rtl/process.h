#pragma once
// The running process as the driver's objects remember it: a forked child is another process than the parent
// whose objects it inherited.

namespace rtl {

// The process id, without a system call: taken at start-up and again in each forked child.
int CurrentProcessId() noexcept;

}  // namespace rtl
