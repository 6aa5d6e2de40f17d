/*
 * Holds the fixed table that maps connection property names to option codes and value kinds, and
 * turns a property's text into a typed Variant. ConvertOption walks kOptions in order and stops at
 * the first entry that Matches the name. It then converts the text by the entry's kind or through
 * the entry's own function. An unmatched name gives code 0 and value 0.
 */
#include "dbexpress/driver_options.h"

#include <array>

#include "rtl/text.h"

namespace dbx {

namespace {

// These helpers build plain entries with exact-name matching and no conversion function; only the
// two otCustom entries are spelled out in full.
constexpr TOption S(std::u16string_view name, std::int32_t id) { return {name, otString, id, false, nullptr}; }
constexpr TOption I(std::u16string_view name, std::int32_t id) { return {name, otInteger, id, false, nullptr}; }
constexpr TOption B(std::u16string_view name, std::int32_t id) { return {name, otBoolean, id, false, nullptr}; }

// Order matters because ConvertOption takes the first match, and the TransIsolation entry also
// matches any name containing it, such as "XTransIsolation". CommandTimeout and Command Timeout
// share code 306.
const std::array kOptions = {
    S(u"HostName", 10),
    S(u"RoleName", 3),
    B(u"WaitOnLocks", 4),
    B(u"CommitRetain", 5),
    B(u"AutoCommit", 0),
    B(u"BlockingMode", 1),
    S(u"ServerCharSet", 15),
    TOption{u"TransIsolation", otCustom, 6, true, &IsolationValueConvertFunc},
    I(u"SqlDialect", 16),
    B(u"OS Authentication", 20),
    S(u"Server Port", 23),
    B(u"Multiple Transaction", 22),
    B(u"Trim Char", 25),
    S(u"Custom String", 31),
    I(u"Connection Timeout", 32),
    S(u"VendorLib", 104),
    S(u"VendorLibOSx", 105),
    B(u"LongStrings", 101),
    B(u"EnableBCD", 102),
    B(u"Reconnect", 106),
    S(u"VigilHost", 107),
    I(u"VigilPort", 108),
    B(u"EnableLargeint", 109),
    S(u"IPVersion", 110),
    S(u"InternalName", 201),
    B(u"UseQuoteChar", 202),
    B(u"FetchAll", 301),
    I(u"CharLength", 203),
    B(u"Prepared", 302),
    B(u"ParamPrefix", 303),
    B(u"TrimFixedChar", 103),
    B(u"TrimVarChar", 111),
    S(u"Charset", 204),
    I(u"IntegerPrecision", 205),
    I(u"SmallIntPrecision", 206),
    I(u"FloatPrecision", 207),
    S(u"BCDPrecision", 208),
    I(u"UnknownNumberScale", 217),
    B(u"EnableBoolean", 304),
    B(u"UseUnicode", 209),
    B(u"UseUnicodeMemo", 210),
    B(u"UnicodeEnvironment", 211),
    B(u"UseDateParams", 212),
    B(u"ClobAsWideMemo", 213),
    B(u"UnicodeClobParams", 214),
    S(u"HomeName", 215),
    B(u"UnicodeAsNational", 216),
    I(u"CommandTimeout", 306),
    I(u"Command Timeout", 306),
    S(u"RequiredFields", 307),
    B(u"OptimizedNumerics", 401),
    B(u"BooleanDomainFields", 402),
    I(u"LockTimeout", 403),
    B(u"ForceUsingDefaultPort", 404),
    B(u"ForceUnloadClientLibrary", 405),
    S(u"SchemaName", 28),
    B(u"OIDAsLargeObject", 501),
    B(u"ExtendedFieldsInfo", 502),
    B(u"UnknownAsString", 503),
    S(u"SSLMode", 504),
    S(u"SSLCACert", 505),
    S(u"SSLCert", 506),
    S(u"SSLKey", 507),
    S(u"SSLCipherList", 508),
    B(u"UnpreparedExecute", 509),
    B(u"DetectParamTypes", 510),
    B(u"CursorWithHold", 511),
    B(u"SkipTransError", 512),
    S(u"ProtocolVersion", 513),
    S(u"ApplicationName", 514),
    B(u"ASCIIDataBase", 601),
    I(u"BusyTimeout", 602),
    B(u"EnableSharedCache", 603),
    S(u"EncryptionKey", 604),
    S(u"NewEncryptionKey", 605),
    B(u"ReadUncommitted", 606),
    B(u"DeferredBlobRead", 607),
    B(u"DeferredArrayRead", 608),
    B(u"Direct", 609),
    B(u"ForceCreateDatabase", 610),
    TOption{u"EncryptionAlgorithm", otCustom, 611, false, &EncryptionAlgorithmValueConvertFunc},
    B(u"ForeignKeys", 612),
    S(u"DateFormat", 613),
    S(u"TimeFormat", 614),
    B(u"EnableLoadExtension", 615),
    B(u"NullForZeroDelphiDate", 112),
};

bool Matches(const TOption& option, std::u16string_view name) noexcept {
    // The substring test is case-sensitive (u16string_view::find), but the fallback is an ASCII
    // case-insensitive compare, so "transisolation" still matches by full name.
    if (option.PartialCompare && name.find(option.Name) != std::u16string_view::npos) return true;
    return rtl::SameTextAscii(option.Name, name);
}

}  // namespace

// The span views the static table, which lives for the whole program.
std::span<const TOption> SupportOptions() noexcept { return kOptions; }

void ConvertOption(std::u16string_view name, const char16_t* value, std::int32_t& optionID, bool toPointer,
                   rtl::Variant& res) {
    // A null value is read as empty text, so every branch gets a valid pointer; with toPointer the
    // address handed back is then that of this static array.
    static constexpr char16_t kEmpty[] = u"";
    if (!value) value = kEmpty;
    for (const TOption& option : kOptions) {
        if (!Matches(option, name)) continue;
        // optionID is set before converting, so if StrToInt throws, the caller's optionID already
        // holds the matched code while res is left untouched.
        optionID = option.OptionID;
        switch (option.OptionType) {
            case otString:
                // With toPointer, only the address is kept, stored as a 64-bit integer; without
                // it, the text is taken as a Variant string.
                res = toPointer ? rtl::Variant(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(value)))
                                : rtl::Variant::FromUString(value);
                break;
            case otInteger:
                // Trims before parsing, so " 30 " gives 30.
                res = rtl::Variant(rtl::StrToInt(rtl::Trim(value)));
                break;
            case otBoolean:
                // Only "true" in any ASCII case, after trimming, gives 1; "yes", "1" or empty text
                // give 0.
                res = rtl::Variant(static_cast<std::int32_t>(rtl::UpperCaseAscii(rtl::Trim(value)) == u"TRUE"));
                break;
            case otCustom:
                // The custom function gets the whole text as a view built from the NUL-terminated
                // pointer.
                res = option.ConvertValueFunc(value);
                break;
        }
        return;
    }
    // When no entry matches, the caller gets code 0 and the integer 0.
    optionID = 0;
    res = rtl::Variant(static_cast<std::int32_t>(0));
}

rtl::Variant IsolationValueConvertFunc(std::u16string_view value) {
    // Lower-cases without trimming, so "SnapShot" gives 4 but "snapshot " gives 0; the value 3 is
    // never produced.
    const std::u16string v = rtl::LowerCaseAscii(value);
    std::int32_t level = 0;  // read committed, also for unknown names
    if (v == u"repeatableread")
        level = 1;
    else if (v == u"dirtyread")
        level = 2;
    else if (v == u"snapshot")
        level = 4;
    return rtl::Variant(level);
}

rtl::Variant EncryptionAlgorithmValueConvertFunc(std::u16string_view value) {
    // A name's index in kNames is its code, so "aes128" gives 2 and "rc4" gives 6.
    static constexpr std::u16string_view kNames[] = {u"tripledes", u"blowfish", u"aes128", u"aes192",
                                                     u"aes256",    u"cast128",  u"rc4"};
    const std::u16string v = rtl::LowerCaseAscii(value);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(kNames)); ++i)
        if (v == kNames[i]) return rtl::Variant(i);
    return rtl::Variant(static_cast<std::int32_t>(7));  // "default" and anything unknown
}

}  // namespace dbx
