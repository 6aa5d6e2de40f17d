#pragma once
// The database parameter buffer sent with an attach: the connection's settings and free-form lines.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/text.h"

namespace ib {

// Settings of the connection that go into every DPB, before the parameter lines.
struct TDPBSettings {
    std::u16string userName;
    std::u16string password;
    std::u16string charset;  // already resolved for Unicode mode (see EffectiveCharset)
    std::u16string role;
    bool trustedAuthentication = false;
    bool noDBTriggers = false;
    // The attach may go only to a server: the client's remote provider alone takes it (Firebird 3 clients and later).
    bool remoteOnly = false;
};

// The character set the connection asks for: in Unicode mode "UTF8" stays, anything else is "UNICODE_FSS".
std::u16string EffectiveCharset(std::u16string_view charset, bool useUnicode);

// The DPB item code of a name (without "isc_dpb_"), 0 when the table does not name it.
int DPBItemCode(std::u16string_view name);

// Builds the DPB. clientVersion is the client version times 10000 (it picks the text encodings and
// whether "wirecompression" goes out). Lines are "name=value"; see the connection for their kinds.
// Raises on an unsupported or unknown item, a number that does not convert, and a value longer than
// the 255 bytes that a one-byte length can describe (never truncated).
rtl::TBytes BuildDPB(const TDPBSettings& settings, const std::vector<std::u16string>& lines,
                     std::int64_t clientVersion);

}  // namespace ib
