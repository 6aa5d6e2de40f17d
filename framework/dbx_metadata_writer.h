#pragma once
// The framework's DDL writer base and the factory that finds a driver's writer by driver name.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/dbx_metadata_reader.h"
#include "framework/dbx_metadata_table.h"
#include "framework/framework_api.h"

namespace framework {

class FRAMEWORK_API TDBXBaseMetaDataWriter : public TObject {
public:
    TDBXBaseMetaDataWriter();
    ~TDBXBaseMetaDataWriter() override;
    TDBXBaseMetaDataWriter(const TDBXBaseMetaDataWriter&) = delete;
    TDBXBaseMetaDataWriter& operator=(const TDBXBaseMetaDataWriter&) = delete;

    virtual void Open();
    TDBXBaseMetaDataReader* MetaDataReader() const noexcept { return reader_.get(); }
    void SetMetaDataReader(std::unique_ptr<TDBXBaseMetaDataReader> reader);

    virtual std::u16string GetSqlKeyGeneratedIndexName();
    // Bit set of the alter-table operations the server accepts.
    virtual int GetAlterTableSupport();
    virtual bool IsSchemasSupported();
    virtual bool IsIndexNamesGlobal();
    virtual bool IsSerializedIsolationSupported();
    virtual bool IsMixed_DDL_DML_Supported();

    // Appends the SQL type of a column: DataType is the chosen description, ColumnRow the column in
    // the columns layout, Overrides the sizes that replace precision (first) and scale (second);
    // an override below 0 means none.
    virtual void MakeSqlDataType(std::u16string& buffer, const TDBXDataTypeDescription& dataType,
                                 const TDBXSingleValueRow& columnRow, const std::vector<int>& overrides);

private:
    std::unique_ptr<TDBXBaseMetaDataReader> reader_;
};

struct TDBXMetaDataWriterClass {
    std::u16string_view ClassName;
    std::unique_ptr<TDBXBaseMetaDataWriter> (*Create)();
};

class FRAMEWORK_API TDBXMetaDataWriterFactory {
public:
    static void RegisterWriter(std::u16string_view driverName, const TDBXMetaDataWriterClass& writerClass);
    // Removes the entry only while it still holds that class.
    static void UnRegisterWriter(std::u16string_view driverName, const TDBXMetaDataWriterClass& writerClass);
    static bool HasWriter(std::u16string_view driverName);
    // A new writer for the driver; throws rtl::Exception when none is registered.
    static std::unique_ptr<TDBXBaseMetaDataWriter> CreateWriter(std::u16string_view driverName);
};

}  // namespace framework
