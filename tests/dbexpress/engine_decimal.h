#pragma once
// The engine as the oracle of decimal values: what it makes of a decimal text in a column type, asked through a
// plain client attachment that binds the text.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "tests/support/temp_database.h"

namespace kes::test::blackbox {

// A column type the oracle converts into: its SQL and, for an exact numeric, its places (-1 for any other).
struct DecimalTarget {
    const char* sql;
    int places;
};

namespace detail {

inline std::optional<std::string> EngineCast(ClientSession& client, const std::string& expression,
                                             const std::string& text) {
    try {
        const auto rows = client.query("select " + expression + " from rdb$database", {text});
        if (rows.size() != 1 || rows[0].size() != 1) return std::nullopt;
        return rows[0][0];
    } catch (const std::runtime_error&) {
        return std::nullopt;  // refused
    }
}

}  // namespace detail

// The value the engine stores for a decimal text, as it renders it, or nullopt where it refuses the text.
//
// The engine reads every digit of a text into one 64-bit integer: it refuses a text whose digits pass that even
// where the value fits the column (CAST('9223372036854775807.0' AS DECIMAL(18,0)) fails), and past the least
// 64-bit integer it wraps (CAST('-9223372036854775808.4' AS DECIMAL(18,0)) gives 0). So it is given no text of
// more than 19 digits, and for an exact numeric whose text it refuses it is given the same rounding in fewer
// digits: a rounding half away from zero depends only on the first digit beyond the column's places, so the text
// cut after that digit, and failing that the text cut at the places, with one unit of the last place added (by
// the engine) away from zero where the cut digit is 5 or more.
inline std::optional<std::string> EngineDecimal(ClientSession& client, const DecimalTarget& target,
                                                const std::string& text) {
    constexpr std::size_t kEngineDigits = 19;
    const auto digits = [](const std::string& t) {
        const std::size_t first = t.find_first_of("123456789");
        if (first == std::string::npos) return std::size_t{0};
        return static_cast<std::size_t>(std::count_if(t.begin() + std::ptrdiff_t(first), t.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; }));
    };
    const std::string cast = std::string("cast(? as ") + target.sql + ")";
    if (target.places < 0) return detail::EngineCast(client, cast, text);
    if (digits(text) <= kEngineDigits)
        if (auto value = detail::EngineCast(client, cast, text)) return value;
    const std::size_t point = text.find('.');
    if (point == std::string::npos) return std::nullopt;
    const std::size_t places = static_cast<std::size_t>(target.places);
    const std::string decisive = text.substr(0, std::min(text.size(), point + 1 + places + 1));
    if (digits(decisive) <= kEngineDigits)
        if (auto value = detail::EngineCast(client, cast, decisive)) return value;
    const std::string kept = text.substr(0, places == 0 ? point : point + 1 + places);
    if (digits(kept) > kEngineDigits) return std::nullopt;  // beyond 64 bits at the places
    const bool roundsUp = text.size() > point + 1 + places && text[point + 1 + places] >= '5';
    if (!roundsUp) return detail::EngineCast(client, cast, kept);
    const std::string unit = places == 0 ? "1" : "0." + std::string(places - 1, '0') + "1";
    const std::string away = (text[0] == '-' ? " - " : " + ") + unit;
    return detail::EngineCast(client, "cast(" + cast + away + " as " + target.sql + ")", kept);
}

}  // namespace kes::test::blackbox
