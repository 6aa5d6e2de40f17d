#pragma once
// The factory that the framework finds by class name and asks for this driver's metadata reader.

#include <memory>

#include "framework/class_registry.h"
#include "framework/dbx_metadata_reader.h"

namespace package {

class TDBXQuorixInterBaseMetaDataCommandFactory : public framework::TDBXMetaDataCommandFactory {
public:
    std::unique_ptr<framework::TDBXBaseMetaDataReader> CreateMetaDataReader() override;

    static const framework::TPersistentClass& ClassInfo() noexcept;
    static void RegisterMetaDataCommandFactory(const framework::TPersistentClass& objectClass);
    static void UnRegisterMetaDataCommandFactory(const framework::TPersistentClass& objectClass);
};

}  // namespace package
