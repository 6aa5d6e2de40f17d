// Linked into every test program that starts the embedded engine, and exported from it, this dlopen takes the
// place of the C library's for the whole process.
//
// The engine's character-set module finds the ICU library by trying to load every version it knows, in three
// spellings each, until one loads: on Debian 12 about 950 names before libicuuc.so.72. Each failed dlopen of a
// bare name maps the loader's cache, searches it and the library directories, and unmaps the cache again. Test
// processes run in parallel, and there the page faults and the TLB shootdowns of those mappings do not scale
// with the cores: the search took a fifth of the suite's time under ctest -j8.
//
// A bare ICU library name that no library directory holds fails here at once, through the loader itself, with
// the name's path in the system's library directory, so the caller sees the loader's own failure. Every other
// name, ICU libraries that exist among them, goes to the loader unchanged.

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr const char* kSystemLibraryDir = "/usr/lib/x86_64-linux-gnu";
constexpr const char* kLibraryDirs[] = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/usr/local/lib",
                                        "/lib", "/usr/lib"};
#else
#error "the library directories of this architecture are not listed"
#endif

using DlopenFn = void* (*)(const char*, int);

bool IsBareIcuName(const char* file) {
    return file && std::strncmp(file, "libicu", 6) == 0 && !std::strchr(file, '/');
}

// The ICU library files of the directories the loader searches, read once.
const std::set<std::string>& PresentIcuLibraries() {
    static const std::set<std::string> present = [] {
        std::vector<std::string> dirs(std::begin(kLibraryDirs), std::end(kLibraryDirs));
        if (const char* path = std::getenv("LD_LIBRARY_PATH")) {
            std::string_view rest = path;
            while (!rest.empty()) {
                const auto colon = rest.find(':');
                dirs.emplace_back(rest.substr(0, colon));
                rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            }
        }
        std::set<std::string> names;
        for (const std::string& dir : dirs) {
            std::error_code ec;
            for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
                 it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (IsBareIcuName(name.c_str())) names.insert(name);
            }
        }
        return names;
    }();
    return present;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    static const auto next = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
    if (IsBareIcuName(file) && !PresentIcuLibraries().count(file))
        return next((std::string(kSystemLibraryDir) + "/" + file).c_str(), mode);
    return next(file, mode);
}
