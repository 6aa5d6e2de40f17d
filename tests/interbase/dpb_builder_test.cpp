// Database parameter buffers, byte for byte.

#include <gtest/gtest.h>

#include "interbase/dpb_builder.h"
#include "rtl/exceptions.h"

namespace {

using Bytes = rtl::TBytes;

// Checks BuildDPB, which turns a TDPBSettings record and "name=value" lines into a database
// parameter buffer for a given client version, and EffectiveCharset. Every buffer starts with the
// version byte 1, then the settings' items, then the lines' items. Texts go out as UTF-8 after a
// length byte and are refused beyond 255 bytes. Numbers take one byte for some items and four
// little-endian bytes for others. The configuration item 87 is written for client version 30000
// and dropped for 25000 and 70000.
constexpr std::int64_t kFirebird30 = 30000;
constexpr std::int64_t kFirebird25 = 25000;

// Lines alone with empty settings, for a Firebird 3 client unless another version is given.
Bytes Lines(std::vector<std::u16string> lines, std::int64_t version = kFirebird30) {
    return ib::BuildDPB({}, lines, version);
}

// Turns an rtl::Exception into its message so refusals can be compared by text; a call that does
// not throw gives "<no failure>".
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.what();
    }
    return "<no failure>";
}

TEST(DPBBuilder, WritesParameterLinesByKind) {
    struct Case {
        std::u16string line;
        Bytes bytes;  // after the version byte
    };
    // Names match with or without the "isc_dpb_" prefix and in any letter case. For example, 20000
    // for sweep_interval becomes 0x20 0x4E 0 0, and a text is its length, then its characters. A
    // line without '=' writes nothing unless it names utf8_filename. A wirecompression line goes
    // into item 87 as the text "WireCompression=true".
    const Case cases[] = {
        {u"isc_dpb_num_buffers=300", {5, 1, 44}},
        {u"sweep_interval=20000", {22, 4, 0x20, 0x4E, 0, 0}},
        {u"old_file_size=2000", {34, 4, 0xD0, 0x07, 0, 0}},
        {u"lc_messages=abc", {47, 3, 'a', 'b', 'c'}},
        {u"user_name=x", {28, 1, 'x'}},
        {u"sql_role_name=R", {60, 1, 'R'}},
        {u"online_dump=1", {33, 1}},
        {u"old_overwrite=0", {76, 0}},
        {u"activate_shadow=whatever", {21, 1, 0}},
        {u"sweep=1", {10, 1, 2}},
        {u"utf8_filename", {77, 0}},
        {u"ISC_DPB_FORCE_WRITE=1", {24, 1, 1}},
        {u"lc_messages", {}},            // without a value only utf8_filename counts
        {u"wirecompression=true", {87, 20, 'W', 'i', 'r', 'e', 'C', 'o', 'm', 'p', 'r', 'e', 's', 's', 'i', 'o', 'n',
                                   '=', 't', 'r', 'u', 'e'}},
    };
    for (const Case& c : cases) {
        // The expected buffer is the version byte 1 followed by the row's bytes.
        Bytes expected = {1};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(expected, Lines({c.line})) << std::string(c.line.begin(), c.line.end());
    }
}

TEST(DPBBuilder, WireCompressionNeedsAFirebird3Client) {
    // For client versions 25000 and 70000 the line is dropped, leaving the bare version byte.
    EXPECT_EQ(Bytes{1}, Lines({u"wirecompression=true"}, kFirebird25));
    EXPECT_EQ(Bytes{1}, Lines({u"wirecompression=true"}, 70000));
}

// An attach that may go only to a server names the remote provider alone, in the one configuration item that the
// client reads; a client before Firebird 3 knows no such item.
TEST(DPBBuilder, ARemoteOnlyAttachNamesTheRemoteProviderInTheOneConfigurationItem) {
    ib::TDPBSettings s;
    s.remoteOnly = true;
    const std::string providers = "Providers=Remote";
    Bytes expected = {1, 87, static_cast<std::uint8_t>(providers.size())};
    expected.insert(expected.end(), providers.begin(), providers.end());
    EXPECT_EQ(expected, ib::BuildDPB(s, {}, kFirebird30));

    // The wirecompression line joins the same item after a newline instead of opening a second
    // item, and its one length byte covers both texts.
    const std::string both = providers + "\nWireCompression=true";
    expected = {1, 87, static_cast<std::uint8_t>(both.size())};
    expected.insert(expected.end(), both.begin(), both.end());
    EXPECT_EQ(expected, ib::BuildDPB(s, {u"wirecompression=true"}, kFirebird30));
    // For a 25000 client even remoteOnly writes nothing.
    EXPECT_EQ(Bytes{1}, ib::BuildDPB(s, {u"wirecompression=true"}, kFirebird25));
}

