/*
 * Keeps one process-wide, mutex-guarded list of class names and their TPersistentClass records, so
 * that an object can be made from a class name. TClassRegistry holds no state of its own: every
 * method goes to the function-local table in Classes(), so all callers share one list, with names
 * matched by rtl::SameTextAscii.
 */
#include "framework/class_registry.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace framework {

namespace {

struct ClassTable {
    std::mutex lock;
    std::vector<std::pair<std::u16string, TPersistentClass>> classes;

    // Linear scan that returns the first match; RegisterClass replaces on a match, so no two
    // entries match one name.
    auto find(std::u16string_view name) {
        return std::find_if(classes.begin(), classes.end(),
                            [&](const auto& c) { return rtl::SameTextAscii(c.first, name); });
    }
};

ClassTable& Classes() {
    static ClassTable table;
    return table;
}

}  // namespace

TClassRegistry& TClassRegistry::GetClassRegistry() {
    static TClassRegistry registry;
    return registry;
}

void TClassRegistry::RegisterClass(std::u16string_view className, const TPersistentClass& objectClass) {
    auto& t = Classes();
    std::lock_guard guard(t.lock);
    auto it = t.find(className);
    if (it != t.classes.end())
        it->second = objectClass;
    else
        t.classes.emplace_back(std::u16string(className), objectClass);
}

void TClassRegistry::UnregisterClass(std::u16string_view className) {
    auto& t = Classes();
    std::lock_guard guard(t.lock);
    auto it = t.find(className);
    if (it != t.classes.end()) t.classes.erase(it);
}

bool TClassRegistry::HasClass(std::u16string_view className) const {
    auto& t = Classes();
    std::lock_guard guard(t.lock);
    return t.find(className) != t.classes.end();
}

std::unique_ptr<TObject> TClassRegistry::CreateInstance(std::u16string_view className) const {
    auto& t = Classes();
    TPersistentClass objectClass{};
    {
        // The record is copied under the lock and Create runs after the lock is released, so a
        // constructor that registers or looks up classes does not block on this non-recursive
        // mutex.
        std::lock_guard guard(t.lock);
        auto it = t.find(className);
        if (it == t.classes.end()) throw rtl::Exception(u"Class not found: " + std::u16string(className));
        objectClass = it->second;
    }
    return objectClass.Create();
}

}  // namespace framework
