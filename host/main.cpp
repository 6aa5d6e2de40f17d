// dbxhost: loads the driver library by its registry entry and reports what the driver answers.

#include <cstdio>
#include <exception>
#include <string>

#include "framework/driver_library.h"

namespace {

void Usage() {
    std::fprintf(stderr, "usage: dbxhost [--driver PATH]\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string driverPath = KES_DEFAULT_DRIVER;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--driver" && i + 1 < argc) {
            driverPath = argv[++i];
        } else {
            Usage();
            return 2;
        }
    }
    try {
        framework::DriverLibrary library(driverPath);
        DBXDriverHandle driver = nullptr;
        const DBXResult rc = library.getDriver(framework::DefaultDriverRegistryEntry(driverPath), driver);
        std::printf("DBXLoader_GetDriver(%s): result %d\n", driverPath.c_str(), rc);
        if (rc != 0 || !driver) return 1;
        const auto close = library.get<decltype(&DBXBase_Close)>("DBXBase_Close");
        std::printf("DBXBase_Close(driver): result %d\n", close(driver));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbxhost: %s\n", e.what());
        return 1;
    }
}
