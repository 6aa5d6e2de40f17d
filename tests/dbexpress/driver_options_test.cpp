// The connection option table: name lookup and value conversion.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dbexpress/driver_options.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace {

using dbx::ConvertOption;

// Bundles ConvertOption's two out-parameters so a case can check the option code and the converted
// value together.
struct Converted {
    std::int32_t id;
    rtl::Variant value;
};

// Both outputs start at -1, so a result of 0 shows that ConvertOption overwrote them. toPointer
// defaults to false, which returns the text itself rather than its address.
Converted Convert(const std::u16string& name, const std::u16string& value, bool toPointer = false) {
    Converted c{-1, rtl::Variant(static_cast<std::int32_t>(-1))};
    ConvertOption(name, value.c_str(), c.id, toPointer, c.value);
    return c;
}

// Each case pins a lookup rule: a full name matches in any case, but TransIsolation, the only
// partial entry, matches as a substring only with its exact capitalisation, so "XTransIsolationY"
// gives 6 while "QuorixInterBase transisolation" gives 0. A listed name such as AutoCommit can
// return 0, the same as an unknown name.
TEST(OptionTable, NameLookupRules) {
    struct Case {
        std::u16string name;
        std::int32_t id;
    } cases[] = {
        {u"HostName", 10},
        {u"hostname", 10},
        {u"HOSTNAME", 10},
        {u"TransIsolation", 6},
        {u"transisolation", 6},  // the whole name matches without regard to case
        {u"QuorixInterBase TransIsolation", 6},
        {u"XTransIsolationY", 6},
        {u"QuorixInterBase transisolation", 0},  // contained, but not with the same capitalisation
        {u"AutoCommit", 0},                      // same code as an unknown name
        {u"NoSuchOption", 0},
        {u"", 0},
        {u"Host Name", 0},
        {u"CommandTimeout", 306},
        {u"Command Timeout", 306},
        {u"VendorLibOSx", 105},
        {u"vendorlib", 104},
        {u"NullForZeroDelphiDate", 112},
        {u"EncryptionAlgorithm", 611},
        {u"LockTimeout", 403},
        {u"WaitOnLocks", 4},
    };
    // The value "1" converts without throwing for every listed option, so only the returned code
    // is tested here.
    for (const auto& c : cases) {
        const Converted got = Convert(c.name, u"1");
        EXPECT_EQ(c.id, got.id) << rtl::Utf16ToUtf8(c.name);
    }
}

// The unknown name overwrites the preset -1 value with 0 rather than leaving it unchanged.
TEST(OptionTable, UnknownNameGivesZeroCodeAndZeroValue) {
    const Converted got = Convert(u"NoSuchOption", u"text");
    EXPECT_EQ(0, got.id);
    EXPECT_EQ(0, got.value.toInt32());
}

// Names are lowercased before going into the set, so two entries that differ only in case fail the
// test. The last check requires a converter function exactly on the otCustom entries.
TEST(OptionTable, TableHasEveryNameOnceAndOnlyTransIsolationIsPartial) {
    const auto table = dbx::SupportOptions();
    EXPECT_EQ(86u, table.size());
    std::set<std::u16string> names;
    for (const auto& option : table) {
        EXPECT_TRUE(names.insert(rtl::LowerCaseAscii(option.Name)).second) << rtl::Utf16ToUtf8(option.Name);
        EXPECT_EQ(option.Name == u"TransIsolation", option.PartialCompare) << rtl::Utf16ToUtf8(option.Name);
        EXPECT_EQ(option.OptionType == dbx::otCustom, option.ConvertValueFunc != nullptr);
    }
    // A name earlier in the table than a name containing it must still be found by itself.
    EXPECT_EQ(104, Convert(u"VendorLib", u"x").id);
    EXPECT_EQ(105, Convert(u"VendorLibOSx", u"x").id);
}

