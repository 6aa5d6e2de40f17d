// The registration unit: driver properties and their defaults per build, typed property access,
// the IDE table, and the registrations made when the unit starts.

#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "framework/class_registry.h"
#include "framework/dbx_metadata_writer.h"
#include "package/dbx_quorix_interbase.h"
#include "package/quorix_interbase_metadata_command_factory.h"
#include "package/quorix_interbase_metadata_writer.h"
#include "rtl/text.h"

namespace {

using namespace package;
using framework::TDBXDriverDef;
using framework::TDBXProperties;

// The build's row and its neighbours by suffix.
std::size_t RowOf(std::u16string_view suffix) {
    // Only rows whose Version is 12 or above can match, so an earlier row carrying the same suffix
    // is passed over; the first qualifying row wins.
    for (std::size_t i = 0; i < kIDEInfoCount; ++i)
        if (IDEInfos()[i].PackageSuffix == suffix && IDEInfos()[i].Version >= 12) return i;
    // On no match the test is marked failed but keeps running with row 0, so later expectations
    // run against the first row of the table rather than stopping the test.
    ADD_FAILURE() << "no row for the suffix";
    return 0;
}

// The tests below compare keys by position, so they depend on Names returning keys in the order
// they were set.
std::vector<std::u16string> Keys(const TDBXProperties& p) { return p.Names(); }

// The connection keys and their defaults, the same in every build, in their order.
const std::vector<std::pair<std::u16string, std::u16string>> kConnectionDefaults = {
    {u"Database", u"DataBase Name"}, {u"User_Name", u"user"}, {u"Password", u"tulipbox"}, {u"RoleName", u""},
    {u"SQLDialect", u"3"}, {u"MaxBlobSize", u"-1"}, {u"ErrorResourceFile", u""}, {u"LocaleCode", u"0000"},
    {u"QuorixInterBase TransIsolation", u"ReadCommitted"}, {u"WaitOnLocks", u"True"}, {u"Charset", u""},
    {u"CharLength", u"0"}, {u"EnableBCD", u"True"}, {u"OptimizedNumerics", u"True"}, {u"LongStrings", u"True"},
    {u"UseQuoteChar", u"False"}, {u"FetchAll", u"False"}, {u"DeferredBlobRead", u"False"},
    {u"DeferredArrayRead", u"False"}, {u"ForceUsingDefaultPort", u"False"}, {u"ForceUnloadClientLibrary", u"False"},
    {u"UseUnicode", u"True"}};

// The driver for this build sets seven driver keys and then the shared connection defaults. It
// sets no assembly loader keys, because its version is above 16.
TEST(DriverProperties, ThisBuildAnnouncesTheLinuxLibrariesAndSuffix250) {
    TDBXQuorixInterBaseDriver driver(TDBXDriverDef{u"QuorixInterBase", nullptr});
    const TDBXProperties& p = driver.GetDriverProperties();
    // Stopping here keeps the Pairs comparison from running against a properties object of another
    // type.
    ASSERT_NE(dynamic_cast<const TDBXQuorixInterBaseProperties*>(&p), nullptr);
    EXPECT_EQ(driver.LoaderClass().ClassName, u"TDBXDynalinkDriverLoader");

    std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"DriverUnit", u"DBXQuorixInterBase"},
        {u"DriverPackageLoader", u"TDBXDynalinkDriverLoader,DBXCommonDriver250.bpl"},
        {u"MetaDataPackageLoader", u"TDBXQuorixInterBaseMetaDataCommandFactory,DbxQuorixInterBaseDriver250.bpl"},
        {u"ProductName", u"QuorixInterBase"},
        {u"GetDriverFunc", u"getSQLDriverInterBase"},
        {u"LibraryName", u"libkesdrv40.so"},
        {u"VendorLib", u"libfbclient.so.2"}};
    // The connection defaults must follow the driver keys, so Pairs has to match both the order
    // and every value.
    expected.insert(expected.end(), kConnectionDefaults.begin(), kConnectionDefaults.end());
    EXPECT_EQ(p.Pairs(), expected);
}

