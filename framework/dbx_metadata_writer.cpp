/*
 * Provides the base metadata writer, with its default capability answers and the building of SQL
 * type text from a data type description and a column row. It also keeps a process-wide registry
 * of writer classes keyed by driver name, compared case-insensitively and guarded by one mutex.
 * CreateWriter looks a class up under the lock and builds the writer after releasing it. A writer
 * owns the reader it is given.
 */
#include "framework/dbx_metadata_writer.h"

#include <algorithm>
#include <mutex>

#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace framework {

namespace {

// Ordinals of Precision and Scale in the Columns layout.
constexpr int kOrdinalPrecision = 5;
constexpr int kOrdinalScale = 6;

// The search resumes after the inserted text, so the replacement is never rescanned. Replacing
// "{0}" in "NUMBER({0},{1})" with "10" gives "NUMBER(10,{1})".
void ReplaceAll(std::u16string& s, std::u16string_view what, std::u16string_view with) {
    for (auto p = s.find(what); p != std::u16string::npos; p = s.find(what, p + with.size()))
        s.replace(p, what.size(), with);
}

// Registered classes in insertion order, searched linearly.
struct WriterTable {
    std::mutex lock;
    std::vector<std::pair<std::u16string, TDBXMetaDataWriterClass>> writers;

    auto find(std::u16string_view name) {
        return std::find_if(writers.begin(), writers.end(),
                            [&](const auto& w) { return rtl::SameTextAscii(w.first, name); });
    }
};

// A function-local static, created on first use.
WriterTable& Writers() {
    static WriterTable table;
    return table;
}

}  // namespace

TDBXBaseMetaDataWriter::TDBXBaseMetaDataWriter() = default;
TDBXBaseMetaDataWriter::~TDBXBaseMetaDataWriter() = default;

void TDBXBaseMetaDataWriter::Open() {}

// Replacing the reader destroys the previous one.
void TDBXBaseMetaDataWriter::SetMetaDataReader(std::unique_ptr<TDBXBaseMetaDataReader> reader) {
    reader_ = std::move(reader);
}

std::u16string TDBXBaseMetaDataWriter::GetSqlKeyGeneratedIndexName() { return {}; }
int TDBXBaseMetaDataWriter::GetAlterTableSupport() { return 0; }
bool TDBXBaseMetaDataWriter::IsSchemasSupported() { return true; }
bool TDBXBaseMetaDataWriter::IsIndexNamesGlobal() { return false; }
bool TDBXBaseMetaDataWriter::IsSerializedIsolationSupported() { return true; }
bool TDBXBaseMetaDataWriter::IsMixed_DDL_DML_Supported() { return true; }

// Overrides[0] and overrides[1] replace precision and scale when they are not negative; otherwise
// the row is read, and null becomes -1. With format "VARCHAR({0})" and precision 50 it appends
// "VARCHAR(50)". With null precision it appends "VARCHAR". The result is appended, so the buffer
// is not cleared. The row must have at least 7 columns or Value throws.
void TDBXBaseMetaDataWriter::MakeSqlDataType(std::u16string& buffer, const TDBXDataTypeDescription& dataType,
                                             const TDBXSingleValueRow& columnRow, const std::vector<int>& overrides) {
    auto pick = [&](std::size_t index, int ordinal) -> std::int64_t {
        if (index < overrides.size() && overrides[index] >= 0) return overrides[index];
        return columnRow.Value(ordinal).AsInt64(-1);
    };
    const std::int64_t precision = pick(0, kOrdinalPrecision);
    const std::int64_t scale = pick(1, kOrdinalScale);
    std::u16string format = dataType.CreateFormat();
    if (format.empty()) format = dataType.TypeName();
    const bool usesPrecision = format.find(u"{0}") != std::u16string::npos;
    if (usesPrecision && precision <= 0) {
        // Without a size the server's own default applies: keep only the type's name.
        const auto open = format.find(u'(');
        buffer += rtl::TrimRight(std::u16string_view(format).substr(0, open));
        return;
    }
    ReplaceAll(format, u"{0}", rtl::IntToStr(precision));
    // A negative or null scale is written as 0.
    ReplaceAll(format, u"{1}", rtl::IntToStr(scale < 0 ? 0 : scale));
    buffer += format;
}

// Registering a known name again replaces its class in place.
void TDBXMetaDataWriterFactory::RegisterWriter(std::u16string_view driverName,
                                               const TDBXMetaDataWriterClass& writerClass) {
    auto& t = Writers();
    std::lock_guard guard(t.lock);
    auto it = t.find(driverName);
    if (it != t.writers.end())
        it->second = writerClass;
    else
        t.writers.emplace_back(std::u16string(driverName), writerClass);
}

// Removes the entry only when the class names match, so a later registration under the same driver
// name by another class survives.
void TDBXMetaDataWriterFactory::UnRegisterWriter(std::u16string_view driverName,
                                                 const TDBXMetaDataWriterClass& writerClass) {
    auto& t = Writers();
    std::lock_guard guard(t.lock);
    auto it = t.find(driverName);
    if (it != t.writers.end() && it->second.ClassName == writerClass.ClassName) t.writers.erase(it);
}

bool TDBXMetaDataWriterFactory::HasWriter(std::u16string_view driverName) {
    auto& t = Writers();
    std::lock_guard guard(t.lock);
    return t.find(driverName) != t.writers.end();
}

// The class is copied under the lock and Create runs after release. Since std::mutex is not
// recursive, a writer that touched the registry while being built would otherwise deadlock.
std::unique_ptr<TDBXBaseMetaDataWriter> TDBXMetaDataWriterFactory::CreateWriter(std::u16string_view driverName) {
    auto& t = Writers();
    TDBXMetaDataWriterClass writerClass{};
    {
        std::lock_guard guard(t.lock);
        auto it = t.find(driverName);
        if (it == t.writers.end())
            throw rtl::Exception(u"No metadata writer for the driver " + std::u16string(driverName));
        writerClass = it->second;
    }
    return writerClass.Create();
}

}  // namespace framework
