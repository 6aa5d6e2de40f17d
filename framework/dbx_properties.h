#pragma once
// Property lists of the framework: name/value texts whose names compare without regard to case.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/framework_api.h"

namespace framework {

// Root of the framework's polymorphic objects (drivers, property lists, factories).
class FRAMEWORK_API TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject();
};

// What the framework hands to drivers and property lists it creates; carries nothing in this model.
class FRAMEWORK_API TDBXContext : public TObject {};

class FRAMEWORK_API TDBXProperties : public TObject {
public:
    using Pair = std::pair<std::u16string, std::u16string>;

    explicit TDBXProperties(TDBXContext* context = nullptr);

    TDBXContext* Context() const noexcept { return context_; }

    // Empty when the name is missing.
    std::u16string GetValue(std::u16string_view name) const;
    bool HasValue(std::u16string_view name) const noexcept;
    // Replaces an existing value in place, so the first setting fixes the position of a name.
    void SetValue(std::u16string_view name, std::u16string_view value);
    void Remove(std::u16string_view name);

    // In the order the names were first set.
    const std::vector<Pair>& Pairs() const noexcept { return pairs_; }
    std::vector<std::u16string> Names() const;

private:
    // Position of the name, or the list's size when it is missing.
    std::size_t indexOf(std::u16string_view name) const noexcept;

    TDBXContext* context_;
    std::vector<Pair> pairs_;
};

}  // namespace framework