TEST(DriverProperties, OldBuildsPutTheAssemblyLoadersFirst) {
    TDBXProperties p;
    // Row "120" on Windows is an old build, so its keys start with the two assembly loaders.
    SetDefaultDriverProperties(p, TPackageBuild{RowOf(u"120"), TPackagePlatform::Windows});
    const auto keys = Keys(p);
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0], u"DriverAssemblyLoader");
    EXPECT_EQ(keys[1], u"MetaDataAssemblyLoader");
    EXPECT_EQ(keys[2], u"DriverUnit");
    const std::u16string tail = u"Quorix.Kestrel.DriverLoader,Version=12.0.0.1,Culture=neutral,PublicKeyToken=" +
                                std::u16string(kPublicKeyToken);
    EXPECT_EQ(p.GetValue(u"DriverAssemblyLoader"), u"Quorix.Kestrel.DriverLoader.TVxDynalinkDriverLoader," + tail);
    EXPECT_EQ(p.GetValue(u"MetaDataAssemblyLoader"),
              u"Quorix.Kestrel.DriverLoader.TDBXQuorixInterBaseMetaDataCommandFactory," + tail);
    // The package loader name embeds the suffix: "DBXCommonDriver" + "120" + ".bpl".
    EXPECT_EQ(p.GetValue(u"DriverPackageLoader"), u"TDBXDynalinkDriverLoader,DBXCommonDriver120.bpl");
    EXPECT_EQ(p.GetValue(u"LibraryName"), u"kesdrv40.dll");
    EXPECT_EQ(p.GetValue(u"VendorLib"), u"gds32.dll");
    // A Windows build sets no Mac library keys.
    EXPECT_FALSE(p.HasValue(u"LibraryNameOsx"));
    // The token is 16 lower-case hexadecimal digits.
    ASSERT_EQ(kPublicKeyToken.size(), 16u);
    // Every character must be a digit or one of 'a' to 'f'; upper-case hex digits would fail.
    for (char16_t c : kPublicKeyToken) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
}

TEST(DriverProperties, MacBuildOf160AddsTheMacLibrariesAfterTheWindowsOnes) {
    TDBXProperties p;
    // Row "160" built for MacOS is old enough to have assembly loaders and adds the Osx library
    // keys.
    SetDefaultDriverProperties(p, TPackageBuild{RowOf(u"160"), TPackagePlatform::MacOS});
    const std::vector<std::u16string> expectedHead = {
        u"DriverAssemblyLoader", u"MetaDataAssemblyLoader", u"DriverUnit", u"DriverPackageLoader",
        u"MetaDataPackageLoader", u"ProductName", u"GetDriverFunc", u"LibraryName", u"LibraryNameOsx",
        u"VendorLib", u"VendorLibOsx", u"Database"};
    const auto keys = Keys(p);
    // expectedHead ends with "Database", which is also the first connection key, so it is counted
    // once: 12 - 1 + 22 = 33 keys.
    ASSERT_EQ(keys.size(), expectedHead.size() - 1 + kConnectionDefaults.size());
    // Each Osx key sits right after its Windows counterpart rather than at the end.
    EXPECT_EQ(std::vector<std::u16string>(keys.begin(), keys.begin() + expectedHead.size()), expectedHead);
    EXPECT_NE(p.GetValue(u"DriverAssemblyLoader").find(u"Version=16.0.0.1,"), std::u16string::npos);
    EXPECT_EQ(p.GetValue(u"LibraryNameOsx"), u"libkesdrv40.dylib");
    EXPECT_EQ(p.GetValue(u"VendorLibOsx"), u"libibtogo.dylib");
    EXPECT_EQ(p.GetValue(u"MetaDataPackageLoader"),
              u"TDBXQuorixInterBaseMetaDataCommandFactory,DbxQuorixInterBaseDriver160.bpl");
}

TEST(DriverProperties, OnlyBuildsUpTo160NameAssemblies) {
    // Row 9 is the first row whose suffix is ten times its version (see the IDE table test). Every
    // later row is checked on Windows.
    for (std::size_t row = 9; row < kIDEInfoCount; ++row) {
        TDBXProperties p;
        SetDefaultDriverProperties(p, TPackageBuild{row, TPackagePlatform::Windows});
        SCOPED_TRACE(rtl::Utf16ToUtf8(IDEInfos()[row].PackageSuffix));
        // Both assembly loader keys are present exactly when the row's Version is at most 16.
        EXPECT_EQ(p.HasValue(u"DriverAssemblyLoader"), IDEInfos()[row].Version <= 16);
        EXPECT_EQ(p.HasValue(u"MetaDataAssemblyLoader"), IDEInfos()[row].Version <= 16);
        // The driver library reads the framework version back from the suffix.
        const std::u16string loader = p.GetValue(u"DriverPackageLoader");
        // The search relies on a three-digit suffix ending in 0. For "DBXCommonDriver250.bpl",
        // "0.bpl" is found at the final '0' of "250", and at - 2 is the '2'.
        const auto at = loader.find(u"0.bpl");
        ASSERT_NE(at, std::u16string::npos);
        EXPECT_EQ(loader.substr(at - 2, 3), IDEInfos()[row].PackageSuffix);
    }
}

