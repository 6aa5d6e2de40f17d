/*
 * Provides the metadata command factory that the class registry stores under its class name and
 * creates through CreateFactory. The factory creates a TDBXQuorixInterbaseMetaDataReader for each
 * CreateMetaDataReader call. UnitLifetime registers the class when the package loads and removes
 * it when it unloads.
 */
#include "package/quorix_interbase_metadata_command_factory.h"

#include "package/quorix_interbase_metadata_reader.h"

namespace package {

namespace {

std::unique_ptr<framework::TObject> CreateFactory() {
    return std::make_unique<TDBXQuorixInterBaseMetaDataCommandFactory>();
}

}  // namespace

std::unique_ptr<framework::TDBXBaseMetaDataReader> TDBXQuorixInterBaseMetaDataCommandFactory::CreateMetaDataReader() {
    return std::make_unique<TDBXQuorixInterbaseMetaDataReader>();
}

const framework::TPersistentClass& TDBXQuorixInterBaseMetaDataCommandFactory::ClassInfo() noexcept {
    static const framework::TPersistentClass info{u"TDBXQuorixInterBaseMetaDataCommandFactory", &CreateFactory};
    return info;
}

void TDBXQuorixInterBaseMetaDataCommandFactory::RegisterMetaDataCommandFactory(
    const framework::TPersistentClass& objectClass) {
    // Registers under the class's own name, "TDBXQuorixInterBaseMetaDataCommandFactory". The name
    // property written by SetDefaultDriverProperties matches it.
    framework::TClassRegistry::GetClassRegistry().RegisterClass(objectClass.ClassName, objectClass);
}

void TDBXQuorixInterBaseMetaDataCommandFactory::UnRegisterMetaDataCommandFactory(
    const framework::TPersistentClass& objectClass) {
    framework::TClassRegistry::GetClassRegistry().UnregisterClass(objectClass.ClassName);
}

namespace {

// Start-up and shut-down of the unit, once per load of the package.
class UnitLifetime {
public:
    UnitLifetime() {
        // Only the first instance registers and only the last destruction unregisters, so
        // registration and removal stay paired.
        if (counter_++ == 0)
            TDBXQuorixInterBaseMetaDataCommandFactory::RegisterMetaDataCommandFactory(
                TDBXQuorixInterBaseMetaDataCommandFactory::ClassInfo());
    }
    ~UnitLifetime() {
        if (--counter_ == 0)
            TDBXQuorixInterBaseMetaDataCommandFactory::UnRegisterMetaDataCommandFactory(
                TDBXQuorixInterBaseMetaDataCommandFactory::ClassInfo());
    }
    UnitLifetime(const UnitLifetime&) = delete;
    UnitLifetime& operator=(const UnitLifetime&) = delete;

private:
    static inline int counter_ = 0;
};

const UnitLifetime unit;

}  // namespace

}  // namespace package
