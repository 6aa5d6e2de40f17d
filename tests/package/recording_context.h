#pragma once
// A provider context for reader tests: fixed connection settings, and queries answered with
// prepared rows while the texts and parameters that reached it are recorded.

#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/dbx_metadata_table.h"

namespace package::test {

class RecordingContext : public framework::TDBXProviderContext {
public:
    std::map<std::u16string, std::u16string> settings;
    std::vector<std::vector<framework::TDBXValue>> rows;  // the answer to the next query
    int columnCount = 14;

    std::u16string lastSql;
    std::vector<std::u16string> lastNames;
    std::vector<framework::TDBXNullableText> lastValues;

    std::u16string GetVendorProperty(std::u16string_view name) override {
        auto it = settings.find(std::u16string(name));
        return it == settings.end() ? std::u16string() : it->second;
    }

    std::unique_ptr<framework::TDBXTable> ExecuteQuery(const std::u16string& sql,
                                                       const std::vector<std::u16string>& names,
                                                       const std::vector<framework::TDBXNullableText>& values) override {
        lastSql = sql;
        lastNames = names;
        lastValues = values;
        framework::TDBXColumnList columns(static_cast<std::size_t>(columnCount));
        for (int i = 0; i < columnCount; ++i) columns[static_cast<std::size_t>(i)].Name = u"C" + std::u16string(1, char16_t(u'A' + i));
        return std::make_unique<framework::TDBXMemoryTable>(u"Query", std::move(columns), rows);
    }
};

}  // namespace package::test

namespace framework {
inline void PrintTo(const TDBXValue& v, std::ostream* os) { *os << v.DebugText(); }
}  // namespace framework