TEST(IDETable, RowsKnownToTheBuilds) {
    const auto& t = IDEInfos();
    // kThisBuild names the row of the running build, whose suffix matches the "250" in the package
    // loader names checked above.
    EXPECT_EQ(t[kThisBuild.IdeRow].PackageSuffix, u"250");
    EXPECT_EQ(t[0].Name, u"Lazarus");
    EXPECT_EQ(t[0].RegistryKey, u"");
    EXPECT_EQ(t[9].RegistryKey, u"Software\\CodeGear\\BDS\\6.0");
    EXPECT_EQ(t[12].DSManRegistryKey, u"Software\\Quorix\\Setwright\\BDS\\9.0");
    // Rows from 2009 on: suffix is ten times the version, and the registry branch follows it,
    // but for the branch number 13 that was never used.
    for (std::size_t i = 9; i < t.size(); ++i) {
        // For example, Version 25 gives the suffix "250".
        EXPECT_EQ(t[i].PackageSuffix, rtl::IntToStr(t[i].Version * 10));
        EXPECT_NE(t[i].BdsVersion, 13);
        // The part after the last backslash must be BdsVersion followed by ".0". Row 9's key ends
        // in "6.0", so its BdsVersion is 6.
        EXPECT_EQ(t[i].RegistryKey.substr(t[i].RegistryKey.rfind(u'\\') + 1), rtl::IntToStr(t[i].BdsVersion) + u".0");
    }
    // Rows 15 and 16 straddle the skipped branch: 12 is followed directly by 14.
    EXPECT_EQ(t[16].BdsVersion, 14);
    EXPECT_EQ(t[15].BdsVersion, 12);
    // Versions 5 and 6 appear once per product line.
    std::multiset<int> versions;
    // A multiset keeps duplicate versions, so count reports how many rows share each one.
    for (const auto& r : t) versions.insert(r.Version);
    EXPECT_EQ(versions.count(5), 2u);
    EXPECT_EQ(versions.count(6), 2u);
}

TEST(TypedProperties, GettersFallBackAndConvert) {
    TDBXQuorixInterBaseProperties p;
    // SetBlobSize stores under "MaxBlobSize" (see the setter test), so this getter reads that key,
    // and an absent key gives -1.
    EXPECT_EQ(p.BlobSize(), -1);  // no entry
    EXPECT_EQ(p.SQLDialect(), 3);
    EXPECT_TRUE(p.WaitOnLocks());
    EXPECT_FALSE(p.UseQuoteChar());

    struct IntCase {
        std::u16string text;
        std::int32_t dialect;
    };
    // Non-numeric and empty texts fall back to 3. So does "99999999999", which does not fit in 32
    // bits. "-7" is kept, so negative values pass through unchanged.
    for (const auto& c : std::vector<IntCase>{{u"x", 3}, {u"1", 1}, {u"", 3}, {u"-7", -7}, {u"99999999999", 3}}) {
        p.SetValue(u"SQLDialect", c.text);
        EXPECT_EQ(p.SQLDialect(), c.dialect) << rtl::Utf16ToUtf8(c.text);
    }

    struct BoolCase {
        std::u16string text;
        bool waitOnLocks;  // falls back to true
        bool fetchAll;     // falls back to false
    };
    // Any nonzero number reads as true and "0" as false. "true" and "false" are matched without
    // regard to case. Unrecognised text such as "yes" or "" gives each key's own fallback.
    for (const auto& c : std::vector<BoolCase>{{u"", true, false},
                                                {u"0", false, false},
                                                {u"2", true, true},
                                                {u"-1", true, true},
                                                {u"tRuE", true, true},
                                                {u"FALSE", false, false},
                                                {u"yes", true, false}}) {
        // The same text goes under both keys, so the two getters differ only where their fallbacks
        // differ.
        p.SetValue(u"WaitOnLocks", c.text);
        p.SetValue(u"FetchAll", c.text);
        EXPECT_EQ(p.WaitOnLocks(), c.waitOnLocks) << rtl::Utf16ToUtf8(c.text);
        EXPECT_EQ(p.FetchAll(), c.fetchAll) << rtl::Utf16ToUtf8(c.text);
    }
}