TEST(DPBBuilder, WritesSettingsBeforeLines) {
    ib::TDPBSettings s;
    s.userName = u"SYSDBA";
    s.password = u"pw";
    s.charset = u"UTF8";
    s.role = u"R\u00C9";  // two bytes in UTF-8
    s.trustedAuthentication = true;
    s.noDBTriggers = true;
    // The order, traced: user name (28), password (29), charset (48), then the role as UTF-8, so
    // "RÉ" takes 3 bytes. Two items for the two flags follow, and only then the user_name line, so
    // its "u" is written after "SYSDBA" and does not replace it.
    const Bytes expected = {1,  28, 6, 'S', 'Y', 'S', 'D', 'B', 'A', 29, 2, 'p', 'w', 48, 4, 'U', 'T', 'F', '8',
                            60, 3,  'R', 0xC3, 0x89, 73, 1, 0, 72, 1, 1, 28, 1, 'u'};
    EXPECT_EQ(expected, ib::BuildDPB(s, {u"user_name=u"}, kFirebird30));
}

TEST(DPBBuilder, RefusesBadLines) {
    // A known constant that may not be set from a line and an unknown name are refused with
    // different messages; a number that does not parse raises rtl::EConvertError.
    EXPECT_EQ("Unsupported DPB constant (isc_dpb_no_db_triggers)", MessageOf([] { Lines({u"no_db_triggers=1"}); }));
    EXPECT_EQ("Unknown DPB constant (foo)", MessageOf([] { Lines({u"foo=1"}); }));
    EXPECT_THROW(Lines({u"num_buffers=many"}), rtl::EConvertError);
}

TEST(DPBBuilder, RefusesValuesLongerThanTheLengthByte) {
    // A cut value would let its tail be read as further items; it is refused whole instead.
    const std::u16string exact(255, u'a');
    const std::u16string over(256, u'a');
    // 255 characters still fit: version byte, code, length byte and 255 bytes.
    EXPECT_EQ(1u + 2 + 255, Lines({u"password=" + exact}).size());
    ib::TDPBSettings s;
    s.password = over;
    EXPECT_EQ("The value of DPB item isc_dpb_password is longer than 255 bytes",
              MessageOf([&] { ib::BuildDPB(s, {}, kFirebird30); }));
    s.password.clear();
    s.userName = over;
    // Each length-limited item is refused once it is too long: user name, role, charset and a
    // line's text.
    EXPECT_THROW(ib::BuildDPB(s, {}, kFirebird30), rtl::Exception);
    s.userName.clear();
    s.role = std::u16string(128, u'\u00E9');  // 128 characters, 256 bytes
    EXPECT_THROW(ib::BuildDPB(s, {}, kFirebird30), rtl::Exception);
    s.role.clear();
    s.charset = over;
    EXPECT_THROW(ib::BuildDPB(s, {}, kFirebird30), rtl::Exception);
    EXPECT_THROW(Lines({u"lc_messages=" + over}), rtl::Exception);
    // The wirecompression value is 255 characters, but the "WireCompression=" prefix pushes the
    // item past 255 bytes.
    EXPECT_THROW(Lines({u"wirecompression=" + exact}), rtl::Exception);
}

TEST(DPBBuilder, UnicodeModeNarrowsTheCharacterSet) {
    // In Unicode mode, win1252 and an empty name both become UNICODE_FSS while utf8 stays. Outside
    // Unicode mode the name passes through unchanged, even when empty.
    EXPECT_EQ(u"UNICODE_FSS", ib::EffectiveCharset(u"win1252", true));
    EXPECT_EQ(u"UNICODE_FSS", ib::EffectiveCharset(u"", true));
    EXPECT_EQ(u"utf8", ib::EffectiveCharset(u"utf8", true));
    EXPECT_EQ(u"win1252", ib::EffectiveCharset(u"win1252", false));
    EXPECT_EQ(u"", ib::EffectiveCharset(u"", false));
}

}  // namespace
