#pragma once
// How record sets compare text when they sort: the connection's default and each sort column's kind.

namespace core {

enum TSortType : int {
    stCaseSensitive = 0,
    stCaseInsensitive = 1,
    stBinary = 2,
};

}  // namespace core
