/*
 * TDBXQuorixInterBaseDriver passes its build to SetDefaultDriverProperties, which writes every key
 * as text. TDBXQuorixInterBaseProperties then reads and writes those keys as strings, integers or
 * booleans. Each typed getter's fallback equals the default written for its key, so a missing key
 * and a fresh driver read the same. The build only changes the package suffix, the library file
 * names and whether assembly loader keys are present.
 */
#pragma once
// Registration of the QuorixInterBase driver with the dbExpress framework: the driver class whose
// properties connect the framework to the driver library, and typed access to those properties.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/dbx_driver_registry.h"
#include "framework/dbx_properties.h"
#include "package/ide_info.h"

namespace package {

// One name is the key for the driver registry, the metadata writer registration, the driver list
// and the ProductName property. Changing it in one place changes all of them.
inline constexpr std::u16string_view kDriverName = u"QuorixInterBase";
// Public key token of the maker's strong-name key, named by the assembly loader entries; a setting
// of the build that the setup program shares.
inline constexpr std::u16string_view kPublicKeyToken = u"" KES_PUBLIC_KEY_TOKEN;
// A placeholder that users replace; never a real password.
inline constexpr std::u16string_view kDefaultPassword = u"tulipbox";

// Typed access over string keys. Strings pass through unchanged, while integers and booleans go
// through readInt and readBool, which hand back the fallback when the text does not parse.
class TDBXQuorixInterBaseProperties : public framework::TDBXProperties {
public:
    using framework::TDBXProperties::TDBXProperties;

    std::u16string DataBase() const { return GetValue(u"Database"); }
    void SetDataBase(std::u16string_view v) { SetValue(u"Database", v); }
    std::u16string UserName() const { return GetValue(u"User_Name"); }
    void SetUserName(std::u16string_view v) { SetValue(u"User_Name", v); }
    std::u16string Password() const { return GetValue(u"Password"); }
    void SetPassword(std::u16string_view v) { SetValue(u"Password", v); }
    std::u16string RoleName() const { return GetValue(u"RoleName"); }
    void SetRoleName(std::u16string_view v) { SetValue(u"RoleName", v); }
    // Fallback 3 matches the default "3". A value such as "abc" also reads as 3.
    std::int32_t SQLDialect() const { return readInt(u"SQLDialect", 3); }
    void SetSQLDialect(std::int32_t v) { writeInt(u"SQLDialect", v); }
    // Fallback -1 matches the default "-1" written for MaxBlobSize.
    std::int32_t BlobSize() const { return readInt(u"MaxBlobSize", -1); }
    void SetBlobSize(std::int32_t v) { writeInt(u"MaxBlobSize", v); }
    std::u16string ErrorResourceFile() const { return GetValue(u"ErrorResourceFile"); }
    void SetErrorResourceFile(std::u16string_view v) { SetValue(u"ErrorResourceFile", v); }
    std::u16string LocaleCode() const { return GetValue(u"LocaleCode"); }
    void SetLocaleCode(std::u16string_view v) { SetValue(u"LocaleCode", v); }
    // The key contains a space and the driver name, unlike the other keys. It must be spelled
    // exactly as SetDefaultDriverProperties writes it.
    std::u16string InterBaseTransIsolation() const { return GetValue(u"QuorixInterBase TransIsolation"); }
    void SetInterBaseTransIsolation(std::u16string_view v) { SetValue(u"QuorixInterBase TransIsolation", v); }
    // Stored as "True" or "False". Integer text is accepted too, so "0" reads as false.
    bool WaitOnLocks() const { return readBool(u"WaitOnLocks", true); }
    void SetWaitOnLocks(bool v) { writeBool(u"WaitOnLocks", v); }
    std::u16string Charset() const { return GetValue(u"Charset"); }
    void SetCharset(std::u16string_view v) { SetValue(u"Charset", v); }
    std::int32_t CharLength() const { return readInt(u"CharLength", 0); }
    void SetCharLength(std::int32_t v) { writeInt(u"CharLength", v); }
    bool EnableBCD() const { return readBool(u"EnableBCD", true); }
    void SetEnableBCD(bool v) { writeBool(u"EnableBCD", v); }
    bool OptimizedNumerics() const { return readBool(u"OptimizedNumerics", true); }
    void SetOptimizedNumerics(bool v) { writeBool(u"OptimizedNumerics", v); }
    bool LongStrings() const { return readBool(u"LongStrings", true); }
    void SetLongStrings(bool v) { writeBool(u"LongStrings", v); }
    bool UseQuoteChar() const { return readBool(u"UseQuoteChar", false); }
    void SetUseQuoteChar(bool v) { writeBool(u"UseQuoteChar", v); }
    bool FetchAll() const { return readBool(u"FetchAll", false); }
    void SetFetchAll(bool v) { writeBool(u"FetchAll", v); }
    bool DeferredBlobRead() const { return readBool(u"DeferredBlobRead", false); }
    void SetDeferredBlobRead(bool v) { writeBool(u"DeferredBlobRead", v); }
    bool DeferredArrayRead() const { return readBool(u"DeferredArrayRead", false); }
    void SetDeferredArrayRead(bool v) { writeBool(u"DeferredArrayRead", v); }
    bool ForceUsingDefaultPort() const { return readBool(u"ForceUsingDefaultPort", false); }
    void SetForceUsingDefaultPort(bool v) { writeBool(u"ForceUsingDefaultPort", v); }
    bool ForceUnloadClientLibrary() const { return readBool(u"ForceUnloadClientLibrary", false); }
    void SetForceUnloadClientLibrary(bool v) { writeBool(u"ForceUnloadClientLibrary", v); }
    bool UseUnicode() const { return readBool(u"UseUnicode", true); }
    void SetUseUnicode(bool v) { writeBool(u"UseUnicode", v); }

private:
    // Shared parsing and formatting for the typed getters and setters, kept private so every key
    // goes through the same rules.
    std::int32_t readInt(std::u16string_view key, std::int32_t fallback) const;
    void writeInt(std::u16string_view key, std::int32_t value);
    bool readBool(std::u16string_view key, bool fallback) const;
    void writeBool(std::u16string_view key, bool value);
};

// Built either by the registry through ClassInfo's creator or directly with a chosen build.
class TDBXQuorixInterBaseDriver : public framework::TDBXDynalinkDriverNative {
public:
    // The build decides the package suffix and library names the properties announce.
    explicit TDBXQuorixInterBaseDriver(const framework::TDBXDriverDef& def, const TPackageBuild& build = kThisBuild);

    // Names the dynalink loader class that the constructor passes to its base.
    static const framework::TDBXDriverLoaderClass& GetDriverLoaderClass() noexcept;
    static const framework::TDBXDriverClass& ClassInfo() noexcept;
};

// Sets the driver's keys and defaults, in the order the framework lists them, for the given build.
void SetDefaultDriverProperties(framework::TDBXProperties& properties, const TPackageBuild& build);

}  // namespace package
