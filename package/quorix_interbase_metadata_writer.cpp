/*
 * Writes the SQL text of column types for DDL. MakeSqlDataType sends ANSI string types to
 * FormatStringType, blob types to FormatBlobType and every other type to the base writer. Both
 * formatters append to the caller's buffer and add a UNICODE_FSS character set when the column
 * row's unicode flag is set. The concrete writer attaches its metadata reader from its constructor
 * through Open and answers the capability queries with fixed values. ClassInfo exposes a factory
 * that builds that writer.
 */
#include "package/quorix_interbase_metadata_writer.h"

#include <cstdint>

#include "package/quorix_interbase_metadata_reader.h"
#include "rtl/text.h"

namespace package {

namespace {

namespace T = framework::TDBXDataTypes;

// Ordinals of the framework's columns layout.
constexpr int kOrdinalPrecision = 5;
constexpr int kOrdinalDbxDataType = 12;
constexpr int kOrdinalIsUnicode = 14;

std::unique_ptr<framework::TDBXBaseMetaDataWriter> CreateWriter() {
    return std::make_unique<TDBXQuorixInterBaseMetaDataWriter>();
}

}  // namespace

void TDBXQuorixInterBaseCustomMetaDataWriter::MakeSqlDataType(std::u16string& buffer,
                                                              const framework::TDBXDataTypeDescription& dataType,
                                                              const framework::TDBXSingleValueRow& columnRow,
                                                              const std::vector<int>& overrides) {
    switch (dataType.DbxDataType()) {
    case T::AnsiStringType: FormatStringType(buffer, dataType, columnRow, overrides); break;
    case T::BlobType: FormatBlobType(buffer, columnRow); break;
    default: TDBXBaseMetaDataWriter::MakeSqlDataType(buffer, dataType, columnRow, overrides); break;
    }
}

void TDBXQuorixInterBaseCustomMetaDataWriter::FormatStringType(std::u16string& buffer,
                                                               const framework::TDBXDataTypeDescription& dataType,
                                                               const framework::TDBXSingleValueRow& columnRow,
                                                               const std::vector<int>& overrides) {
    // With no overrides, or a negative first one, the length comes from the row's precision
    // column. The casts keep the low 32 bits of that value, and the -1 fallback leaves size
    // negative, so no length is written. For example, overrides {20} on a variable-length type
    // give VARCHAR(20), while a precision of 0 gives a bare VARCHAR.
    std::int32_t size = overrides.empty() ? -1 : overrides[0];
    if (size < 0)
        size = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(columnRow.Value(kOrdinalPrecision).AsInt64(-1))));
    buffer += dataType.IsFixedLength() ? u"CHAR" : u"VARCHAR";
    if (size > 0) buffer += u"(" + rtl::IntToStr(size) + u")";
    if (UnicodeSpecificationRequired(columnRow)) buffer += u" CHARACTER SET UNICODE_FSS";
}

void TDBXQuorixInterBaseCustomMetaDataWriter::FormatBlobType(std::u16string& buffer,
                                                             const framework::TDBXSingleValueRow& columnRow) {
    // The row's own data type picks the sub type: 0 for anything other than ANSI or wide strings,
    // and only those two can ask for the unicode character set. An ANSI row with its unicode flag
    // set gives BLOB SUB_TYPE 1 CHARACTER SET UNICODE_FSS.
    const std::int64_t columnType = columnRow.Value(kOrdinalDbxDataType).AsInt64(T::BlobType);
    std::u16string_view subType = u"0";
    bool unicode = false;
    if (columnType == T::AnsiStringType) {
        subType = u"1";
        unicode = UnicodeSpecificationRequired(columnRow);
    } else if (columnType == T::WideStringType) {
        subType = u"TEXT";
        unicode = UnicodeSpecificationRequired(columnRow);
    }
    buffer += u"BLOB SUB_TYPE ";
    buffer += subType;
    if (unicode) buffer += u" CHARACTER SET UNICODE_FSS";
}

bool TDBXQuorixInterBaseCustomMetaDataWriter::UnicodeSpecificationRequired(
    const framework::TDBXSingleValueRow& columnRow) {
    return columnRow.Value(kOrdinalIsUnicode).AsBoolean(false);
}

TDBXQuorixInterBaseMetaDataWriter::TDBXQuorixInterBaseMetaDataWriter() { Open(); }

void TDBXQuorixInterBaseMetaDataWriter::Open() {
    // Only attaches a reader when none is set, so calling Open again keeps the reader already in
    // place.
    if (!MetaDataReader()) SetMetaDataReader(std::make_unique<TDBXQuorixInterbaseMetaDataReader>());
}

std::u16string TDBXQuorixInterBaseMetaDataWriter::GetSqlKeyGeneratedIndexName() { return {}; }
int TDBXQuorixInterBaseMetaDataWriter::GetAlterTableSupport() { return 0x320C; }
bool TDBXQuorixInterBaseMetaDataWriter::IsSchemasSupported() { return false; }
bool TDBXQuorixInterBaseMetaDataWriter::IsIndexNamesGlobal() { return true; }
bool TDBXQuorixInterBaseMetaDataWriter::IsSerializedIsolationSupported() { return false; }
bool TDBXQuorixInterBaseMetaDataWriter::IsMixed_DDL_DML_Supported() { return false; }

const framework::TDBXMetaDataWriterClass& TDBXQuorixInterBaseMetaDataWriter::ClassInfo() noexcept {
    // Built once, on the first call. Each call of its factory returns a new writer that the caller
    // owns through the unique_ptr.
    static const framework::TDBXMetaDataWriterClass info{u"TDBXQuorixInterBaseMetaDataWriter", &CreateWriter};
    return info;
}

}  // namespace package
