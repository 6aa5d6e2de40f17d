#pragma once
// The failure that ends a setup step; its message is what the user sees in the message box.

#include <stdexcept>
#include <string>

namespace setup {

class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace setup
