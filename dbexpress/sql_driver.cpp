#include "dbexpress/sql_driver.h"

#include "rtl/text.h"

namespace dbx {

namespace {
TQelSQLDriver* gDriver = nullptr;
}

void TVxSQLDriver::closeHandle() {
    --FRefs;
    if (FRefs <= 0) delete this;
}

TQelSQLDriver::TQelSQLDriver() { gDriver = this; }

TQelSQLDriver::~TQelSQLDriver() {
    if (gDriver == this) gDriver = nullptr;
}

TQelSQLDriver* TQelSQLDriver::Instance() noexcept { return gDriver; }

TVxSQLObject* TQelSQLDriver::CreateConnection() { return TVxSQLDriver::CreateConnection(); }

std::int32_t FrameworkVersionFromPackageLoader(std::u16string_view packageLoader) {
    const auto p = packageLoader.find(u"0.bpl");
    if (p == std::u16string_view::npos) return 110;
    if (p < 2) return 0;
    const std::u16string_view digits = packageLoader.substr(p - 2, 3);
    for (char16_t c : digits)
        if (c < u'0' || c > u'9') return 0;
    return (digits[0] - u'0') * 100 + (digits[1] - u'0') * 10 + (digits[2] - u'0');
}

}  // namespace dbx
