#pragma once
// The framework's class registry: classes found by their name, as a driver property names them.

#include <memory>
#include <string>
#include <string_view>

#include "framework/dbx_properties.h"
#include "framework/framework_api.h"

namespace framework {

struct TPersistentClass {
    std::u16string_view ClassName;
    std::unique_ptr<TObject> (*Create)();
};

class FRAMEWORK_API TClassRegistry {
public:
    static TClassRegistry& GetClassRegistry();

    // Replaces an earlier class of the same name.
    void RegisterClass(std::u16string_view className, const TPersistentClass& objectClass);
    void UnregisterClass(std::u16string_view className);
    bool HasClass(std::u16string_view className) const;
    // A new instance of the class registered under that name; throws rtl::Exception when unknown.
    std::unique_ptr<TObject> CreateInstance(std::u16string_view className) const;

private:
    TClassRegistry() = default;
};

}  // namespace framework
