// The DDL writer's column types and capabilities, and the metadata command factory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/dbx_metadata_table.h"
#include "package/quorix_interbase_metadata_command_factory.h"
#include "package/quorix_interbase_metadata_reader.h"
#include "package/quorix_interbase_metadata_writer.h"
#include "rtl/text.h"

namespace {

using namespace package;
using framework::TDBXDataTypeDescription;
using framework::TDBXSingleValueRow;
using framework::TDBXValue;
namespace T = framework::TDBXDataTypes;
namespace C = framework::TDBXMetaDataCollectionColumns;

// Builds a row of the collection's columns with four cells set: index 5 precision, 6 scale, 12
// column data type and 14 Unicode flag. Scale defaults to a null value, so only the NUMERIC case
// passes one.
TDBXSingleValueRow Column(TDBXValue precision, TDBXValue dataType, TDBXValue unicode, TDBXValue scale = TDBXValue()) {
    TDBXSingleValueRow row(C::CreateColumnsColumns());
    row.SetValue(5, std::move(precision));
    row.SetValue(6, std::move(scale));
    row.SetValue(12, std::move(dataType));
    row.SetValue(14, std::move(unicode));
    return row;
}

// The descriptions of the reader's table, ANSI strings.
const TDBXDataTypeDescription& Type(std::u16string_view name) {
    // The reader is static, so its type table lives for the whole run. Case holds its type by
    // reference, so a reader local to this call would leave those references dangling.
    static TDBXQuorixInterbaseMetaDataReader reader;
    for (const auto& d : reader.GetAllDataTypes())
        if (d->TypeName() == name) return *d;
    // An unknown name throws instead of returning anything, which fails whichever test asked for
    // it.
    throw std::runtime_error("no such type");
}

TEST(MetaDataWriter, SqlDataTypes) {
    // A description built here rather than taken from the reader. Its SQL form takes the
    // framework's pattern with the precision in braces. Cases bind to it by reference, so it is
    // declared before the vector that holds them.
    const TDBXDataTypeDescription wideVarchar(u"NVARCHAR", T::WideStringType, 32678, u"VARCHAR({0})", u"Precision", -1,
                                              -1, u"", u"", u"", u"", 0);
    struct Case {
        const char* what;
        const TDBXDataTypeDescription& type;
        TDBXSingleValueRow row;
        // Per-column overrides passed through to the writer. A -1 keeps the row's precision, 10
        // replaces precision 20 ("CHAR(10)"), and an empty list still takes the row's 8.
        std::vector<int> overrides;
        std::u16string sql;
    };
    // Derived from the expectations below. A VARCHAR with precision 0 or null has no length. A
    // precision of 0x100000000 + 30 keeps only its low 32 bits and gives 30. Unicode appends
    // CHARACTER SET UNICODE_FSS, except on a binary blob. A blob's subtype follows the column
    // type: wide string gives TEXT, ANSI string gives 1, and blob or null gives 0.
    const std::vector<Case> cases = {
        {"fixed, precision 20", Type(u"CHAR"), Column(std::int64_t{20}, T::AnsiStringType, false), {-1}, u"CHAR(20)"},
        {"fixed, override 10", Type(u"CHAR"), Column(std::int64_t{20}, T::AnsiStringType, false), {10}, u"CHAR(10)"},
        {"no overrides at all", Type(u"CHAR"), Column(std::int64_t{8}, T::AnsiStringType, false), {}, u"CHAR(8)"},
        {"varying, precision 0", Type(u"VARCHAR"), Column(std::int64_t{0}, T::AnsiStringType, false), {-1}, u"VARCHAR"},
        {"varying, null precision", Type(u"VARCHAR"), Column(TDBXValue(), T::AnsiStringType, false), {-1}, u"VARCHAR"},
        {"precision above 32 bits keeps its low part", Type(u"VARCHAR"),
         Column(std::int64_t{0x100000000LL + 30}, T::AnsiStringType, false), {-1}, u"VARCHAR(30)"},
        {"Unicode string", Type(u"VARCHAR"), Column(std::int64_t{20}, T::AnsiStringType, true), {-1},
         u"VARCHAR(20) CHARACTER SET UNICODE_FSS"},
        {"wide text blob with Unicode", Type(u"BLOB"), Column(TDBXValue(), T::WideStringType, true), {-1},
         u"BLOB SUB_TYPE TEXT CHARACTER SET UNICODE_FSS"},
        {"wide text blob without Unicode", Type(u"BLOB"), Column(TDBXValue(), T::WideStringType, false), {-1},
         u"BLOB SUB_TYPE TEXT"},
        {"ANSI text blob", Type(u"BLOB"), Column(TDBXValue(), T::AnsiStringType, false), {-1}, u"BLOB SUB_TYPE 1"},
        {"ANSI text blob with Unicode", Type(u"BLOB"), Column(TDBXValue(), T::AnsiStringType, true), {-1},
         u"BLOB SUB_TYPE 1 CHARACTER SET UNICODE_FSS"},
        {"binary blob ignores Unicode", Type(u"BLOB"), Column(TDBXValue(), T::BlobType, true), {-1},
         u"BLOB SUB_TYPE 0"},
        {"blob with null column type is binary", Type(u"BLOB"), Column(TDBXValue(), TDBXValue(), true), {-1},
         u"BLOB SUB_TYPE 0"},
        {"wide string takes the framework's form", wideVarchar, Column(std::int64_t{20}, T::WideStringType, true),
         {-1}, u"VARCHAR(20)"},
        {"numeric takes the framework's form", Type(u"NUMERIC"),
         Column(std::int64_t{15}, T::BcdType, false, std::int64_t{2}), {-1, -1}, u"NUMERIC(15, 2)"},
        {"integer", Type(u"INTEGER"), Column(std::int64_t{10}, T::Int32Type, false), {-1}, u"INTEGER"},
    };
    // One writer serves every case, so any state a call leaves behind would show up in a later
    // case.
    TDBXQuorixInterBaseMetaDataWriter writer;
    for (const auto& c : cases) {
        // The buffer starts as "X ", so the check proves the type is appended after existing text
        // rather than replacing it.
        std::u16string buffer = u"X ";
        writer.MakeSqlDataType(buffer, c.type, c.row, c.overrides);
        // Compared as UTF-8 so a failure prints readable text, labelled with the case's name.
        EXPECT_EQ(rtl::Utf16ToUtf8(buffer), "X " + rtl::Utf16ToUtf8(c.sql)) << c.what;
    }
}

TEST(MetaDataWriter, Capabilities) {
    TDBXQuorixInterBaseMetaDataWriter writer;
    EXPECT_EQ(writer.GetAlterTableSupport(), 12812);
    // No key-generated index name, as an empty string.
    EXPECT_EQ(writer.GetSqlKeyGeneratedIndexName(), u"");
    EXPECT_FALSE(writer.IsSchemasSupported());
    EXPECT_TRUE(writer.IsIndexNamesGlobal());
    EXPECT_FALSE(writer.IsSerializedIsolationSupported());
    EXPECT_FALSE(writer.IsMixed_DDL_DML_Supported());
}

TEST(MetaDataWriter, OpenMakesOneReaderAndKeepsIt) {
    TDBXQuorixInterBaseMetaDataWriter writer;
    // The reader exists before Open is called.
    auto* reader = writer.MetaDataReader();
    ASSERT_NE(dynamic_cast<TDBXQuorixInterbaseMetaDataReader*>(reader), nullptr);
    writer.Open();
    // Open keeps the reader made before it and does not create another.
    EXPECT_EQ(writer.MetaDataReader(), reader);
}

TEST(MetaDataCommandFactory, MakesReadersAndRegistersByClassName) {
    auto& registry = framework::TClassRegistry::GetClassRegistry();
    // The class is registered before any instance of the factory is made here.
    ASSERT_TRUE(registry.HasClass(u"TDBXQuorixInterBaseMetaDataCommandFactory"));
    TDBXQuorixInterBaseMetaDataCommandFactory factory;
    auto first = factory.CreateMetaDataReader();
    auto second = factory.CreateMetaDataReader();
    // Each call creates a distinct reader, not a shared one.
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(dynamic_cast<TDBXQuorixInterbaseMetaDataReader*>(first.get()), nullptr);

    // The registry is process-wide, so unregistering is followed by registering again. Tests that
    // run later find the class as it was.
    TDBXQuorixInterBaseMetaDataCommandFactory::UnRegisterMetaDataCommandFactory(
        TDBXQuorixInterBaseMetaDataCommandFactory::ClassInfo());
    EXPECT_FALSE(registry.HasClass(u"TDBXQuorixInterBaseMetaDataCommandFactory"));
    TDBXQuorixInterBaseMetaDataCommandFactory::RegisterMetaDataCommandFactory(
        TDBXQuorixInterBaseMetaDataCommandFactory::ClassInfo());
    EXPECT_TRUE(registry.HasClass(u"TDBXQuorixInterBaseMetaDataCommandFactory"));
}

}  // namespace