// Whitespace around the digits is trimmed. Letters, empty text, inner spaces and values beyond
// 32-bit range throw EConvertError instead.
TEST(OptionTable, IntegerValues) {
    EXPECT_EQ(3, Convert(u"SqlDialect", u"  3 ").value.toInt32());
    EXPECT_EQ(-5, Convert(u"LockTimeout", u"-5").value.toInt32());
    EXPECT_EQ(1000, Convert(u"VigilPort", u"\t1000\t").value.toInt32());
    for (const char16_t* bad : {u"3a", u"abc", u"", u"3 3", u"99999999999"}) {
        std::int32_t id = -1;
        rtl::Variant res;
        EXPECT_THROW(ConvertOption(u"SqlDialect", bad, id, true, res), rtl::EConvertError) << rtl::Utf16ToUtf8(bad);
    }
    // The failure message must quote the rejected text; here that is "four".
    try {
        std::int32_t id = 0;
        rtl::Variant res;
        ConvertOption(u"CharLength", u"four", id, true, res);
        FAIL() << "no conversion failure";
    } catch (const rtl::EConvertError& e) {
        EXPECT_NE(std::u16string::npos, e.message().find(u"four")) << e.what();
    }
}

// Only "true" in any case, after trimming, gives 1. Every other text, including "yes" and "1",
// gives 0 without throwing.
TEST(OptionTable, BooleanValues) {
    struct Case {
        std::u16string text;
        std::int32_t value;
    } cases[] = {
        {u"True", 1}, {u"true", 1}, {u"TRUE", 1}, {u"  tRuE  ", 1}, {u"False", 0},
        {u"yes", 0},  {u"1", 0},    {u"", 0},     {u"T RUE", 0},    {u"truex", 0},
    };
    for (const auto& c : cases) {
        const Converted got = Convert(u"Reconnect", c.text);
        EXPECT_EQ(106, got.id);
        EXPECT_EQ(c.value, got.value.toInt32()) << rtl::Utf16ToUtf8(c.text);
    }
}

// With toPointer false the result holds the text. With true it holds the address of the caller's
// buffer as an integer, so that buffer must outlive any use of the result.
TEST(OptionTable, StringValuesAsTextOrAddress) {
    const std::u16string value = u"server/3051";
    const Converted asText = Convert(u"HostName", value, false);
    EXPECT_EQ(u"server/3051", asText.value.toString());

    std::int32_t id = 0;
    rtl::Variant res;
    ConvertOption(u"HostName", value.c_str(), id, true, res);
    EXPECT_EQ(10, id);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(value.c_str()), static_cast<std::intptr_t>(res.toInt64()))
        << "the caller's own text is passed on, not a copy";
}

// Isolation names match in any case but are not trimmed: "snapshot " with a space gives 0, the
// same as unknown or empty text.
TEST(OptionTable, IsolationNames) {
    struct Case {
        std::u16string text;
        std::int32_t level;
    } cases[] = {
        {u"RepeatableRead", 1}, {u"REPEATABLEREAD", 1}, {u"snapshot", 4}, {u"DirtyRead", 2},
        {u"ReadCommitted", 0},  {u"snapshot ", 0},      {u" snapshot", 0}, {u"", 0},
        {u"custom", 0},
    };
    for (const auto& c : cases) {
        const Converted got = Convert(u"QuorixInterBase TransIsolation", c.text);
        EXPECT_EQ(6, got.id);
        EXPECT_EQ(c.level, got.value.toInt32()) << rtl::Utf16ToUtf8(c.text);
    }
}

// Each name's position in this list is its result, matched in any case ("aes192" gives 3). Unknown
// names, including "default", give 7.
TEST(OptionTable, EncryptionAlgorithmNames) {
    const std::u16string names[] = {u"TripleDES", u"Blowfish", u"AES128", u"aes192", u"AES256", u"Cast128", u"RC4"};
    for (std::int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(i, Convert(u"EncryptionAlgorithm", names[i]).value.toInt32()) << rtl::Utf16ToUtf8(names[i]);
    EXPECT_EQ(7, Convert(u"EncryptionAlgorithm", u"default").value.toInt32());
    EXPECT_EQ(7, Convert(u"EncryptionAlgorithm", u"rot13").value.toInt32());
}

// A null value acts as empty text: a boolean option gives 0, and a string option in pointer mode
// gives a non-null pointer to an empty string.
TEST(OptionTable, NullValueIsEmptyText) {
    std::int32_t id = 0;
    rtl::Variant res;
    ConvertOption(u"Reconnect", nullptr, id, true, res);
    EXPECT_EQ(106, id);
    EXPECT_EQ(0, res.toInt32());
    ConvertOption(u"RoleName", nullptr, id, true, res);
    EXPECT_EQ(3, id);
    // The address comes back as a 64-bit integer and is cast back to a pointer to read the text.
    const auto* text = reinterpret_cast<const char16_t*>(static_cast<std::intptr_t>(res.toInt64()));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(u'\0', text[0]);
}

}  // namespace
