/*
 * Runs a metadata reader's catalogue queries on a driver connection and exposes their results as
 * framework tables. ExecuteQuery rewrites named markers to positional ones with
 * BindNamedParameters, prepares the text on a fresh command, binds each value as a wide string or
 * null, executes, and hands the command and reader to a TDBXReaderTable. That table converts a
 * whole driver row to TDBXValue on each Next and serves it through GetWritableValue until the next
 * call. GetVendorProperty reads connection settings straight from the driver export, renaming one
 * property and respelling Boolean answers.
 */
#include "framework/dbx_provider_context.h"

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace framework {

namespace {

// A marker name starts with an ASCII letter or underscore, and digits and '$' may follow. So ':1'
// and ':$x' are left as they stand and are not bound.
bool IsNameStart(char16_t c) noexcept { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }
bool IsNamePart(char16_t c) noexcept { return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'$'; }

// Position just after the literal or quoted identifier opening at `start`; a doubled quote stays inside.
std::size_t SkipQuoted(std::u16string_view sql, std::size_t start) noexcept {
    const char16_t quote = sql[start];
    std::size_t i = start + 1;
    while (i < sql.size()) {
        if (sql[i] == quote) {
            // A doubled quote, as in 'it''s', is the quote character itself. Both characters are
            // stepped over and the scan stays inside the literal.
            if (i + 1 < sql.size() && sql[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    // An unclosed literal runs to the end of the text, so no colon after it is taken as a marker.
    return sql.size();
}

std::size_t SkipComment(std::u16string_view sql, std::size_t start) noexcept {
    if (sql[start] == u'-') {
        const auto end = sql.find(u'\n', start);
        return end == std::u16string_view::npos ? sql.size() : end + 1;
    }
    const auto end = sql.find(u"*/", start + 2);
    return end == std::u16string_view::npos ? sql.size() : end + 2;
}

// Integer columns, and decimal ones without fraction digits: the server's BIGINT results (counts,
// positions plus one) reach the framework as decimals unless large integers are enabled.
bool IsIntegerColumn(const ColumnInfo& c) noexcept {
    switch (c.Type) {
        case dbxInt8: case dbxUInt8: case dbxInt16: case dbxUInt16: case dbxInt32: case dbxUInt32: case dbxInt64:
            return true;
        case dbxBcd: case dbxFmtBcd:
            return c.Scale == 0;
        default:
            return false;
    }
}

TDBXColumnList ReaderColumns(const DbxReader& reader) {
    TDBXColumnList columns;
    for (const ColumnInfo& c : reader.columns())
        columns.push_back({rtl::Utf8ToUtf16(c.Name), c.Type, c.Precision > 0 ? c.Precision : c.Length});
    return columns;
}

// The framework writes Boolean values as "true" and "false"; the driver answers "True" and "False".
std::u16string FrameworkBooleanText(std::u16string text) {
    if (rtl::SameTextAscii(text, u"true")) return u"true";
    if (rtl::SameTextAscii(text, u"false")) return u"false";
    return text;
}

}  // namespace

// copied marks the first character not yet appended. Each marker appends the stretch before it and
// then '?'. Example: "a = :N or b = :n" with names {"N"} gives "a = ? or b = ?", with value 0
// bound twice.
TDBXPositionalQuery BindNamedParameters(std::u16string_view sql, const std::vector<std::u16string>& names,
                                        const std::vector<TDBXNullableText>& values) {
    TDBXPositionalQuery result;
    result.Sql.reserve(sql.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char16_t c = sql[i];
        if (c == u'\'' || c == u'"') {
            i = SkipQuoted(sql, i);
        } else if ((c == u'-' && i + 1 < sql.size() && sql[i + 1] == u'-') ||
                   (c == u'/' && i + 1 < sql.size() && sql[i + 1] == u'*')) {
            i = SkipComment(sql, i);
        } else if (c == u':' && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
            std::size_t end = i + 2;
            while (end < sql.size() && IsNamePart(sql[end])) ++end;
            const std::u16string_view name = sql.substr(i + 1, end - i - 1);
            std::size_t index = 0;
            while (index < names.size() && !rtl::SameTextAscii(names[index], name)) ++index;
            if (index == names.size())
                throw rtl::Exception(u"The query has no parameter named " + std::u16string(name));
            // The colon and the name are both dropped here, because copied jumps to end below.
            result.Sql.append(sql.substr(copied, i - copied));
            result.Sql.push_back(u'?');
            result.Values.push_back(index < values.size() ? values[index] : std::nullopt);
            copied = i = end;
        } else {
            ++i;
        }
    }
    // Appends whatever follows the last marker, or the whole text when there is no marker.
    result.Sql.append(sql.substr(copied));
    return result;
}

// ---- TDBXReaderTable

TDBXReaderTable::TDBXReaderTable(std::u16string collectionName, std::unique_ptr<DbxCommand> command,
                                 std::unique_ptr<DbxReader> reader)
    : TDBXTable(std::move(collectionName), ReaderColumns(*reader)),
      command_(std::move(command)),
      reader_(std::move(reader)),
      row_(reader_->columns().size()) {}

TDBXReaderTable::~TDBXReaderTable() = default;

bool TDBXReaderTable::Next() {
    // Cleared before reading, so the end of the rows, or an exception from the driver partway
    // through a row, leaves GetWritableValue refusing to serve the stale values.
    onRow_ = false;
    if (!reader_->next()) return false;
    const auto& columns = reader_->columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto text = reader_->text(static_cast<int>(i));
        if (!text) {
            row_[i] = TDBXValue();
        } else if (std::int64_t n = 0; IsIntegerColumn(columns[i]) && rtl::TryStrToInt64(rtl::Utf8ToUtf16(*text), n)) {
            row_[i] = TDBXValue(n);
        } else if (columns[i].Type == dbxBoolean) {
            // DbxReader::text spells Booleans as exactly "true" or "false", so no other text reads
            // as true.
            row_[i] = TDBXValue(*text == "true");
        } else {
            row_[i] = TDBXValue(rtl::Utf8ToUtf16(*text));
        }
    }
    onRow_ = true;
    return true;
}

const TDBXValue& TDBXReaderTable::GetWritableValue(int ordinal) {
    if (!onRow_) throw rtl::Exception(u"The collection " + CollectionName() + u" has no current row");
    // The ordinal indexes the row vector directly, so it must be below the column count.
    return row_[static_cast<std::size_t>(ordinal)];
}

// ---- TDBXDataExpressProviderContext

TDBXDataExpressProviderContext::TDBXDataExpressProviderContext(DbxConnection& connection) : connection_(connection) {}

TDBXDataExpressProviderContext::~TDBXDataExpressProviderContext() = default;

std::u16string TDBXDataExpressProviderContext::GetVendorProperty(std::u16string_view name) {
    const std::u16string driverName = name == u"QuoteCharEnabled" ? u"UseQuoteChar" : std::u16string(name);
    // The framework's buffer: 128 characters and the terminating NUL.
    constexpr std::int32_t kMaxLength = 128;
    DBXWideChar value[kMaxLength + 1] = {};
    const DriverApi& api = connection_.api();
    // Any failure code, including a name the driver does not know, gives empty text instead of an
    // exception.
    if (api.DBXConnection_GetVendorProperty(connection_.handle(), driverName.c_str(), value, kMaxLength) != DBX_SUCCESS)
        return {};
    // Forces a terminator into the spare slot, so the conversion stops after 128 characters
    // whatever the driver wrote.
    value[kMaxLength] = 0;
    return FrameworkBooleanText(value);
}

std::unique_ptr<TDBXTable> TDBXDataExpressProviderContext::ExecuteQuery(
    const std::u16string& sql, const std::vector<std::u16string>& parameterNames,
    const std::vector<TDBXNullableText>& parameterValues) {
    const TDBXPositionalQuery query = BindNamedParameters(sql, parameterNames, parameterValues);
    auto command = connection_.createCommand(u"Dbx.SQL");
    command->prepare(rtl::Utf16ToUtf8(query.Sql));
    // A parameter row is created only when the rewritten text holds at least one marker.
    if (!query.Values.empty()) {
        std::vector<ParamValue> params;
        params.reserve(query.Values.size());
        for (const TDBXNullableText& v : query.Values) {
            ParamValue p;
            p.Type = dbxWideString;
            p.IsNull = !v.has_value();
            if (v) p.Text = rtl::Utf16ToUtf8(*v);
            params.push_back(std::move(p));
        }
        command->setParams(params);
    }
    auto reader = command->execute();
    if (!reader) throw rtl::Exception(u"The catalogue query gave no result set");
    // The table owns both the command and its reader, so the cursor lives as long as the table
    // does. The connection must still outlive both.
    return std::make_unique<TDBXReaderTable>(u"Query", std::move(command), std::move(reader));
}

}  // namespace framework