TEST(TypedProperties, SettersStoreTextsUnderTheirKeys) {
    TDBXQuorixInterBaseProperties p;
    // Booleans are stored as "True" or "False", and integers as decimal text.
    p.SetUseQuoteChar(true);
    p.SetCharLength(4);
    p.SetBlobSize(-1);
    p.SetEnableBCD(false);
    p.SetInterBaseTransIsolation(u"RepeatableRead");
    p.SetDataBase(u"host:/db.fdb");
    p.SetUserName(u"SYSDBA");
    EXPECT_EQ(p.GetValue(u"UseQuoteChar"), u"True");
    EXPECT_EQ(p.GetValue(u"CharLength"), u"4");
    EXPECT_EQ(p.GetValue(u"MaxBlobSize"), u"-1");
    EXPECT_EQ(p.GetValue(u"EnableBCD"), u"False");
    EXPECT_EQ(p.GetValue(u"QuorixInterBase TransIsolation"), u"RepeatableRead");
    EXPECT_EQ(p.GetValue(u"Database"), u"host:/db.fdb");
    EXPECT_EQ(p.GetValue(u"User_Name"), u"SYSDBA");
    // Keys compare without regard to case; a getter reads what a differently cased key stored.
    p.SetValue(u"charlength", u"7");
    EXPECT_EQ(p.CharLength(), 7);
    // Seven setters ran above, so seven entries means "charlength" added no eighth.
    EXPECT_EQ(p.Pairs().size(), 7u);
    EXPECT_TRUE(p.UseQuoteChar());
    EXPECT_FALSE(p.EnableBCD());
}

TEST(Registration, UnitStartUpRegistersDriverWriterNameAndFactory) {
    using namespace framework;
    // The test makes no registration calls itself. These lookups succeed only because starting the
    // unit registered the driver, the writer, the name and the factory.
    EXPECT_EQ(TDBXDriverRegistry::DriverClassName(u"QuorixInterBase"), u"TDBXQuorixInterBaseDriver");
    EXPECT_TRUE(IsDriverRegistered(u"QuorixInterBase"));
    auto writer = TDBXMetaDataWriterFactory::CreateWriter(u"QuorixInterBase");
    EXPECT_NE(dynamic_cast<TDBXQuorixInterBaseMetaDataWriter*>(writer.get()), nullptr);
    auto factory = TClassRegistry::GetClassRegistry().CreateInstance(u"TDBXQuorixInterBaseMetaDataCommandFactory");
    EXPECT_NE(dynamic_cast<TDBXQuorixInterBaseMetaDataCommandFactory*>(factory.get()), nullptr);

    // A reference dynamic_cast throws std::bad_cast if the registered driver has another type;
    // gtest reports that throw as a failure.
    auto& driver = dynamic_cast<TDBXQuorixInterBaseDriver&>(TDBXDriverRegistry::GetDriver(u"QuorixInterBase"));
    EXPECT_EQ(driver.DriverName(), u"QuorixInterBase");
    // The registered driver carries this Linux build's vendor library.
    EXPECT_EQ(driver.GetDriverProperties().GetValue(u"VendorLib"), u"libfbclient.so.2");
}

TEST(RegistrationObject, IsOneRelocatableObjectForLinuxX8664) {
    // The object's path comes from the KES_REGISTRATION_OBJECT macro.
    std::ifstream in(KES_REGISTRATION_OBJECT, std::ios::binary);
    ASSERT_TRUE(in) << KES_REGISTRATION_OBJECT;
    Elf64_Ehdr header{};
    // The gcount check below makes sure the file is at least one full 64-bit ELF header long
    // before any field is read.
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(sizeof header));
    // The first SELFMAG bytes must be the ELF magic.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.e_ident), 4), std::string(ELFMAG, SELFMAG));
    EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    // ET_REL means a relocatable object file, neither an executable nor a shared library.
    EXPECT_EQ(header.e_type, ET_REL);
    EXPECT_EQ(header.e_machine, EM_X86_64);
}

}  // namespace
