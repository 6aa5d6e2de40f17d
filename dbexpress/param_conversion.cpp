#include "dbexpress/param_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/blob.h"
#include "rtl/bcd.h"
#include "rtl/date_time.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "rtl/variant.h"

namespace dbx {

using namespace core;

namespace {

template <class T>
T ReadValue(const void* buffer) {
    T v{};
    std::memcpy(&v, buffer, sizeof v);
    return v;
}

template <class T>
void WriteValue(void* dest, T v) {
    std::memcpy(dest, &v, sizeof v);
}

void SetNullValue(TParamDesc& p) {
    p.SetNull(true);
    p.SetValue(rtl::Variant::Null());
}

bool IsBlobType(TDataType dt) { return dt == dtBlob || dt == dtMemo || dt == dtWideMemo; }

// The BCD record as the descriptor's value, with the type chosen by precision and scale.
void SetBcdValue(TParamDesc& p, const rtl::TBcd& bcd, std::int32_t precision, std::int32_t scale) {
    if (precision == 0 && scale == 0) {
        precision = bcd.Precision;
        scale = rtl::BcdScale(bcd);
    }
    if (bcd.Precision == 0) {
        SetNullValue(p);
        return;
    }
    if (precision <= 19 && scale == 0) p.SetDataType(dtInt64);
    else if (!(precision <= 14 && scale <= 4)) p.SetDataType(dtBCD);
    p.SetValue(rtl::Variant::FromUString(rtl::BcdToStr(bcd)));
}

// A text of at most maxUnits units before the first NUL.
std::string AnsiText(const void* buffer, std::int32_t maxUnits) {
    if (!buffer || maxUnits <= 0) return {};
    const auto* p = static_cast<const char*>(buffer);
    return std::string(p, strnlen(p, static_cast<std::size_t>(maxUnits)));
}

std::u16string WideText(const void* buffer, std::int32_t maxUnits) {
    if (!buffer || maxUnits <= 0) return {};
    std::u16string s(static_cast<std::size_t>(maxUnits), u'\0');
    std::memcpy(s.data(), buffer, s.size() * 2);
    s.resize(std::find(s.begin(), s.end(), u'\0') - s.begin());
    return s;
}

}  // namespace

TDBXResult16 SetParamDescValue(TParamDesc& p, std::int32_t dbxType, std::int32_t dbxSubType, std::int32_t precision,
                               std::int32_t scale, std::int32_t length, const void* buffer,
                               const TParamConversionContext& context) {
    const TDataType dt = p.GetDataType();
    const bool fixedInCall = dbxSubType == kDbxSubFixed && context.IsStoredProc;
    if (IsBlobType(dt)) {
        if (auto* blob = dynamic_cast<TBlob*>(p.GetObject())) {
            blob->Truncate(0);
            // Also for no bytes at all: an empty value, not null.
            blob->Write(0, std::max(length, 0), buffer);
            p.SetNull(false);
            return 0;
        }
    }
    switch (dt) {
        case dtString: {
            if (p.GetParamType() == pdInput) p.SetSize(std::max(length - 1, 0));
            std::string text = AnsiText(buffer, length - 1);
            if (fixedInCall && (length == 1 || text.empty())) SetNullValue(p);
            else p.SetValue(rtl::Variant::FromAnsi(std::move(text)));
            return 0;
        }
        case dtWideString: {
            if (p.GetParamType() == pdInput) p.SetSize(std::max(length / 2 - 1, 0));
            std::u16string text = WideText(buffer, (length - 2) / 2);
            if (fixedInCall && (length == 1 || text.empty())) {
                SetNullValue(p);
                return 0;
            }
            if (dbxSubType != kDbxSubFixed) p.SetSize(static_cast<int>(text.size()));
            p.SetValue(rtl::Variant::FromUString(std::move(text)));
            return 0;
        }
        case dtInt8: p.SetValue(rtl::Variant(ReadValue<std::int8_t>(buffer))); return 0;
        case dtInt16:
            if (dbxType == kDbxUInt8) p.SetValue(rtl::Variant(ReadValue<std::uint8_t>(buffer)));
            else p.SetValue(rtl::Variant(ReadValue<std::int16_t>(buffer)));
            return 0;
        case dtInt32: p.SetValue(rtl::Variant(ReadValue<std::int32_t>(buffer))); return 0;
        case dtUInt16: p.SetValue(rtl::Variant(ReadValue<std::uint16_t>(buffer))); return 0;
        case dtFloat:
            if (p.GetSize() == 4) p.SetValue(rtl::Variant(static_cast<double>(ReadValue<float>(buffer))));
            else p.SetValue(rtl::Variant(ReadValue<double>(buffer)));
            return 0;
        case dtMoney: {
            rtl::Currency c;
            c.scaled = ReadValue<std::int64_t>(buffer);
            p.SetValue(rtl::Variant::FromCurrency(c));
            return 0;
        }
        case dtInt64:
        case dtCurrency:
        case dtBCD:
            if (dbxType == kDbxInt64) p.SetValue(rtl::Variant(ReadValue<std::int64_t>(buffer)));
            else SetBcdValue(p, ReadValue<rtl::TBcd>(buffer), precision, scale);
            return 0;
        case dtDate:
        case dtTime:
        case dtDateTime: {
            rtl::TDateTime value = 0;
            switch (dbxType) {
                case kDbxDate: value = ReadValue<std::int32_t>(buffer) - rtl::kDateDelta; break;
                case kDbxTime: value = ReadValue<std::int32_t>(buffer) / static_cast<double>(rtl::kMSecsPerDay); break;
                case kDbxDateTime: {
                    const auto ms = static_cast<std::int64_t>(ReadValue<double>(buffer));
                    rtl::TTimeStamp ts;
                    ts.Date = static_cast<std::int32_t>(ms / rtl::kMSecsPerDay);
                    ts.Time = static_cast<std::int32_t>(ms % rtl::kMSecsPerDay);
                    value = rtl::TimeStampToDateTimeRaw(ts);
                    break;
                }
                case kDbxTimeStamp: value = rtl::SQLTimeStampToDateTime(ReadValue<rtl::TSQLTimeStamp>(buffer)); break;
                default: return static_cast<TDBXResult16>(DBXERR_NOTSUPPORTED);
            }
            if (value == 0.0 && context.IsStoredProc && context.NullForZeroDelphiDate) SetNullValue(p);
            else p.SetValue(rtl::Variant::FromDate(value));
            return 0;
        }
        case dtBoolean: p.SetValue(rtl::Variant(ReadValue<std::uint8_t>(buffer) != 0)); return 0;
        case dtBytes:
        case dtVarBytes:
        case dtBlob: {
            const auto* b = static_cast<const std::uint8_t*>(buffer);
            rtl::Variant::Bytes bytes;
            if (b && length > 0) bytes.assign(b, b + length);
            p.SetValue(rtl::Variant::FromBytes(std::move(bytes)));
            return 0;
        }
        case dtMemo: {
            std::string text;
            if (buffer && length > 0) text.assign(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
            p.SetValue(rtl::Variant::FromAnsi(std::move(text)));
            return 0;
        }
        case dtWideMemo: {
            std::u16string text;
            if (buffer && length > 1) {
                text.resize(static_cast<std::size_t>(length / 2));
                std::memcpy(text.data(), buffer, text.size() * 2);
            }
            p.SetValue(rtl::Variant::FromUString(std::move(text)));
            return 0;
        }
        default:
            return static_cast<TDBXResult16>(DBXERR_NOTSUPPORTED);
    }
}

TDBXResult16 GetParamDescValue(TParamDesc& p, std::int32_t length, TDataType dataType, void* value) {
    if (dataType == dtUnknown) dataType = p.GetDataType();
    if (IsBlobType(dataType)) {
        if (auto* blob = dynamic_cast<TBlob*>(p.GetObject())) {
            if (length > 0) blob->Read(0, length, value);
            return 0;
        }
    }
    if (length > 0 && p.GetSize() > length && dataType != dtString && dataType != dtWideString)
        return static_cast<TDBXResult16>(DBXERR_INVALIDLEN);
    const rtl::Variant v = p.GetValue();
    switch (dataType) {
        case dtString: {
            const std::string text = v.isEmptyOrNull() ? std::string() : v.toAnsiString();
            std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max(length, 0)));
            while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
            std::memcpy(value, text.data(), n);
            static_cast<char*>(value)[n] = '\0';
            return 0;
        }
        case dtWideString: {
            const std::u16string text = v.isEmptyOrNull() ? std::u16string() : v.toString();
            std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max(length, 0)));
            if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00) --n;
            std::memcpy(value, text.data(), n * 2);
            static_cast<char16_t*>(value)[n] = u'\0';
            return 0;
        }
        case dtInt8:
        case dtUInt8: WriteValue(value, static_cast<std::uint8_t>(v.toInt64())); return 0;
        case dtInt16:
        case dtUInt16: WriteValue(value, static_cast<std::uint16_t>(v.toInt64())); return 0;
        case dtInt32: WriteValue(value, static_cast<std::int32_t>(v.toInt64())); return 0;
        case dtInt64: WriteValue(value, v.toInt64()); return 0;
        case dtSingle:
        case dtFloat:
            // The single getter's buffer holds 4 bytes whatever size the parameter was declared with.
            if (dataType == dtSingle || p.GetSize() == 4) WriteValue(value, static_cast<float>(v.toDouble()));
            else WriteValue(value, v.toDouble());
            return 0;
        case dtMoney: WriteValue(value, v.toCurrency().scaled); return 0;
        case dtCurrency:
        case dtBCD: {
            std::u16string text = v.toString();
            for (char16_t& c : text)
                if (c == u',') c = u'.';
            WriteValue(value, rtl::StrToBcd(text));
            return 0;
        }
        case dtDate: {
            WriteValue(value, static_cast<std::int32_t>(rtl::DateTimeToTimeStamp(v.toDateTime()).Date));
            return 0;
        }
        case dtTime: {
            WriteValue(value, static_cast<std::int32_t>(rtl::DateTimeToTimeStamp(v.toDateTime()).Time));
            return 0;
        }
        case dtDateTime:
        case dtSQLTimeStamp: WriteValue(value, rtl::DateTimeToSQLTimeStamp(v.toDateTime())); return 0;
        case dtBoolean: {
            const bool b = v.toBool();
            switch (length) {
                case 1: WriteValue(value, static_cast<std::uint8_t>(b)); return 0;
                case 2: WriteValue(value, static_cast<std::uint16_t>(b)); return 0;
                case 4: WriteValue(value, static_cast<std::uint32_t>(b)); return 0;
                default: throw rtl::Exception(u"Length = " + rtl::IntToStr(length));
            }
        }
        case dtBytes:
        case dtVarBytes:
        case dtBlob:
        case dtMemo: {
            if (v.kind() == 8209) {
                const auto& bytes = v.bytes();
                const std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(std::max(length, 0)));
                std::memcpy(value, bytes.data(), n);
            } else if (!v.isEmptyOrNull()) {
                const std::string text = v.toAnsiString();
                if (!text.empty() && length != 0) *static_cast<char*>(value) = text[0];
            }
            return 0;
        }
        default:
            return static_cast<TDBXResult16>(DBXERR_NOTSUPPORTED);
    }
}

}  // namespace dbx
