/*
 * Builds the socket layer's error texts. A fixed table maps message numbers to templates, and
 * FormatText fills in their %s, %d and %X placeholders. The remaining functions join a template,
 * the system's text for an error number and a code line into one message. VioMessageText is a
 * linear lookup; its empty result for an unknown number passes through FormatText as an empty
 * template. Nothing here keeps state, and every function builds a fresh string from its inputs.
 */
#include "monitor/vio_consts.h"

#include <netdb.h>

#include <cstdio>
#include <system_error>

#include "rtl/text.h"

namespace monitor {

namespace {

// One row of the message table: a message number and its text. The text is a view of a string
// literal, so it stays valid for the life of the program.
struct Entry {
    int number;
    std::u16string_view text;
};

// Searched linearly by number, so the numbers need not be contiguous; there are two separate runs
// here. A number listed twice would always answer with its first row.
constexpr Entry kMessages[] = {
    {SSocketNotConnected, u"Socket not connected"},
    {SCannotChangeHost, u"Cannot change host for the active connection"},
    {SCannotChangePort, u"Cannot change port for the active connection"},
    {SCannotChangeIPVersion, u"Cannot change TCP/IP version for the active connection"},
    {SUnknownHost, u"Unknown host '%s'"},
    {SCannotCreateSocket, u"Cannot create TCP/IP socket"},
    {SCannotBind, u"Cannot bind to address '%s'"},
    {SCannotConnect, u"Cannot connect to server on host '%s'"},
    {SConnectTimedOut, u"Cannot connect to server on host '%s': Connection timed out"},
    {SUnknownSocketError, u"Unknown socket error"},
    {SErrorOnDataWaiting, u"Error on data waiting from the connection"},
    {SErrorOnDataReading, u"Error on data reading from the connection"},
    {SErrorOnDataWriting, u"Error on data writing to the connection"},
    {SInvalidSocketWriting, u"Error on data writing to the connection: Invalid socket"},
    {SErrorOnListening, u"Error on listening for incoming connection"},
    {SErrorOnAccepting, u"Error on accepting of incoming connection attempt"},
    {SErrorOnRetrievingOptions, u"Error on retrieving socket options"},
    {SSocketError, u"Socket error"},
};

}  // namespace

std::u16string_view VioMessageText(int number) noexcept {
    for (const auto& e : kMessages)
        if (e.number == number) return e.text;
    // A number not in the table yields an empty view rather than failing, so a caller such as
    // RefuseChange then carries an empty text.
    return {};
}

// Scans fmt once and takes the arguments left to right as specifiers match. Example: "%s %d%%"
// with {u"Port", 70000} gives "Port 70000%".
std::u16string FormatText(std::u16string_view fmt, std::initializer_list<FormatArg> args) {
    std::u16string out;
    // Reserves room for the template plus 32 characters of argument text; a longer result simply
    // reallocates.
    out.reserve(fmt.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        const char16_t c = fmt[i];
        // A lone '%' as the very last character is copied literally, since no specifier follows
        // it.
        if (c != u'%' || i + 1 >= fmt.size()) {
            out += c;
            continue;
        }
        const char16_t spec = fmt[++i];
        if (spec == u'%') {
            out += u'%';
            continue;
        }
        // An unknown specifier, or a known one with no argument left, is copied as written and
        // consumes no argument. For example, "%q" stays "%q", and a third "%d" with only two
        // arguments stays "%d".
        if (next == args.end() || (spec != u's' && spec != u'd' && spec != u'X')) {
            out += c;
            out += spec;
            continue;
        }
        const FormatArg& arg = *next++;
        // A text argument is inserted as it is, whatever the specifier, so a text given for %d
        // prints that text.
        if (const auto* text = std::get_if<std::u16string_view>(&arg)) {
            out += *text;
            continue;
        }
        const std::int64_t number = std::get<std::int64_t>(arg);
        if (spec == u'X') {
            char buf[24];
            // The number is truncated to 32 bits before printing, so -1 becomes FFFFFFFF and 255
            // becomes FF. Eight hex digits fit easily in the 24-byte buffer.
            std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(static_cast<std::uint32_t>(number)));
            out += rtl::Utf8ToUtf16(buf);
        } else {
            out += rtl::IntToStr(number);
        }
    }
    return out;
}

std::u16string SocketErrorCodeText(int code) {
    // Example: code 111 gives "Socket Error Code: 111($6F)".
    return FormatText(u"Socket Error Code: %d($%X)", {std::int64_t{code}, std::int64_t{code}});
}

// Builds the lead, the system's message for the errno value and the code line, separated by CR LF.
std::u16string SystemErrorText(std::u16string_view lead, int code) {
    std::u16string text(lead);
    text += u":\r\n";
    text += rtl::Utf8ToUtf16(std::system_category().message(code));
    text += u".\r\n";
    text += SocketErrorCodeText(code);
    return text;
}

std::u16string UnknownHostText(std::u16string_view host, int resolverResult, int systemError) {
    std::u16string text = FormatText(VioMessageText(SUnknownHost), {host});
    // The system form is used only when getaddrinfo reported EAI_SYSTEM together with a nonzero
    // errno. Its lead already names the host.
    if (resolverResult == EAI_SYSTEM && systemError != 0) return SystemErrorText(text, systemError);
    // A resolver that answers without an address has not found the name either.
    text += u":\r\n";
    text += rtl::Utf8ToUtf16(::gai_strerror(resolverResult != 0 ? resolverResult : EAI_NONAME));
    text += u".";
    return text;
}

std::u16string PortOutOfRangeText(std::u16string_view name, std::int64_t port) {
    return FormatText(u"%s %d is out of range: a TCP port lies between 0 and %d", {name, port, kMaxPort});
}

std::u16string ReceiveCountText(std::int64_t count) {
    return FormatText(u"Cannot receive %d bytes: a receive asks for at least 1 byte", {count});
}

}  // namespace monitor
