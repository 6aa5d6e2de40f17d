// The built package loaded into a host that exports the framework: it must register itself with
// the host's registries on load and take every registration back when it is unloaded.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "framework/class_registry.h"
#include "framework/dbx_driver_registry.h"
#include "framework/dbx_metadata_reader.h"
#include "framework/dbx_metadata_writer.h"
#include "framework/dbx_provider_context.h"
#include "framework/dbx_session.h"
#include "rtl/text.h"
#include "tests/support/temp_database.h"

namespace {

using namespace framework;

class LoadedPackage {
public:
    LoadedPackage() : handle_(dlopen(KES_PACKAGE_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedPackage() { close(); }
    LoadedPackage(const LoadedPackage&) = delete;
    LoadedPackage& operator=(const LoadedPackage&) = delete;
    bool loaded() const { return handle_ != nullptr; }
    int close() {
        int rc = 0;
        if (handle_) rc = dlclose(handle_);
        handle_ = nullptr;
        return rc;
    }

private:
    void* handle_;
};

TEST(PackageLoad, RegistersOnLoadAndUnregistersOnUnload) {
    ASSERT_FALSE(TDBXDriverRegistry::HasDriverClass(u"QuorixInterBase"));
    ASSERT_FALSE(TDBXMetaDataWriterFactory::HasWriter(u"QuorixInterBase"));
    ASSERT_FALSE(TClassRegistry::GetClassRegistry().HasClass(u"TDBXQuorixInterBaseMetaDataCommandFactory"));

    LoadedPackage package;
    ASSERT_TRUE(package.loaded()) << dlerror();

    EXPECT_TRUE(TDBXDriverRegistry::HasDriverClass(u"QuorixInterBase"));
    EXPECT_EQ(TDBXDriverRegistry::DriverClassName(u"quorixinterbase"), u"TDBXQuorixInterBaseDriver");
    EXPECT_TRUE(IsDriverRegistered(u"QuorixInterBase"));
    EXPECT_TRUE(TDBXMetaDataWriterFactory::HasWriter(u"QuorixInterBase"));
    EXPECT_TRUE(TClassRegistry::GetClassRegistry().HasClass(u"TDBXQuorixInterBaseMetaDataCommandFactory"));

    // The host makes the driver from the registered class; the package's defaults reach it.
    auto& driver = dynamic_cast<TDBXDynalinkDriverNative&>(TDBXDriverRegistry::GetDriver(u"QuorixInterBase"));
    EXPECT_EQ(driver.LoaderClass().ClassName, u"TDBXDynalinkDriverLoader");
    EXPECT_EQ(driver.GetDriverProperties().GetValue(u"GetDriverFunc"), u"getSQLDriverInterBase");
    EXPECT_EQ(driver.GetDriverProperties().GetValue(u"LibraryName"), u"libkesdrv40.so");
    EXPECT_TRUE(TDBXDriverRegistry::IsDriverLoaded(u"QuorixInterBase"));

    {
        // The metadata factory found by the class name that "MetaDataPackageLoader" gives.
        const std::u16string loader = driver.GetDriverProperties().GetValue(u"MetaDataPackageLoader");
        const std::u16string className = loader.substr(0, loader.find(u','));
        auto object = TClassRegistry::GetClassRegistry().CreateInstance(className);
        auto* factory = dynamic_cast<TDBXMetaDataCommandFactory*>(object.get());
        ASSERT_NE(factory, nullptr);
        auto reader = factory->CreateMetaDataReader();
        EXPECT_EQ(reader->GetProductName(), u"QuorixInterBase");

        auto writer = TDBXMetaDataWriterFactory::CreateWriter(u"QuorixInterBase");
        EXPECT_FALSE(writer->IsSchemasSupported());
        ASSERT_NE(writer->MetaDataReader(), nullptr);
        EXPECT_EQ(writer->MetaDataReader()->GetProductName(), u"QuorixInterBase");
    }

    // The driver the host still holds is freed by the package's shut-down, before its code goes.
    ASSERT_EQ(package.close(), 0);
    EXPECT_FALSE(TDBXDriverRegistry::HasDriverClass(u"QuorixInterBase"));
    EXPECT_FALSE(TDBXDriverRegistry::IsDriverLoaded(u"QuorixInterBase"));
    EXPECT_FALSE(TDBXMetaDataWriterFactory::HasWriter(u"QuorixInterBase"));
    EXPECT_FALSE(TClassRegistry::GetClassRegistry().HasClass(u"TDBXQuorixInterBaseMetaDataCommandFactory"));

    // Loading it again registers it again.
    LoadedPackage again;
    ASSERT_TRUE(again.loaded()) << dlerror();
    EXPECT_TRUE(TDBXDriverRegistry::HasDriverClass(u"QuorixInterBase"));
    EXPECT_TRUE(TDBXMetaDataWriterFactory::HasWriter(u"QuorixInterBase"));
}

// The loaded package's reader on a driver connection made with the package's own driver properties
// (and the setup's trimming of fixed-width texts): its catalogue SQL runs through the driver library.
TEST(PackageLoad, ReaderOfTheLoadedPackageRunsItsCatalogueSqlThroughTheDriver) {
    kes::test::TempDir dir;
    const std::string path = (dir.path() / "catalogue.fdb").string();
    kes::test::CreateDatabase(path);
    kes::test::ExecuteStatements(path, {"CREATE TABLE T_ONE (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10))"});

    LoadedPackage package;
    ASSERT_TRUE(package.loaded()) << dlerror();
    {
        auto& driver = dynamic_cast<TDBXDynalinkDriverNative&>(TDBXDriverRegistry::GetDriver(u"QuorixInterBase"));
        DriverProperties properties = {{u"Database", rtl::Utf8ToUtf16(path)}, {u"User_Name", u"SYSDBA"},
                                       {u"Password", u"masterkey"}, {u"TrimFixedChar", u"True"}};
        // The driver takes the first of a name given twice.
        for (const auto& pair : driver.GetDriverProperties().Pairs()) properties.push_back(pair);
        DbxDriver library(KES_DRIVER_LIBRARY);
        auto connection = library.createConnection();
        connection->connect(properties);
        TDBXDataExpressProviderContext context(*connection);

        auto object = TClassRegistry::GetClassRegistry().CreateInstance(u"TDBXQuorixInterBaseMetaDataCommandFactory");
        auto reader = dynamic_cast<TDBXMetaDataCommandFactory&>(*object).CreateMetaDataReader();
        reader->SetContext(&context);
        // The package's defaults turn Unicode on.
        EXPECT_TRUE(reader->IsDefaultCharSetUnicode());

        auto tables = reader->FetchTables(std::nullopt, std::nullopt, std::nullopt, u"TABLE");
        ASSERT_TRUE(tables->Next());
        EXPECT_EQ(tables->Value(2).AsString(), u"T_ONE");
        EXPECT_EQ(tables->Value(3).AsString(), u"TABLE");
        EXPECT_FALSE(tables->Next());

        auto columns = reader->FetchColumns(std::nullopt, std::nullopt, u"T_ONE");
        ASSERT_TRUE(columns->Next());
        EXPECT_EQ(columns->Value(3).AsString(), u"ID");
        EXPECT_EQ(columns->Value(4).AsString(), u"INTEGER");
        EXPECT_FALSE(columns->Value(9).AsBoolean(true));
        ASSERT_TRUE(columns->Next());
        EXPECT_EQ(columns->Value(3).AsString(), u"NAME");
        EXPECT_EQ(columns->Value(4).AsString(), u"VARCHAR");
        EXPECT_EQ(columns->Value(5).AsInt64(), 10);
        EXPECT_EQ(columns->Value(12).AsInt64(), TDBXDataTypes::WideStringType);
        EXPECT_FALSE(columns->Next());
    }
    // Everything the package's code made is gone before its code goes.
    EXPECT_EQ(package.close(), 0);
}

}  // namespace
