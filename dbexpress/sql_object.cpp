#include "dbexpress/sql_object.h"

namespace dbx {

void KeptMessage::set(std::u16string_view message) {
    std::size_t n = message.size();
    if (n > kMaxKeptMessage) {
        n = kMaxKeptMessage;
        // Never keep half of a surrogate pair.
        if (message[n - 1] >= 0xD800 && message[n - 1] <= 0xDBFF) --n;
    }
    text_.assign(message.substr(0, n));
}

TVxSQLObject::~TVxSQLObject() = default;

}  // namespace dbx
