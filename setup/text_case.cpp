/*
 * Implements the case functions on UTF-8 text with ICU. UpperCase and SameText both go through
 * MapCodePoints, which decodes one code point at a time, maps it, and encodes it again.
 * UpperCaseAscii changes bytes in place, and TryStrToInt parses a strict decimal.
 */
#include "setup/text_case.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <limits>

namespace setup {

namespace {

// Applies a per-code-point mapping; malformed bytes pass through unchanged.
template <typename Map>
std::string MapCodePoints(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past one code point, or past a malformed sequence while setting c
        // negative. The raw bytes from start to i are then copied unchanged.
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            out.append(s.substr(start, i - start));
            continue;
        }
        const UChar32 m = map(c);
        char buf[U8_MAX_LENGTH];
        int32_t len = 0;
        // A mapped code point needs at most U8_MAX_LENGTH bytes, so buf cannot overflow.
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, m);
        out.append(buf, len);
    }
    return out;
}

}  // namespace

std::string UpperCase(std::string_view s) {
    return MapCodePoints(s, [](UChar32 c) { return u_toupper(c); });
}

std::string UpperCaseAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    // Byte-equal texts match without decoding.
    if (a == b) return true;
    auto fold = [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); };
    // Each code point is folded on its own, so the texts are equal when their folded forms are.
    return MapCodePoints(a, fold) == MapCodePoints(b, fold);
}

bool TryStrToInt(std::string_view s, int& out) noexcept {
    if (s.empty()) return false;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // Accumulation stops once the value passes INT_MAX + 1, so long digit runs cannot
        // overflow. INT_MAX + 1 is allowed so that "-2147483648" parses.
        if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return false;
    }
    if (negative) v = -v;
    // "+2147483648" reaches this point and is rejected here.
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace setup
