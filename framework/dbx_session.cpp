/*
 * Wraps a loaded driver library's C exports in owning C++ objects. A driver creates connections, a
 * connection creates commands, and a command prepares SQL, binds parameters given as typed text
 * and executes into a reader; readers and commands render values back as UTF-8 text. DbxReader,
 * DbxCommand and DbxConnection close their handles in their destructors, and DbxDriver closes its
 * handle when it holds one. Most driver results pass through CheckResult, which turns a nonzero
 * code into DbxError carrying the handle's message. ParseParamSpec builds a ParamValue from a spec
 * text, setParam declares and fills it, and outputText reads outputs back in the same text formats
 * the reader uses.
 */
#include "framework/dbx_session.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "framework/param_text.h"
#include "rtl/bcd.h"
#include "rtl/date_time.h"
#include "rtl/text.h"

namespace framework {

namespace {

std::string U8(std::u16string_view s) { return rtl::Utf16ToUtf8(s); }

// Two upper-case hex digits per byte with no separator, so {0x0A, 0xFF} gives "0AFF".
std::string HexText(const std::uint8_t* p, std::size_t n) {
    std::string out;
    out.reserve(n * 2);
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// The shortest text that reads back as the same value of the type.
template <class Float>
std::string FloatText(Float v) {
    char text[64];
    // With no format or precision given, to_chars writes the shortest text that round-trips. Any
    // float or double text of that kind fits well within 64 characters.
    const auto written = std::to_chars(text, text + sizeof text, v);
    return std::string(text, written.ptr);
}

// Where the host does not know an output's described length, the longest text any output can be: a text column
// holds at most 32,767 bytes, each of which the driver hands over as at most three bytes of UTF-8 or one UTF-16
// unit.
constexpr std::int64_t kLongestTextBytes = 32767;
constexpr std::int64_t kLongestOutputUtf8 = 3 * kLongestTextBytes;
constexpr std::int64_t kLongestOutputUtf16 = kLongestTextBytes;

// A positive declared Size is used as it is. Otherwise a wide output gets 32,767 UTF-16 units and
// a narrow one 98,301 bytes.
std::int64_t OutputTextLength(const ParamValue& p) {
    if (p.Size > 0) return p.Size;
    return p.Type == dbxWideString ? kLongestOutputUtf16 : kLongestOutputUtf8;
}

struct TypeWord {
    const char* Word;
    std::int32_t Type, SubType;
};
// Maps the type words of parameter specs to a driver type and subtype. Each type and subtype pair
// appears once, so TypeWordOf gives back the word that FindTypeWord accepted. The two blob rows
// differ only in subtype.
constexpr TypeWord kTypeWords[] = {
    {"str", dbxString, 0},      {"wstr", dbxWideString, 0}, {"int", dbxInt32, 0},   {"smallint", dbxInt16, 0},
    {"bigint", dbxInt64, 0},    {"double", dbxDouble, 0},   {"single", dbxSingle, 0}, {"bcd", dbxBcd, 0},
    {"bool", dbxBoolean, 0},    {"date", dbxDate, 0},       {"time", dbxTime, 0},   {"timestamp", dbxTimeStamp, 0},
    {"bytes", dbxBlob, dbxSubBinary}, {"memo", dbxBlob, dbxSubMemo},
};

const TypeWord* FindTypeWord(std::string_view word) {
    for (const TypeWord& t : kTypeWords)
        if (word == t.Word) return &t;
    return nullptr;
}

// Reverse lookup used for error captions. A type and subtype pair that is not in the table shows
// as "?".
const char* TypeWordOf(const ParamValue& p) {
    for (const TypeWord& t : kTypeWords)
        if (p.Type == t.Type && p.SubType == t.SubType) return t.Word;
    return "?";
}

// Binds a value given as text with the setter of its type; a text that the type does not hold is refused
// (std::invalid_argument) before the setter runs.
DBXResult SetValue(const DriverApi& api, DBXWritableRowHandle row, std::int32_t ordinal, const ParamValue& p,
                   const std::u16string& wide, const rtl::TBcd& bcd) {
    // wide and bcd are worked out once by setParam, which also uses them to size the declaration.
    // bcd is filled for a non-null input, the only kind of BCD value that reaches this switch.
    switch (p.Type) {
        case dbxString:
            return api.DBXWritableRow_SetString(row, ordinal, p.Text.c_str(), static_cast<std::int64_t>(p.Text.size()));
        case dbxWideString:
            return api.DBXWritableRow_SetWideString(row, ordinal, wide.c_str(), static_cast<std::int64_t>(wide.size()));
        case dbxInt16: return api.DBXWritableRow_SetInt16(row, ordinal, SmallintOfText(p.Text));
        case dbxInt32: return api.DBXWritableRow_SetInt32(row, ordinal, IntOfText(p.Text));
        case dbxInt64: return api.DBXWritableRow_SetInt64(row, ordinal, BigintOfText(p.Text));
        case dbxDouble: return api.DBXWritableRow_SetDouble(row, ordinal, DoubleOfText(p.Text));
        case dbxSingle: return api.DBXWritableRow_SetSingle(row, ordinal, SingleOfText(p.Text));
        case dbxBcd: return api.DBXWritableRow_SetBcd(row, ordinal, bcd);
        // A Boolean is handed to the driver as -1 for true and 0 for false.
        case dbxBoolean: return api.DBXWritableRow_SetBoolean(row, ordinal, BoolOfText(p.Text) ? -1 : 0);
        case dbxDate: return api.DBXWritableRow_SetDate(row, ordinal, DateOfText(p.Text));
        case dbxTime: return api.DBXWritableRow_SetTime(row, ordinal, TimeOfText(p.Text));
        case dbxTimeStamp: {
            const DBXTimeStamp ts = TimeStampOfText(p.Text);
            return api.DBXWritableRow_SetTimeStamp(row, ordinal, &ts);
        }
        case dbxBlob: {
            // A memo is bound as the raw UTF-8 bytes of its text. A binary value is bound from its
            // text read as hexadecimal by BytesOfHexText.
            const std::vector<std::uint8_t> bytes =
                p.SubType == dbxSubMemo ? std::vector<std::uint8_t>(p.Text.begin(), p.Text.end())
                                        : BytesOfHexText(p.Text);
            const auto size = static_cast<std::int64_t>(bytes.size());
            // The whole value goes to the driver in one call from offset 0.
            return api.DBXWritableRow_SetBytes(row, ordinal, 0, bytes.data(), size, 0, size);
        }
        default:
            throw std::invalid_argument("unsupported parameter type " + std::to_string(p.Type));
    }
}

}  // namespace

// The text reads "what: result CODE", with ": message" added only when the driver supplied a
// message.
DbxError::DbxError(DBXResult code, const std::string& what, std::string message)
    : std::runtime_error(what + ": result " + std::to_string(code) + (message.empty() ? "" : ": " + message)),
      code_(code),
      message_(std::move(message)) {}

// Keeps the driver's code, puts the caption in place of the context, and puts the caption in front
// of the message. With no message, the message becomes the caption alone, so the failure still
// names the parameter.
DbxError Captioned(const DbxError& error, const std::string& caption) {
    return DbxError(error.code(), caption, error.message().empty() ? caption : caption + ": " + error.message());
}

// Asks for the length first, then allocates one extra unit for the terminator and cuts the text at
// the first NUL. A null handle, a failed call or a zero length gives empty text, so a failure to
// read the message never replaces the original error.
std::string HandleErrorMessage(const DriverApi& api, DBXHandle handle) {
    if (!handle) return {};
    std::int32_t length = 0;
    if (api.DBXBase_GetErrorMessageLength(handle, 0, &length) != 0 || length <= 0) return {};
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    if (api.DBXBase_GetErrorMessage(handle, 0, text.data()) != 0) return {};
    text.resize(rtl::StrLenW(text.c_str()));
    return U8(text);
}

void CheckResult(const DriverApi& api, DBXHandle handle, DBXResult rc, const char* what) {
    // Zero is success. The message is read from the same handle that returned the code.
    if (rc != 0) throw DbxError(rc, what, HandleErrorMessage(api, handle));
}

// Examples: "int:42" binds 42, "null:date" binds a typed null, and "out:wstr" declares an output.
// The text is split at the first colon only, so "str:a:b" binds "a:b", and "null:int" is checked
// for "null" before any type word.
ParamValue ParseParamSpec(const std::string& spec) {
    const std::size_t colon = spec.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("parameter without a type: " + spec);
    const std::string kind = spec.substr(0, colon);
    const std::string value = spec.substr(colon + 1);
    ParamValue p;
    const TypeWord* t = nullptr;
    if (kind == "null" || kind == "out") {
        t = FindTypeWord(value);
        if (!t) throw std::invalid_argument("unknown parameter type: " + value);
        // A blob output parameter has no length to read it by: refused before the statement runs.
        if (kind == "out" && t->Type == dbxBlob) throw std::invalid_argument("an output parameter cannot be " + value);
        p.IsNull = kind == "null";
        if (kind == "out") p.Direction = dbxParamOut;
    } else {
        t = FindTypeWord(kind);
        if (!t) throw std::invalid_argument("unknown parameter type: " + kind);
        p.Text = value;
    }
    p.Type = t->Type;
    p.SubType = t->SubType;
    return p;
}

// Rebuilds the spec's prefix and type word, for example "parameter 0 (null:bcd)". An input shows
// its type word but not its value.
std::string ParameterCaption(int ordinal, const ParamValue& p) {
    const char* prefix = p.Direction == dbxParamOut ? "out:" : p.IsNull ? "null:" : "";
    return "parameter " + std::to_string(ordinal) + " (" + prefix + TypeWordOf(p) + ")";
}

// DecodeDayNumber fills in the year, month and day, which are printed zero-padded as YYYY-MM-DD.
std::string DayNumberText(std::int32_t dayNumber) {
    int y = 0, m = 0, d = 0;
    rtl::DecodeDayNumber(dayNumber, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// ms counts milliseconds since midnight. 3723004 prints "01:02:03.004", and 3723000 prints
// "01:02:03" because whole seconds drop the fraction.
std::string TimeOfDayText(std::int32_t ms) {
    char buf[32];
    if (ms % 1000)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    return buf;
}

std::string TimeStampText(const DBXTimeStamp& ts) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", ts.Year, unsigned{ts.Month}, unsigned{ts.Day},
                  unsigned{ts.Hour}, unsigned{ts.Minute}, unsigned{ts.Second});
    std::string out = buf;
    // Like TimeOfDayText, the three-digit fraction field is added only when it is nonzero.
    if (ts.Fractions) {
        std::snprintf(buf, sizeof buf, ".%03u", static_cast<unsigned>(ts.Fractions));
        out += buf;
    }
    return out;
}

// ---- reader

DbxReader::DbxReader(const DriverApi& api, DBXReaderHandle handle) : api_(api), handle_(handle) {
    std::int32_t count = 0;
    CheckResult(api_, handle_, api_.DBXReader_GetColumnCount(handle_, &count), "DBXReader_GetColumnCount");
    // A negative column count is treated as zero columns, and the loop below then does not run.
    columns_.resize(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        ColumnInfo& c = columns_[static_cast<std::size_t>(i)];
        DBXWideChar name[520] = {};
        CheckResult(api_, handle_,
                    api_.DBXReader_GetColumnMetadata(handle_, i, name, &c.Type, &c.SubType, &c.Length, &c.Precision,
                                                     &c.Scale, &c.Flags),
                    "DBXReader_GetColumnMetadata");
        // The metadata is read once here, so text() can size its buffers and pick its getters
        // without asking the driver again.
        c.Name = U8(name);
    }
}

DbxReader::~DbxReader() { api_.DBXBase_Close(handle_); }

bool DbxReader::next() {
    const DBXResult rc = api_.DBXReader_Next(handle_);
    // DBX_EOF ends the rows without an error. Any other nonzero code throws through CheckResult.
    if (rc == DBX_EOF) return false;
    CheckResult(api_, handle_, rc, "DBXReader_Next");
    return true;
}

// Reads one column of the current row with the getter for its described type. Each getter's code
// is checked right after the call, and a null column returns nullopt whatever text was built. at()
// throws for an ordinal outside the columns.
std::optional<std::string> DbxReader::text(int ordinal) {
    const ColumnInfo& c = columns_.at(static_cast<std::size_t>(ordinal));
    DBXBool isNull = 0;
    DBXResult rc = 0;
    std::string out;
    auto check = [&](const char* what) { CheckResult(api_, handle_, rc, what); };
    switch (c.Type) {
        case dbxString: {
            // The buffer holds the larger of the length and four bytes per character of precision,
            // plus 8 spare bytes. Precision 31 with length 31 gives 132 bytes.
            buffer_.assign(static_cast<std::size_t>(std::max(c.Length, c.Precision * 4)) + 8, 0);
            rc = api_.DBXRow_GetString(handle_, ordinal, buffer_.data(), &isNull);
            check("DBXRow_GetString");
            out.assign(buffer_.data());
            break;
        }
        case dbxWideString: {
            std::u16string w(static_cast<std::size_t>(std::max(c.Length, c.Precision)) + 4, u'\0');
            rc = api_.DBXRow_GetWideString(handle_, ordinal, w.data(), &isNull);
            check("DBXRow_GetWideString");
            // The string is cut at the first NUL, because the buffer is larger than the value.
            w.resize(rtl::StrLenW(w.c_str()));
            out = U8(w);
            break;
        }
        case dbxBoolean: {
            DBXBool v = 0;
            rc = api_.DBXRow_GetBoolean(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetBoolean");
            out = v ? "true" : "false";
            break;
        }
        case dbxInt8: {
            std::int8_t v = 0;
            rc = api_.DBXRow_GetInt8(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetInt8");
            out = std::to_string(v);
            break;
        }
        case dbxUInt8: {
            std::uint8_t v = 0;
            rc = api_.DBXRow_GetUInt8(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetUInt8");
            out = std::to_string(v);
            break;
        }
        case dbxInt16:
        case dbxUInt16: {
            std::int16_t v = 0;
            rc = api_.DBXRow_GetInt16(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetInt16");
            // Unsigned 16-bit columns come through the signed getter and are reinterpreted, so a
            // stored 65535 reads "65535" and not "-1". The 32-bit case below works the same way.
            out = c.Type == dbxUInt16 ? std::to_string(static_cast<std::uint16_t>(v)) : std::to_string(v);
            break;
        }
        case dbxInt32:
        case dbxUInt32: {
            std::int32_t v = 0;
            rc = api_.DBXRow_GetInt32(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetInt32");
            out = c.Type == dbxUInt32 ? std::to_string(static_cast<std::uint32_t>(v)) : std::to_string(v);
            break;
        }
        case dbxInt64: {
            std::int64_t v = 0;
            rc = api_.DBXRow_GetInt64(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetInt64");
            out = std::to_string(v);
            break;
        }
        case dbxDouble: {
            double v = 0;
            rc = api_.DBXRow_GetDouble(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetDouble");
            out = FloatText(v);
            break;
        }
        case dbxSingle: {
            float v = 0;
            rc = api_.DBXRow_GetSingle(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetSingle");
            out = FloatText(v);
            break;
        }
        case dbxBcd:
        case dbxFmtBcd: {
            DBXBcd v{};
            rc = api_.DBXRow_GetBcd(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetBcd");
            out = U8(rtl::BcdToStr(v));
            break;
        }
        case dbxDate: {
            std::int32_t v = 0;
            rc = api_.DBXRow_GetDate(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetDate");
            out = DayNumberText(v);
            break;
        }
        case dbxTime: {
            std::int32_t v = 0;
            rc = api_.DBXRow_GetTime(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetTime");
            out = TimeOfDayText(v);
            break;
        }
        case dbxTimeStamp:
        case dbxDateTime: {
            DBXTimeStamp v{};
            rc = api_.DBXRow_GetTimeStamp(handle_, ordinal, &v, &isNull);
            check("DBXRow_GetTimeStamp");
            out = TimeStampText(v);
            break;
        }
        case dbxBlob:
        case dbxBytes:
        case dbxVarBytes: {
            std::int64_t length = 0;
            rc = api_.DBXRow_GetByteLength(handle_, ordinal, &length, &isNull);
            check("DBXRow_GetByteLength");
            // A null value skips the fetch. out stays empty and the null check at the end returns
            // nullopt.
            if (isNull) break;
            // Two spare bytes past the length. The size given to the driver leaves the last one
            // unused.
            buffer_.assign(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)) + 2, 0);
            std::int64_t got = 0;
            rc = api_.DBXRow_GetBytes(handle_, ordinal, 0, reinterpret_cast<std::uint8_t*>(buffer_.data()),
                                      static_cast<std::int32_t>(buffer_.size() - 1), 0, length, &got, &isNull);
            check("DBXRow_GetBytes");
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer_.data());
            // A count outside 0..length is clamped, so a negative count gives an empty value.
            std::size_t n = static_cast<std::size_t>(std::clamp<std::int64_t>(got, 0, length));
            if (c.Type == dbxVarBytes) {
                // A variable-bytes value starts with its 16-bit length, whatever the length it reports.
                std::uint16_t len16 = 0;
                std::memcpy(&len16, bytes, 2);
                n = std::min<std::size_t>(len16, buffer_.size() - 2);
                bytes += 2;
            }
            // A memo is the raw bytes, a wide blob is UTF-16 converted to UTF-8 (an odd last byte
            // is dropped), and any other blob is shown as hex.
            if (c.Type == dbxBlob && c.SubType == dbxSubMemo) out.assign(reinterpret_cast<const char*>(bytes), n);
            else if (c.Type == dbxBlob && c.SubType == dbxSubWide)
                out = U8(std::u16string(reinterpret_cast<const char16_t*>(bytes), n / 2));
            else out = HexText(bytes, n);
            break;
        }
        default:
            // A type with no rendering shows as "<type N>" instead of failing the whole row.
            out = "<type " + std::to_string(c.Type) + ">";
            break;
    }
    if (isNull) return std::nullopt;
    return out;
}

// ---- command

DbxCommand::DbxCommand(const DriverApi& api, DBXCommandHandle handle) : api_(api), handle_(handle) {}

DbxCommand::~DbxCommand() { api_.DBXBase_Close(handle_); }

void DbxCommand::prepare(const std::string& sql) {
    // SQL arrives as UTF-8 and is handed to the driver as UTF-16.
    const std::u16string text = rtl::Utf8ToUtf16(sql);
    CheckResult(api_, handle_, api_.DBXCommand_Prepare(handle_, text.c_str(), 0), "DBXCommand_Prepare");
}

void DbxCommand::setParams(const std::vector<ParamValue>& params) {
    DBXWritableRowHandle row = nullptr;
    // All parameters share the one row created here. Each failure is thrown again with a caption
    // naming its ordinal and spec: a DbxError stays a DbxError, and anything else, such as text
    // the type cannot hold, becomes std::invalid_argument.
    CheckResult(api_, handle_, api_.DBXCommand_CreateParameterRow(handle_, &row), "DBXCommand_CreateParameterRow");
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto ordinal = static_cast<std::int32_t>(i);
        try {
            setParam(row, ordinal, params[i]);
        } catch (const DbxError& e) {
            throw Captioned(e, ParameterCaption(ordinal, params[i]));
        } catch (const std::exception& e) {
            throw std::invalid_argument(ParameterCaption(ordinal, params[i]) + ": " + e.what());
        }
    }
}

void DbxCommand::setParam(DBXWritableRowHandle row, std::int32_t ordinal, const ParamValue& p) {
    // The type is declared first and the value set afterwards. An output is only declared.
    std::int64_t size = 0, precision = 0;
    std::int32_t scale = 0;
    const std::u16string wide = rtl::Utf8ToUtf16(p.Text);
    rtl::TBcd bcd{};
    switch (p.Type) {
        // A string's size and precision are its length: UTF-8 bytes for str and UTF-16 units for
        // wstr.
        case dbxString: size = precision = static_cast<std::int64_t>(p.Text.size()); break;
        case dbxWideString: size = precision = static_cast<std::int64_t>(wide.size()); break;
        case dbxInt16: size = 2; break;
        case dbxInt32: case dbxDate: case dbxTime: size = 4; break;
        case dbxInt64: case dbxDouble: size = 8; break;
        case dbxSingle: size = 4; break;
        case dbxBoolean: size = 2; break;
        case dbxTimeStamp: size = 16; break;
        case dbxBcd:
            // A BCD input takes its precision and scale from the parsed value. A null input is
            // declared with 18 digits and 4 places.
            size = 34;
            if (!p.IsNull && p.Direction != dbxParamOut) {
                bcd = rtl::StrToBcd(wide);
                precision = bcd.Precision;
                scale = rtl::BcdScale(bcd);
            } else if (p.Direction != dbxParamOut) {
                precision = 18;
                scale = 4;
            }
            // An output declares no places: it has its own.
            break;
        default: size = static_cast<std::int64_t>(p.Text.size()); break;
    }
    // An output text has no value to measure, so its declared size comes from OutputTextLength.
    if (p.Direction == dbxParamOut && (p.Type == dbxString || p.Type == dbxWideString))
        size = precision = OutputTextLength(p);
    // An Octets output is declared as variable bytes whatever its type word, and outputText then
    // reads it back as bytes.
    const std::int32_t type = p.Direction == dbxParamOut && p.Octets ? dbxVarBytes : p.Type;
    CheckResult(api_, handle_,
                api_.DBXParameterRow_SetParameterType(row, ordinal, u"", 0, p.Direction, type, p.SubType, size,
                                                      precision, scale),
                "DBXParameterRow_SetParameterType");
    if (p.Direction == dbxParamOut) return;
    const DBXResult rc = p.IsNull ? api_.DBXWritableRow_SetNull(row, ordinal)
                                  : SetValue(api_, row, ordinal, p, wide, bcd);
    CheckResult(api_, handle_, rc, "DBXWritableRow setter");
}

std::unique_ptr<DbxReader> DbxCommand::execute() {
    DBXReaderHandle reader = nullptr;
    CheckResult(api_, handle_, api_.DBXCommand_Execute(handle_, &reader), "DBXCommand_Execute");
    // A statement without a result set gives a null reader, not an error. ExecuteQuery in the
    // provider context turns that into an exception.
    if (!reader) return nullptr;
    return std::make_unique<DbxReader>(api_, reader);
}

std::int64_t DbxCommand::rowsAffected() {
    std::int64_t rows = 0;
    CheckResult(api_, handle_, api_.DBXCommand_GetRowsAffected(handle_, &rows), "DBXCommand_GetRowsAffected");
    return rows;
}

// Unlike the reader, the getter's code is checked once after the switch, under the single caption
// "output parameter". A type with no case throws before any getter runs.
std::optional<std::string> DbxCommand::outputText(int ordinal, const ParamValue& declared) {
    DBXBool isNull = 0;
    DBXResult rc = 0;
    std::string out;
    if (declared.Octets) {
        // The bytes up to the output's length, as many as the value holds.
        const std::int64_t length = std::max<std::int64_t>(declared.Size, 0);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length) + 1);
        std::int64_t got = 0;
        CheckResult(api_, handle_,
                    api_.DBXRow_GetBytes(handle_, ordinal, 0, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0,
                                         length, &got, &isNull),
                    "output parameter");
        if (isNull) return std::nullopt;
        // Only the bytes the driver reports are shown, clamped to 0..length, as hex.
        return HexText(bytes.data(), static_cast<std::size_t>(std::clamp<std::int64_t>(got, 0, length)));
    }
    switch (declared.Type) {
        case dbxString: {
            // The buffer is sized to the declared output length plus 4 spare units, and the value
            // is cut at the first NUL.
            std::string buf(static_cast<std::size_t>(OutputTextLength(declared)) + 4, '\0');
            rc = api_.DBXRow_GetString(handle_, ordinal, buf.data(), &isNull);
            out.assign(buf.c_str());
            break;
        }
        case dbxWideString: {
            std::u16string buf(static_cast<std::size_t>(OutputTextLength(declared)) + 4, u'\0');
            rc = api_.DBXRow_GetWideString(handle_, ordinal, buf.data(), &isNull);
            out = U8(buf.c_str());
            break;
        }
        case dbxInt16: {
            std::int16_t v = 0;
            rc = api_.DBXRow_GetInt16(handle_, ordinal, &v, &isNull);
            out = std::to_string(v);
            break;
        }
        case dbxInt32: {
            std::int32_t v = 0;
            rc = api_.DBXRow_GetInt32(handle_, ordinal, &v, &isNull);
            out = std::to_string(v);
            break;
        }
        case dbxInt64: {
            std::int64_t v = 0;
            rc = api_.DBXRow_GetInt64(handle_, ordinal, &v, &isNull);
            out = std::to_string(v);
            break;
        }
        case dbxDouble: {
            double v = 0;
            rc = api_.DBXRow_GetDouble(handle_, ordinal, &v, &isNull);
            out = FloatText(v);
            break;
        }
        case dbxSingle: {
            float v = 0;
            rc = api_.DBXRow_GetSingle(handle_, ordinal, &v, &isNull);
            out = FloatText(v);
            break;
        }
        case dbxBcd: {
            DBXBcd v{};
            rc = api_.DBXRow_GetBcd(handle_, ordinal, &v, &isNull);
            out = U8(rtl::BcdToStr(v));
            break;
        }
        case dbxDate: {
            std::int32_t v = 0;
            rc = api_.DBXRow_GetDate(handle_, ordinal, &v, &isNull);
            out = DayNumberText(v);
            break;
        }
        case dbxTime: {
            std::int32_t v = 0;
            rc = api_.DBXRow_GetTime(handle_, ordinal, &v, &isNull);
            out = TimeOfDayText(v);
            break;
        }
        case dbxTimeStamp: {
            DBXTimeStamp v{};
            rc = api_.DBXRow_GetTimeStamp(handle_, ordinal, &v, &isNull);
            out = TimeStampText(v);
            break;
        }
        case dbxBoolean: {
            DBXBool v = 0;
            rc = api_.DBXRow_GetBoolean(handle_, ordinal, &v, &isNull);
            out = v ? "true" : "false";
            break;
        }
        default:
            throw std::invalid_argument("unsupported output parameter type " + std::to_string(declared.Type));
    }
    CheckResult(api_, handle_, rc, "output parameter");
    if (isNull) return std::nullopt;
    return out;
}

// ---- connection

DbxConnection::DbxConnection(const DriverApi& api, DBXConnectionHandle handle) : api_(api), handle_(handle) {}

DbxConnection::~DbxConnection() { api_.DBXBase_Close(handle_); }

void DbxConnection::connect(const DriverProperties& properties) {
    std::vector<const DBXWideChar*> names, values;
    // The pointer arrays point into the strings held by properties, which stay alive for the whole
    // call.
    for (const auto& [n, v] : properties) {
        names.push_back(n.c_str());
        values.push_back(v.c_str());
    }
    CheckResult(api_, handle_,
                api_.DBXConnection_Connect(handle_, static_cast<std::int32_t>(properties.size()), names.data(),
                                           values.data()),
                "DBXConnection_Connect");
}

std::string DbxConnection::vendorProperty(const std::u16string& name) {
    constexpr std::int32_t kMaxLength = 1024;
    std::vector<DBXWideChar> value(kMaxLength + 1, 0);
    // Allows up to 1024 characters, more than the provider context's 128. Any failure code gives
    // empty text.
    if (api_.DBXConnection_GetVendorProperty(handle_, name.c_str(), value.data(), kMaxLength) != DBX_SUCCESS) return {};
    return rtl::Utf16ToUtf8(value.data());
}

std::unique_ptr<DbxCommand> DbxConnection::createCommand(const std::u16string& commandType) {
    RequireExport(reinterpret_cast<const void*>(api_.DBXConnection_CreateCommand), "DBXConnection_CreateCommand");
    DBXCommandHandle command = nullptr;
    CheckResult(api_, handle_, api_.DBXConnection_CreateCommand(handle_, commandType.c_str(), &command),
                "DBXConnection_CreateCommand");
    // A success code with no handle is still treated as a failure.
    if (!command) throw DbxError(DBX_ERROR, "DBXConnection_CreateCommand gave no command", {});
    return std::make_unique<DbxCommand>(api_, command);
}

// ---- driver

DbxDriver::DbxDriver(const std::string& libraryPath)
    : DbxDriver(libraryPath, DefaultDriverRegistryEntry(libraryPath)) {}

DbxDriver::DbxDriver(const std::string& libraryPath, const DriverProperties& registryEntry) : library_(libraryPath) {
    // library_ is constructed first. The API table is built from it, and then the driver is
    // obtained through the registry entry.
    api_ = std::make_unique<DriverApi>(library_);
    const DBXResult rc = library_.getDriver(registryEntry, driver_);
    // A failure code or a null driver throws. No message is read, because there is no handle to
    // ask.
    if (rc != 0 || !driver_) throw DbxError(rc, "DBXLoader_GetDriver", {});
}

DbxDriver::~DbxDriver() {
    // Closed only when the driver was obtained, through the API table built from the library.
    if (driver_) api_->DBXBase_Close(driver_);
}

std::unique_ptr<DbxConnection> DbxDriver::createConnection() {
    DBXConnectionHandle connection = nullptr;
    const DBXResult rc = api_->DBXDriver_CreateConnection(driver_, &connection);
    // No driver message is attached, because there is no connection handle to read it from.
    if (rc != 0 || !connection) throw DbxError(rc, "DBXDriver_CreateConnection", {});
    return std::make_unique<DbxConnection>(*api_, connection);
}

}  // namespace framework
