/*
 * Returns the process's single driver library, loaded on first call from KES_DRIVER_LIBRARY when
 * defined, else libkesdrv40.so.
 */
#include "tests/support/driver_fixture.h"

namespace kes::test {

framework::DriverLibrary& Driver() {
#ifdef KES_DRIVER_LIBRARY
    static framework::DriverLibrary library(KES_DRIVER_LIBRARY);
#else
    static framework::DriverLibrary library("libkesdrv40.so");
#endif
    return library;
}

}  // namespace kes::test
