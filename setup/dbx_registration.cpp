/*
 * Registers or unregisters the driver with one IDE version's dbExpress framework.
 * RegisterDbxDriver reads the paths of the driver and connection INI files from the IDE's per-user
 * registry key. For versions above 10 it builds the loader class names from the loader DLL's file
 * version and updates the Data Explorer dialect; up to version 16 it also updates the global
 * assembly cache. It then writes or erases the driver sections and the connection section through
 * EditProfile. Which entries are written depends on the version number n, step by step.
 */
#include "setup/dbx_registration.h"

#include "setup/assembly_cache.h"
#include "setup/data_explorer.h"
#include "setup/os/private_profile.h"
#include "setup/setup_error.h"
#include "setup/setup_utils.h"

namespace setup {

using os::PrivateProfile;
using os::RootKey;

namespace {

constexpr std::string_view kDriver = "QuorixInterBase";
constexpr std::string_view kTransIsolation = "QuorixInterBase TransIsolation";
constexpr std::string_view kConnection = "Quorix InterBase";
constexpr std::string_view kInstalledDrivers = "Installed Drivers";
constexpr std::string_view kBdpProviders = "Bdp Providers";
constexpr std::string_view kLoaderFile = "Quorix.Kestrel.DriverLoader.dll";

// Reads a value under the current user's key as text.
std::string TextValue(SetupContext& ctx, std::string_view key, std::string_view name) {
    return os::TextOf(ctx.registry().readValue(RootKey::CurrentUser, key, name));
}

// Three assembly-qualified class names: the driver and metadata loaders go into the driver file,
// the dialect type into the Data Explorer config.
struct Loaders {
    std::string driverAssembly, metaDataAssembly, dialectType;
};

// All three names share the product's public key token and the file version of the loader DLL in
// the per-IDE bin folder.
Loaders LoaderTexts(SetupContext& ctx, std::string_view installDir, int n) {
    const std::string version = GetFileVersionText(ctx, GetIdeBinDir(installDir, n) + std::string(kLoaderFile));
    auto format = [&](std::string_view className) {
        return "Quorix.Kestrel.DriverLoader." + std::string(className) + ",Quorix.Kestrel.DriverLoader,Version=" +
               version + ",Culture=neutral,PublicKeyToken=" + ctx.settings().publicKeyToken;
    };
    return {format("TVxDynalinkDriverLoader"), format("TDBXQuorixInterBaseMetaDataCommandFactory"),
            format("TDBXQuorixInterBaseMetaDataWriter")};
}

// Writes the driver's defaults, with entries gated by n: ProductName above 10, the driver assembly
// loader for 11 to 16, the metadata assembly loader for 12 to 16, package loaders above 11 and the
// provider entry above 9. Example: n = 17 gets ProductName and the package loaders but no assembly
// loaders.
void WriteDriverFile(SetupContext& ctx, const std::filesystem::path& file, int n, std::string_view libraryFile,
                     const Loaders& loaders) {
    auto put = [&](std::string_view section, std::string_view key, std::string_view value) {
        PrivateProfile::WriteString(file, section, key, value);
    };
    const std::string v = std::to_string(n);
    put(kTransIsolation, "ReadCommitted", "1");
    put(kTransIsolation, "RepeatableRead", "2");
    put(kDriver, "GetDriverFunc", "getSQLDriverInterBase");
    put(kDriver, "LibraryName", libraryFile);
    put(kDriver, "VendorLib", "gds32.dll");
    put(kDriver, "DataBase", "DataBase Name");
    put(kDriver, "User_Name", "user");
    put(kDriver, "Password", ctx.settings().defaultPassword);
    put(kDriver, "SQLDialect", "3");
    put(kDriver, "BlobSize", "-1");
    put(kDriver, "ErrorResourceFile", "");
    put(kDriver, "LocaleCode", "0000");
    put(kDriver, kTransIsolation, "ReadCommitted");
    if (n > 10) put(kDriver, "ProductName", kDriver);
    if (n >= 11 && n <= 16) put(kDriver, "DriverAssemblyLoader", loaders.driverAssembly);
    if (n >= 12 && n <= 16) put(kDriver, "MetaDataAssemblyLoader", loaders.metaDataAssembly);
    if (n > 11) {
        // Package names carry the version with a trailing zero; for example n = 12 gives
        // DBXCommonDriver120.bpl.
        put(kDriver, "DriverPackageLoader", "TDBXDynalinkDriverLoader,DBXCommonDriver" + v + "0.bpl");
        put(kDriver, "MetaDataPackageLoader",
            "TDBXQuorixInterBaseMetaDataCommandFactory,DbxQuorixInterBaseDriver" + v + "0.bpl");
        put(kDriver, "DriverUnit", "DbxQuorixInterBase");
    }
    put(kInstalledDrivers, kDriver, "1");
    if (n > 9) put(kBdpProviders, kDriver, "InterBase");
}

// Undoes WriteDriverFile by section and key; the provider entry is removed only for the versions
// that write it.
void RemoveFromDriverFile(const std::filesystem::path& file, int n) {
    PrivateProfile::EraseSection(file, kTransIsolation);
    PrivateProfile::DeleteKey(file, kInstalledDrivers, kDriver);
    PrivateProfile::EraseSection(file, kDriver);
    if (n > 9) PrivateProfile::DeleteKey(file, kBdpProviders, kDriver);
}

// Writes the default connection's settings in table order; versions below 10 use the key
// ServerCharSet, later ones Charset.
void WriteConnectionFile(SetupContext& ctx, const std::filesystem::path& file, int n) {
    const std::pair<std::string_view, std::string_view> entries[] = {
        {"DriverName", kDriver},
        {"DataBase", "DataBase Name"},
        {"RoleName", ""},
        {"User_Name", "user"},
        {"Password", ctx.settings().defaultPassword},
        {"SQLDialect", "3"},
        {"BlobSize", "-1"},
        {"ErrorResourceFile", ""},
        {"LocaleCode", "0000"},
        {kTransIsolation, "ReadCommitted"},
        {"WaitOnLocks", "True"},
        {n < 10 ? "ServerCharSet" : "Charset", ""},
        {"CharLength", "0"},
        {"EnableBCD", "True"},
        {"OptimizedNumerics", "True"},
        {"LongStrings", "True"},
        {"UseQuoteChar", "False"},
        {"UseUnicode", "True"},
        {"FetchAll", "False"},
        {"DeferredBlobRead", "False"},
        {"DeferredArrayRead", "False"},
        {"TrimFixedChar", "True"},
        {"TrimVarChar", "False"},
        {"ForceUsingDefaultPort", "False"},
        {"ForceUnloadClientLibrary", "False"},
    };
    for (const auto& [key, value] : entries) PrivateProfile::WriteString(file, kConnection, key, value);
}

// Runs the edits of one INI file; a failure names the file as the user knows it.
template <typename Edit>
void EditProfile(SetupContext& ctx, const std::string& winPath, Edit edit) {
    // An empty result from map raises the same error as a failed edit, so both failures read the
    // same to the user.
    const auto host = ctx.files().map(winPath);
    try {
        if (!host) throw SetupError(winPath);
        edit(*host);
    } catch (const SetupError&) {
        throw SetupError("Unable to write to " + winPath);
    }
}

}  // namespace

// installDir must already end with a backslash, since nothing is put between it and Bin.
std::string GetIdeBinDir(std::string_view installDir, int ideVersion) {
    return std::string(installDir) + "Bin\\Delphi" + std::to_string(ideVersion) + "\\";
}

void RegisterDbxDriver(SetupContext& ctx, std::string_view installDir, bool uninstall, std::string_view registryKey,
                       int n, std::string_view libraryFile) {
    std::string connectionFile, driverFile;
    // Without the key both file paths stay empty, so only the Data Explorer and assembly cache
    // steps below can run.
    if (ctx.registry().openKey(RootKey::CurrentUser, registryKey, false)) {
        connectionFile = TextValue(ctx, registryKey, "Connection Registry File");
        driverFile = TextValue(ctx, registryKey, "Driver Registry File");
    }

    // Stays empty for versions up to 10, where WriteDriverFile does not use it.
    Loaders loaders;
    if (n > 10) {
        loaders = LoaderTexts(ctx, installDir, n);
        try {
            // The config tag is D plus the version, the tag form GetIdeRootDir takes.
            UpdateDataExplorerConfig(ctx, "D" + std::to_string(n), kDriver, loaders.dialectType, uninstall);
        } catch (const std::exception&) {
            // Not every IDE has a Data Explorer; its configuration is optional.
        }
        // Matches the range, 11 to 16, in which WriteDriverFile writes the driver assembly loader.
        if (n <= 16) {
            try {
                GacRegisterDefault(ctx, GetIdeBinDir(installDir, n) + std::string(kLoaderFile), n, uninstall);
            } catch (const std::exception& e) {
                // A failure in the assembly cache is reported but does not stop the INI edits.
                ctx.reportFailure("Setwise.exe", e.what());
            }
        }
    }

    // Without a driver file, the connection file is not touched either.
    if (driverFile.empty() || !ctx.files().fileExists(driverFile)) return;
    EditProfile(ctx, driverFile, [&](const std::filesystem::path& file) {
        if (uninstall)
            RemoveFromDriverFile(file, n);
        else
            WriteDriverFile(ctx, file, n, libraryFile, loaders);
    });

    // Unlike the driver file, the connection file is edited without an existence check.
    if (connectionFile.empty()) return;
    EditProfile(ctx, connectionFile, [&](const std::filesystem::path& file) {
        if (uninstall)
            PrivateProfile::EraseSection(file, kConnection);
        else
            WriteConnectionFile(ctx, file, n);
    });
}

}  // namespace setup
