// The framework stand-in's property lists and registries.

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/class_registry.h"
#include "framework/dbx_driver_registry.h"
#include "framework/dbx_metadata_writer.h"
#include "rtl/exceptions.h"

namespace {

using namespace framework;

// Names compare without regard to case. Setting "DRIVERNAME" after "DriverName" replaces the
// value, but the pair keeps its first spelling and its place. The result is two pairs, the first
// being {"DriverName", "B"}. A missing name reads as an empty string and HasValue is false for it.
TEST(DbxProperties, NamesCompareWithoutCaseAndKeepTheirFirstPosition) {
    TDBXProperties p;
    EXPECT_EQ(p.GetValue(u"Missing"), u"");
    EXPECT_FALSE(p.HasValue(u"Missing"));
    p.SetValue(u"DriverName", u"A");
    p.SetValue(u"Database", u"db");
    p.SetValue(u"DRIVERNAME", u"B");
    ASSERT_EQ(p.Pairs().size(), 2u);
    EXPECT_EQ(p.Pairs()[0], (TDBXProperties::Pair{u"DriverName", u"B"}));
    EXPECT_EQ(p.GetValue(u"drivername"), u"B");
    EXPECT_TRUE(p.HasValue(u"DATABASE"));
    p.Remove(u"driverNAME");
    EXPECT_EQ(p.Names(), (std::vector<std::u16string>{u"Database"}));
}

// Counts CountedDriver objects alive: the constructor adds one and the destructor takes one away.
// This lets the test see when the registry creates or destroys a driver.
int liveDrivers = 0;

class CountedDriver : public TDBXDriver {
public:
    explicit CountedDriver(const TDBXDriverDef& def) : TDBXDriver(def) { ++liveDrivers; }
    ~CountedDriver() override { --liveDrivers; }
};

// The factory the registry calls through TDBXDriverClass to create a driver for a name.
std::unique_ptr<TDBXDriver> MakeCounted(const TDBXDriverDef& def) { return std::make_unique<CountedDriver>(def); }

// Lookups in any case return one shared driver, whose DriverName is the registered spelling, not
// the lookup's. UnloadDriver destroys it (liveDrivers back to 0) and also drops the class. After
// that, GetDriver throws, and a second unload does nothing.
TEST(DbxDriverRegistry, MakesOneDriverPerNameAndFreesItOnUnload) {
    const TDBXDriverClass counted{u"CountedDriver", &MakeCounted};
    TDBXDriverRegistry::RegisterDriverClass(u"Counted", counted);
    EXPECT_TRUE(TDBXDriverRegistry::HasDriverClass(u"COUNTED"));
    EXPECT_FALSE(TDBXDriverRegistry::IsDriverLoaded(u"Counted"));
    TDBXDriver& first = TDBXDriverRegistry::GetDriver(u"counted");
    TDBXDriver& again = TDBXDriverRegistry::GetDriver(u"Counted");
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(first.DriverName(), u"Counted");
    EXPECT_EQ(liveDrivers, 1);
    TDBXDriverRegistry::UnloadDriver(u"COUNTED");
    EXPECT_EQ(liveDrivers, 0);
    EXPECT_FALSE(TDBXDriverRegistry::HasDriverClass(u"Counted"));
    EXPECT_THROW(TDBXDriverRegistry::GetDriver(u"Counted"), rtl::Exception);
    TDBXDriverRegistry::UnloadDriver(u"Counted");  // unknown name: nothing to do
}

// GetDriverProperties throws until InitDriverProperties hands the driver a property list, which it
// then owns.
TEST(DbxDriverRegistry, DynalinkDriverOwnsItsProperties) {
    TDBXDynalinkDriverNative driver(TDBXDriverDef{u"X", nullptr}, TDBXDynalinkDriverLoader::ClassInfo());
    EXPECT_THROW(driver.GetDriverProperties(), rtl::Exception);
    driver.InitDriverProperties(std::make_unique<TDBXProperties>());
    driver.GetDriverProperties().SetValue(u"K", u"V");
    EXPECT_EQ(driver.GetDriverProperties().GetValue(u"k"), u"V");
    EXPECT_EQ(driver.LoaderClass().ClassName, u"TDBXDynalinkDriverLoader");
}

// Registering two spellings of one name keeps one entry under the first spelling. The size check
// expects no other name in the list.
TEST(DbxDriverRegistry, SqlConnectionDriverNamesAreListedOnce) {
    RegisterDriver(u"Listed");
    RegisterDriver(u"LISTED");
    EXPECT_TRUE(IsDriverRegistered(u"listed"));
    const auto names = RegisteredDriverNames();
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const auto& n) { return n == u"Listed"; }), 1);
    EXPECT_EQ(names.size(), 1u);
}

class NamedObject : public TObject {};
std::unique_ptr<TObject> MakeNamed() { return std::make_unique<NamedObject>(); }

// The registry is shared by the whole process, so the test first checks the class is absent and
// removes it again at the end.
TEST(ClassRegistry, FindsClassesByName) {
    auto& registry = TClassRegistry::GetClassRegistry();
    EXPECT_THROW(registry.CreateInstance(u"NamedObject"), rtl::Exception);
    registry.RegisterClass(u"NamedObject", TPersistentClass{u"NamedObject", &MakeNamed});
    auto object = registry.CreateInstance(u"namedobject");
    EXPECT_NE(dynamic_cast<NamedObject*>(object.get()), nullptr);
    registry.UnregisterClass(u"NAMEDOBJECT");
    EXPECT_FALSE(registry.HasClass(u"NamedObject"));
}

class WriterA : public TDBXBaseMetaDataWriter {};
class WriterB : public TDBXBaseMetaDataWriter {};
std::unique_ptr<TDBXBaseMetaDataWriter> MakeA() { return std::make_unique<WriterA>(); }
std::unique_ptr<TDBXBaseMetaDataWriter> MakeB() { return std::make_unique<WriterB>(); }

// UnRegisterWriter removes the entry only when the class passed is the registered one: passing b
// leaves a in place. Names compare without case.
TEST(MetaDataWriterFactory, UnregisterRemovesOnlyTheSameClass) {
    const TDBXMetaDataWriterClass a{u"WriterA", &MakeA};
    const TDBXMetaDataWriterClass b{u"WriterB", &MakeB};
    TDBXMetaDataWriterFactory::RegisterWriter(u"Drv", a);
    EXPECT_NE(dynamic_cast<WriterA*>(TDBXMetaDataWriterFactory::CreateWriter(u"DRV").get()), nullptr);
    TDBXMetaDataWriterFactory::UnRegisterWriter(u"Drv", b);
    EXPECT_TRUE(TDBXMetaDataWriterFactory::HasWriter(u"Drv"));
    TDBXMetaDataWriterFactory::UnRegisterWriter(u"drv", a);
    EXPECT_FALSE(TDBXMetaDataWriterFactory::HasWriter(u"Drv"));
    EXPECT_THROW(TDBXMetaDataWriterFactory::CreateWriter(u"Drv"), rtl::Exception);
}

}  // namespace
