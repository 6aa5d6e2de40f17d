#pragma once
// DDL writer for InterBase and Firebird: the SQL form of string and blob column types and the
// server's capabilities; the framework's base writer does the rest.

#include <string>
#include <vector>

#include "framework/dbx_metadata_writer.h"

namespace package {

class TDBXQuorixInterBaseCustomMetaDataWriter : public framework::TDBXBaseMetaDataWriter {
public:
    void MakeSqlDataType(std::u16string& buffer, const framework::TDBXDataTypeDescription& dataType,
                         const framework::TDBXSingleValueRow& columnRow, const std::vector<int>& overrides) override;

    void FormatStringType(std::u16string& buffer, const framework::TDBXDataTypeDescription& dataType,
                          const framework::TDBXSingleValueRow& columnRow, const std::vector<int>& overrides);
    void FormatBlobType(std::u16string& buffer, const framework::TDBXSingleValueRow& columnRow);
    bool UnicodeSpecificationRequired(const framework::TDBXSingleValueRow& columnRow);
};

class TDBXQuorixInterBaseMetaDataWriter : public TDBXQuorixInterBaseCustomMetaDataWriter {
public:
    TDBXQuorixInterBaseMetaDataWriter();

    void Open() override;
    std::u16string GetSqlKeyGeneratedIndexName() override;
    int GetAlterTableSupport() override;
    bool IsSchemasSupported() override;
    bool IsIndexNamesGlobal() override;
    bool IsSerializedIsolationSupported() override;
    bool IsMixed_DDL_DML_Supported() override;

    static const framework::TDBXMetaDataWriterClass& ClassInfo() noexcept;
};

}  // namespace package
