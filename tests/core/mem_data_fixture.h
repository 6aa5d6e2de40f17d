#pragma once
// Small helpers for record-set tests: fields defined by hand, record buffers, rows appended from
// variants and read back as variants.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mem_data_set.h"
#include "rtl/text.h"

namespace kes::test {

// A record buffer of a record set, released with it.
class RecBuf {
public:
    explicit RecBuf(core::TData& data) : data_(data) {
        data_.AllocRecBuf(buf_);
        std::memset(buf_, 0, static_cast<std::size_t>(data_.RecordSize() + data_.CalcRecordSize()));
        data_.InitRecord(buf_);
    }
    ~RecBuf() { data_.FreeRecBuf(buf_); }
    RecBuf(const RecBuf&) = delete;
    RecBuf& operator=(const RecBuf&) = delete;
    void* get() const noexcept { return buf_; }
    operator void*() const noexcept { return buf_; }

private:
    core::TData& data_;
    void* buf_ = nullptr;
};

inline core::TFieldDesc* AddField(core::TData& data, const std::u16string& name, core::TDataType type, int length = 0,
                                  core::TFieldDescKind kind = core::fdkData) {
    auto f = data.CreateFieldDesc();
    f->SetName(name);
    f->SetActualName(name);
    f->SetDataType(type);
    f->SetLength(static_cast<std::uint16_t>(length));
    f->SetSize(data.GetBufferSize(type, length));
    f->SetFieldNo(static_cast<std::uint16_t>(data.Fields().Count() + 1));
    f->SetFieldDescKind(kind);
    core::TFieldDesc* p = f.get();
    data.Fields().Add(std::move(f));
    return p;
}

// Lays the hand-made fields out and opens the set.
inline void OpenWithFields(core::TMemData& data) {
    data.FAutoInitFields = false;
    data.InitFields();
    data.Open();
}

// Appends one row; a Null variant leaves the field null.
inline void AppendRow(core::TMemData& data, const std::vector<rtl::Variant>& values) {
    RecBuf buf(data);
    int i = 0;
    for (const auto& f : data.Fields()) {
        if (f->FieldDescKind() == core::fdkCalculated) continue;
        if (i < static_cast<int>(values.size()) && !values[static_cast<std::size_t>(i)].isNull())
            data.PutFieldAsVariant(f.get(), buf, values[static_cast<std::size_t>(i)]);
        ++i;
    }
    data.AppendRecord(buf);
}

// The value of a field of the current record, as a variant.
inline rtl::Variant CurrentValue(core::TMemData& data, core::TFieldDesc* field) {
    RecBuf buf(data);
    data.GetRecord(buf);
    rtl::Variant v;
    data.GetFieldAsVariant(field, buf, v);
    return v;
}

// The values of one field over all visible records, from the first.
inline std::vector<std::u16string> Column(core::TMemData& data, core::TFieldDesc* field) {
    std::vector<std::u16string> out;
    RecBuf buf(data);
    data.SetToBegin();
    for (;;) {
        data.GetNextRecord(buf);
        if (data.GetEOF()) break;
        rtl::Variant v;
        data.GetFieldAsVariant(field, buf, v);
        out.push_back(v.isNull() ? u"<null>" : v.toString());
    }
    return out;
}

inline std::vector<std::u16string> Texts(std::initializer_list<const char16_t*> items) {
    std::vector<std::u16string> out;
    for (auto* s : items) out.emplace_back(s);
    return out;
}

}  // namespace kes::test
