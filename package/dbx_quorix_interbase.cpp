/*
 * Turns the driver's string-valued properties into typed values, fills in the driver's default
 * property set for one package build, and registers the driver while the package is loaded. The
 * driver constructor installs a TDBXQuorixInterBaseProperties object and then writes the defaults
 * into it through SetDefaultDriverProperties. The typed getters in the header read those same keys
 * back through readInt and readBool. UnitLifetime's constructor registers the driver class, its
 * metadata writer and the driver name under kDriverName, and its destructor removes the writer and
 * unloads the driver.
 */
#include "package/dbx_quorix_interbase.h"

#include "framework/dbx_metadata_writer.h"
#include "package/quorix_interbase_metadata_writer.h"
#include "rtl/text.h"

namespace package {

using framework::TDBXProperties;

// Falls back when the stored text is not an integer, for example an empty value or "3.5", so a
// missing key reads as the getter's default.
std::int32_t TDBXQuorixInterBaseProperties::readInt(std::u16string_view key, std::int32_t fallback) const {
    std::int32_t value = 0;
    return rtl::TryStrToInt(GetValue(key), value) ? value : fallback;
}

void TDBXQuorixInterBaseProperties::writeInt(std::u16string_view key, std::int32_t value) {
    SetValue(key, rtl::IntToStr(value));
}

// Accepts any integer text, where any non-zero number is true, so "-1" and "1" give true and "0"
// gives false. It then accepts "True" or "False" in any ASCII case. Anything else, such as "yes"
// or an empty value, gives the fallback.
bool TDBXQuorixInterBaseProperties::readBool(std::u16string_view key, bool fallback) const {
    const std::u16string text = GetValue(key);
    std::int64_t number = 0;
    if (rtl::TryStrToInt64(text, number)) return number != 0;
    if (rtl::SameTextAscii(text, u"True")) return true;
    if (rtl::SameTextAscii(text, u"False")) return false;
    return fallback;
}

// Writes the same spelling that SetDefaultDriverProperties uses, and readBool reads that spelling
// back.
void TDBXQuorixInterBaseProperties::writeBool(std::u16string_view key, bool value) {
    SetValue(key, value ? u"True" : u"False");
}

namespace {

// The creator stored in ClassInfo, so drivers made through the registry always use the default
// build, kThisBuild.
std::unique_ptr<framework::TDBXDriver> CreateDriver(const framework::TDBXDriverDef& def) {
    return std::make_unique<TDBXQuorixInterBaseDriver>(def);
}

// Builds for this IDE version and older also name the assembly loaders of the managed framework.
constexpr std::int32_t kLastVersionWithAssemblies = 16;

}  // namespace

// at() throws std::out_of_range for a row outside the table. Only kThisBuild is checked at compile
// time; a build passed in by a caller is not.
void SetDefaultDriverProperties(TDBXProperties& p, const TPackageBuild& build) {
    const TIDEInfo& row = IDEInfos().at(build.IdeRow);
    const std::u16string suffix(row.PackageSuffix);

    if (row.Version <= kLastVersionWithAssemblies) {
        const std::u16string assemblyTail = u"Quorix.Kestrel.DriverLoader,Version=" + rtl::IntToStr(row.Version) +
                                            u".0.0.1,Culture=neutral,PublicKeyToken=" +
                                            std::u16string(kPublicKeyToken);
        const std::u16string driverAssembly = u"Quorix.Kestrel.DriverLoader.TVxDynalinkDriverLoader," + assemblyTail;
        p.SetValue(u"DriverAssemblyLoader", driverAssembly);
        p.SetValue(u"MetaDataAssemblyLoader",
                   u"Quorix.Kestrel.DriverLoader.TDBXQuorixInterBaseMetaDataCommandFactory," + assemblyTail);
    }

    // A Linux build names the .so libraries. Windows and MacOS builds both name the .dll files,
    // and MacOS additionally sets the two Osx keys with the .dylib names.
    const bool mac = build.Platform == TPackagePlatform::MacOS;
    const bool onLinux = build.Platform == TPackagePlatform::Linux;
    p.SetValue(u"DriverUnit", u"DBXQuorixInterBase");
    // The suffix comes from the IDE row. With row 21's "250" this gives "DBXCommonDriver250.bpl",
    // and MetaDataPackageLoader below gives "DbxQuorixInterBaseDriver250.bpl".
    p.SetValue(u"DriverPackageLoader", u"TDBXDynalinkDriverLoader,DBXCommonDriver" + suffix + u".bpl");
    p.SetValue(u"MetaDataPackageLoader",
               u"TDBXQuorixInterBaseMetaDataCommandFactory,DbxQuorixInterBaseDriver" + suffix + u".bpl");
    p.SetValue(u"ProductName", kDriverName);
    p.SetValue(u"GetDriverFunc", u"getSQLDriverInterBase");
    p.SetValue(u"LibraryName", onLinux ? u"libkesdrv40.so" : u"kesdrv40.dll");
    if (mac) p.SetValue(u"LibraryNameOsx", u"libkesdrv40.dylib");
    p.SetValue(u"VendorLib", onLinux ? u"libfbclient.so.2" : u"gds32.dll");
    if (mac) p.SetValue(u"VendorLibOsx", u"libibtogo.dylib");
    p.SetValue(u"Database", u"DataBase Name");
    p.SetValue(u"User_Name", u"user");
    p.SetValue(u"Password", kDefaultPassword);
    p.SetValue(u"RoleName", u"");
    p.SetValue(u"SQLDialect", u"3");
    p.SetValue(u"MaxBlobSize", u"-1");
    p.SetValue(u"ErrorResourceFile", u"");
    p.SetValue(u"LocaleCode", u"0000");
    p.SetValue(u"QuorixInterBase TransIsolation", u"ReadCommitted");
    p.SetValue(u"WaitOnLocks", u"True");
    p.SetValue(u"Charset", u"");
    p.SetValue(u"CharLength", u"0");
    p.SetValue(u"EnableBCD", u"True");
    p.SetValue(u"OptimizedNumerics", u"True");
    p.SetValue(u"LongStrings", u"True");
    p.SetValue(u"UseQuoteChar", u"False");
    p.SetValue(u"FetchAll", u"False");
    p.SetValue(u"DeferredBlobRead", u"False");
    p.SetValue(u"DeferredArrayRead", u"False");
    p.SetValue(u"ForceUsingDefaultPort", u"False");
    p.SetValue(u"ForceUnloadClientLibrary", u"False");
    p.SetValue(u"UseUnicode", u"True");
}

// The properties object is installed before the defaults are written through GetDriverProperties.
// Swapping the two calls would write the defaults before this driver's own properties object
// exists.
TDBXQuorixInterBaseDriver::TDBXQuorixInterBaseDriver(const framework::TDBXDriverDef& def, const TPackageBuild& build)
    : TDBXDynalinkDriverNative(def, GetDriverLoaderClass()) {
    InitDriverProperties(std::make_unique<TDBXQuorixInterBaseProperties>(def.DbxContext));
    SetDefaultDriverProperties(GetDriverProperties(), build);
}

const framework::TDBXDriverLoaderClass& TDBXQuorixInterBaseDriver::GetDriverLoaderClass() noexcept {
    return framework::TDBXDynalinkDriverLoader::ClassInfo();
}

const framework::TDBXDriverClass& TDBXQuorixInterBaseDriver::ClassInfo() noexcept {
    // A function-local static, so it is built once, on the first call, and every caller gets the
    // same object to register and unregister.
    static const framework::TDBXDriverClass info{u"TDBXQuorixInterBaseDriver", &CreateDriver};
    return info;
}

namespace {

// Start-up and shut-down of the unit, once per load of the package.
class UnitLifetime {
public:
    UnitLifetime() {
        // Only the first construction registers. Any later instance only raises the count, so the
        // driver is never registered twice.
        if (counter_++ != 0) return;
        framework::TDBXDriverRegistry::RegisterDriverClass(kDriverName, TDBXQuorixInterBaseDriver::ClassInfo());
        framework::TDBXMetaDataWriterFactory::RegisterWriter(kDriverName,
                                                             TDBXQuorixInterBaseMetaDataWriter::ClassInfo());
        framework::RegisterDriver(kDriverName);
    }
    ~UnitLifetime() {
        // Only the destruction that brings the count back to zero unregisters, which pairs each
        // registration with exactly one removal.
        if (--counter_ != 0) return;
        framework::TDBXMetaDataWriterFactory::UnRegisterWriter(kDriverName,
                                                               TDBXQuorixInterBaseMetaDataWriter::ClassInfo());
        framework::TDBXDriverRegistry::UnloadDriver(kDriverName);
    }
    UnitLifetime(const UnitLifetime&) = delete;
    UnitLifetime& operator=(const UnitLifetime&) = delete;

private:
    static inline int counter_ = 0;
};

const UnitLifetime unit;

}  // namespace

}  // namespace package
