/*
 * Builds the database parameter buffer for an attach. A Writer collects a leading version byte
 * followed by coded items. The connection's fixed settings go first, then each free-form line is
 * split into a name and a value, mapped through the name table to an item code, and encoded by
 * that code's group. Every "wirecompression" line, together with the remote-only setting, goes
 * into a single config item written last.
 */
#include "interbase/dpb_builder.h"

#include <string.h>

#include <algorithm>
#include <array>

#include "interbase/charset_tables.h"
#include "interbase/client_charset.h"
#include "interbase/client_error.h"
#include "interbase/client_messages.h"
#include "interbase/text_marshal.h"
#include "rtl/exceptions.h"

namespace ib {

namespace {

// Position k holds the name of item code k+1, so inserting a name shifts every later code;
// "user_name" sits at index 27 and gets code 28, matching kUserName.
constexpr std::array<std::u16string_view, 77> kDPBNames = {
    u"cdd_pathname", u"allocation", u"journal", u"page_size", u"num_buffers", u"buffer_length", u"debug",
    u"garbage_collect", u"verify", u"sweep", u"enable_journal", u"disable_journal", u"dbkey_scope",
    u"number_of_users", u"trace", u"no_garbage_collect", u"damaged", u"license", u"sys_user_name",
    u"encrypt_key", u"activate_shadow", u"sweep_interval", u"delete_shadow", u"force_write", u"begin_log",
    u"quit_log", u"no_reserve", u"user_name", u"password", u"password_enc", u"sys_user_name_enc", u"interp",
    u"online_dump", u"old_file_size", u"old_num_files", u"old_file_name", u"old_start_page", u"old_start_seqno",
    u"old_start_file", u"drop_walfile", u"old_dump_id", u"wal_backup_dir", u"wal_chkptlen", u"wal_numbufs",
    u"wal_bufsize", u"wal_grp_cmt_wait", u"lc_messages", u"lc_ctype", u"cache_manager", u"shutdown", u"online",
    u"shutdown_delay", u"reserved", u"overwrite", u"sec_attach", u"disable_wal", u"connect_timeout",
    u"dummy_packet_interval", u"gbak_attach", u"sql_role_name", u"set_page_buffers", u"working_directory",
    u"sql_dialect", u"set_db_readonly", u"set_db_sql_dialect", u"gfix_attach", u"gstat_attach",
    u"gbak_ods_version", u"gbak_ods_minor_version", u"set_group_commit", u"gbak_validate", u"no_db_triggers",
    u"trusted_auth", u"process_name", u"instance_name", u"old_overwrite", u"utf8_filename"};

constexpr std::uint8_t kUserName = 28;
constexpr std::uint8_t kPassword = 29;
constexpr std::uint8_t kLcCtype = 48;
constexpr std::uint8_t kRoleName = 60;
constexpr std::uint8_t kNoDBTriggers = 72;
constexpr std::uint8_t kTrustedAuth = 73;
// Code 87 lies beyond the table's 77 codes, so no line can name it; only the gathered config text
// reaches it.
constexpr std::uint8_t kConfig = 87;

bool In(int code, std::initializer_list<int> codes) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

// Single use: Take moves the bytes out, leaving the writer empty.
class Writer {
public:
    Writer() {
        bytes_.reserve(2048);
        bytes_.push_back(isc_version1);
    }
    void Byte(std::uint8_t b) { bytes_.push_back(b); }
    void Bytes(std::initializer_list<std::uint8_t> bs) { bytes_.insert(bytes_.end(), bs); }
    // Little-endian, low byte first: 20000 (0x4E20) is written as 20 4E 00 00.
    void Int32(std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        Bytes({static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
               static_cast<std::uint8_t>(u >> 24)});
    }
    // A counted text item; a value the length byte cannot describe is refused, never cut.
    void Text(std::uint8_t code, std::u16string_view itemName, std::u16string_view value, bool utf8) {
        std::string encoded = StringToGDS(value, utf8);
        const std::size_t size = encoded.size();
        // An oversized value writes nothing, not even its code, so the buffer never holds a
        // partial item.
        if (size <= 255) {
            Byte(code);
            Byte(static_cast<std::uint8_t>(size));
            bytes_.insert(bytes_.end(), encoded.begin(), encoded.end());
        }
        // The copy may hold a password.
        if (!encoded.empty()) explicit_bzero(encoded.data(), encoded.size());
        // The throw comes after the wipe, so the encoded copy is zeroed on the error path too.
        if (size > 255)
            throw rtl::Exception(u"The value of DPB item isc_dpb_" + std::u16string(itemName) +
                                 u" is longer than 255 bytes");
    }
    rtl::TBytes Take() { return std::move(bytes_); }

private:
    static constexpr std::uint8_t isc_version1 = 1;
    rtl::TBytes bytes_;
};

}  // namespace

// With useUnicode false the name passes unchanged; "utf8" in any case is kept as spelled; an alias
// whose engine id is UTF8 becomes "UTF8"; any other name becomes "UNICODE_FSS".
std::u16string EffectiveCharset(std::u16string_view charset, bool useUnicode) {
    if (!useUnicode) return std::u16string(charset);
    if (rtl::UpperCaseAscii(charset) == u"UTF8") return std::u16string(charset);
    // An alias of UTF8 (UTF-8, UTF_8) is UTF8 too.
    const TEngineCharset* set = EngineCharsetByName(charset);
    if (set && set->id == kCharsetUtf8) return u"UTF8";
    return u"UNICODE_FSS";
}

// A linear search whose result is the index plus one, so 0 can only mean the name is not in the
// table.
int DPBItemCode(std::u16string_view name) {
    for (std::size_t k = 0; k < kDPBNames.size(); ++k)
        if (kDPBNames[k] == name) return static_cast<int>(k) + 1;
    return 0;
}

rtl::TBytes BuildDPB(const TDPBSettings& settings, const std::vector<std::u16string>& lines,
                     std::int64_t clientVersion) {
    // Firebird 2.5 and later take role names (and from 3.0 credentials) in UTF-8; InterBase 6+ in ANSI.
    const bool fb25 = clientVersion >= 25000 && clientVersion < 60000;
    // A clientVersion of 25000 sets only fb25, 30000 or 40000 sets both, and 60000 or more sets
    // neither.
    const bool fb30 = clientVersion >= 30000 && clientVersion < 60000;
    Writer w;
    // Settings are written before the lines, so a line that names user_name again adds a second
    // item instead of replacing the first.
    if (!settings.userName.empty()) w.Text(kUserName, u"user_name", settings.userName, fb30);
    if (!settings.password.empty()) w.Text(kPassword, u"password", settings.password, fb30);
    if (!settings.charset.empty()) w.Text(kLcCtype, u"lc_ctype", settings.charset, false);
    if (!settings.role.empty()) w.Text(kRoleName, u"sql_role_name", settings.role, fb25);
    if (settings.trustedAuthentication) w.Bytes({kTrustedAuth, 1, 0});
    if (settings.noDBTriggers) w.Bytes({kNoDBTriggers, 1, 1});
    // The client reads the first configuration item only: every setting goes into one.
    std::u16string config;
    if (settings.remoteOnly && fb30) config = u"Providers=Remote";

    for (const std::u16string& line : lines) {
        const auto eq = line.find(u'=');
        std::u16string name;
        std::u16string value;
        if (eq == std::u16string::npos) {
            name = rtl::LowerCaseAscii(rtl::Trim(line));
            // A line without '=' is skipped unless it names utf8_filename, which needs no value.
            if (name != u"utf8_filename") continue;
        } else {
            name = rtl::LowerCaseAscii(line.substr(0, eq));
            value = line.substr(eq + 1);
        }
        // Only the name is lowercased and stripped of its prefix; the value keeps its spaces for
        // text items.
        if (name.starts_with(u"isc_dpb_")) name.erase(0, 8);

        if (name == u"wirecompression") {
            // Lines are joined by newlines, for example "Providers=Remote\nWireCompression=true";
            // before 3.0 clients the line is dropped.
            if (fb30) config += (config.empty() ? u"" : u"\n") + (u"WireCompression=" + value);
            continue;
        }
        const int code = DPBItemCode(name);
        if (code == 0) RaiseError(SUnknownDPBConstant, name);
        const auto c = static_cast<std::uint8_t>(code);
        auto number = [&] { return rtl::StrToInt(rtl::Trim(value)); };
        // These text items are always sent in ANSI, whatever the client version.
        if (In(code, {18, 19, 20, 28, 29, 30, 36, 47, 48, 74, 75})) {
            w.Text(c, name, value, false);
        } else if (code == kRoleName) {
            w.Text(c, name, value, fb25);
        } else if (In(code, {5, 9, 13, 17, 24, 27, 54, 63})) {
            const std::int32_t v = number();
            // A length byte of 1, then the value: "num_buffers=75" gives 05 01 4B.
            w.Bytes({c, 1, static_cast<std::uint8_t>(v)});
        } else if (In(code, {33, 76})) {
            const std::int32_t v = number();
            w.Bytes({c, static_cast<std::uint8_t>(v)});
        } else if (In(code, {22, 34})) {
            // Counts that need more than a byte take the four-byte numeric form.
            const std::int32_t v = number();
            // "sweep_interval=20000" gives 16 04 20 4E 00 00.
            w.Bytes({c, 4});
            w.Int32(v);
        } else if (In(code, {21, 23, 25, 26})) {
            // Switch items whose line value is ignored; each is written with a single zero byte.
            w.Bytes({c, 1, 0});
        } else if (code == 10) {
            // Code 10 is always written with the value 2, whatever the line says.
            w.Bytes({c, 1, 2});
        } else if (code == 77) {
            w.Bytes({c, 0});
        } else {
            // Names that are in the table but belong to no group above are refused here.
            RaiseError(SUnsupportedDPBConstant, name);
        }
    }
    if (!config.empty()) w.Text(kConfig, u"config", config, false);
    return w.Take();
}

}  // namespace ib
