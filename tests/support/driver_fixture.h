#pragma once
// Loads the driver library the way the framework does, for black-box tests of its exports.

#include <memory>

#include "framework/driver_library.h"

namespace kes::test {

// The driver library built by this tree, loaded once per process.
framework::DriverLibrary& Driver();

}  // namespace kes::test
