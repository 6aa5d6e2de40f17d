#pragma once
// Descriptor areas (XSQLDA) of statement parameters and result columns. Every XSQLVAR field is read
// and written through an accessor, so that nothing else depends on which of the two layouts is used.

#include <ibase.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ib {

class TClientCharset;

// vtGDS: the header's own XSQLVAR (Firebird and older InterBase clients); vtGDS7: the layout of
// InterBase 7 and later clients, with a precision field and longer names.
enum class TXSQLVARType : std::uint8_t { vtGDS = 0, vtGDS7 = 1 };

// The InterBase 7 entry in its natural layout for this platform.
struct XSQLVAR_V2 {
    ISC_SHORT sqltype;
    ISC_SHORT sqlscale;
    ISC_SHORT sqlprecision;
    ISC_SHORT sqlsubtype;
    ISC_SHORT sqllen;
    ISC_SCHAR* sqldata;
    ISC_SHORT* sqlind;
    ISC_SHORT sqlname_length;
    ISC_SCHAR sqlname[68];
    ISC_SHORT relname_length;
    ISC_SCHAR relname[68];
    ISC_SHORT ownname_length;
    ISC_SCHAR ownname[68];
    ISC_SHORT aliasname_length;
    ISC_SCHAR aliasname[68];
};

constexpr std::size_t kXSQLDAHeaderSize = offsetof(XSQLDA, sqlvar);

constexpr std::size_t XSQLVARSize(TXSQLVARType type) noexcept {
    return type == TXSQLVARType::vtGDS ? sizeof(XSQLVAR) : sizeof(XSQLVAR_V2);
}
constexpr std::size_t XSQLDALength(int count, TXSQLVARType type) noexcept {
    return kXSQLDAHeaderSize + static_cast<std::size_t>(count < 0 ? 0 : count) * XSQLVARSize(type);
}

class TSQLDA;

// One entry of a descriptor area.
class TSQLVARAccessor {
public:
    TSQLVARAccessor(TSQLDA& owner, void* xsqlvar, TXSQLVARType type) noexcept
        : owner_(owner), xsqlvar_(xsqlvar), type_(type) {}

    // Without the nullable bit.
    std::int16_t GetSqlType() const noexcept;
    // All 16 bits as given: the caller includes the nullable bit when it wants one.
    void SetSqlType(std::int16_t value) noexcept;
    bool GetIsNullable() const noexcept;
    std::int16_t GetSqlScale() const noexcept;
    void SetSqlScale(std::int16_t value) noexcept;
    // Only the InterBase 7 layout has it: otherwise 0, and setting it does nothing.
    std::int16_t GetSqlPrecision() const noexcept;
    void SetSqlPrecision(std::int16_t value) noexcept;
    std::int16_t GetSqlSubtype() const noexcept;
    void SetSqlSubtype(std::int16_t value) noexcept;
    std::uint16_t GetSqlLen() const noexcept;
    void SetSqlLen(std::uint16_t value) noexcept;
    void* GetSqlData() const noexcept;
    void SetSqlData(void* value) noexcept;
    std::int16_t* GetSqlInd() const noexcept;
    void SetSqlInd(std::int16_t* value) noexcept;
    // The entry's data and indicator pointers themselves, for a fetch that points them at each row in turn.
    ISC_SCHAR** SqlDataCell() noexcept;
    ISC_SHORT** SqlIndCell() noexcept;

    std::u16string GetSqlName() const;
    std::u16string GetRelName() const;
    std::u16string GetOwnName() const;
    std::u16string GetAliasName() const;
    // A name longer than the entry's text area is cut at a character boundary.
    void SetSqlName(std::u16string_view value);
    void SetRelName(std::u16string_view value);
    void SetOwnName(std::u16string_view value);
    void SetAliasName(std::u16string_view value);
    std::int16_t GetSqlNameLength() const noexcept;
    std::int16_t GetRelNameLength() const noexcept;
    std::int16_t GetOwnNameLength() const noexcept;
    std::int16_t GetAliasNameLength() const noexcept;

    const std::u16string& GetRelAliasName() const noexcept { return relAliasName_; }
    void SetRelAliasName(std::u16string value) { relAliasName_ = std::move(value); }

    void SetXSQLVAR(void* xsqlvar, TXSQLVARType type) noexcept {
        xsqlvar_ = xsqlvar;
        type_ = type;
    }
    void* GetXSQLVAR() const noexcept { return xsqlvar_; }

private:
    XSQLVAR* v1() const noexcept { return static_cast<XSQLVAR*>(xsqlvar_); }
    XSQLVAR_V2* v2() const noexcept { return static_cast<XSQLVAR_V2*>(xsqlvar_); }
    std::u16string ReadName(const ISC_SHORT& length, const ISC_SCHAR* text, std::size_t capacity) const;
    void WriteName(ISC_SHORT& length, ISC_SCHAR* text, std::size_t capacity, std::u16string_view value) const;

    TSQLDA& owner_;
    void* xsqlvar_;
    TXSQLVARType type_;
    std::u16string relAliasName_;
};

// Every field access picks the member of the entry's layout; these run per value of every row.
#define KES_SQLVAR_FIELD(name) (type_ == TXSQLVARType::vtGDS ? v1()->name : v2()->name)
inline std::int16_t TSQLVARAccessor::GetSqlType() const noexcept {
    return static_cast<std::int16_t>(KES_SQLVAR_FIELD(sqltype) & ~1);
}
inline void TSQLVARAccessor::SetSqlType(std::int16_t value) noexcept { KES_SQLVAR_FIELD(sqltype) = value; }
inline bool TSQLVARAccessor::GetIsNullable() const noexcept { return (KES_SQLVAR_FIELD(sqltype) & 1) != 0; }
inline std::int16_t TSQLVARAccessor::GetSqlScale() const noexcept { return KES_SQLVAR_FIELD(sqlscale); }
inline void TSQLVARAccessor::SetSqlScale(std::int16_t value) noexcept { KES_SQLVAR_FIELD(sqlscale) = value; }
inline std::int16_t TSQLVARAccessor::GetSqlPrecision() const noexcept {
    return type_ == TXSQLVARType::vtGDS7 ? v2()->sqlprecision : 0;
}
inline void TSQLVARAccessor::SetSqlPrecision(std::int16_t value) noexcept {
    if (type_ == TXSQLVARType::vtGDS7) v2()->sqlprecision = value;
}
inline std::int16_t TSQLVARAccessor::GetSqlSubtype() const noexcept { return KES_SQLVAR_FIELD(sqlsubtype); }
inline void TSQLVARAccessor::SetSqlSubtype(std::int16_t value) noexcept { KES_SQLVAR_FIELD(sqlsubtype) = value; }
inline std::uint16_t TSQLVARAccessor::GetSqlLen() const noexcept {
    return static_cast<std::uint16_t>(KES_SQLVAR_FIELD(sqllen));
}
inline void TSQLVARAccessor::SetSqlLen(std::uint16_t value) noexcept {
    KES_SQLVAR_FIELD(sqllen) = static_cast<ISC_SHORT>(value);
}
inline void* TSQLVARAccessor::GetSqlData() const noexcept { return KES_SQLVAR_FIELD(sqldata); }
inline void TSQLVARAccessor::SetSqlData(void* value) noexcept { KES_SQLVAR_FIELD(sqldata) = static_cast<ISC_SCHAR*>(value); }
inline std::int16_t* TSQLVARAccessor::GetSqlInd() const noexcept { return KES_SQLVAR_FIELD(sqlind); }
inline void TSQLVARAccessor::SetSqlInd(std::int16_t* value) noexcept { KES_SQLVAR_FIELD(sqlind) = value; }
inline ISC_SCHAR** TSQLVARAccessor::SqlDataCell() noexcept { return &KES_SQLVAR_FIELD(sqldata); }
inline ISC_SHORT** TSQLVARAccessor::SqlIndCell() noexcept { return &KES_SQLVAR_FIELD(sqlind); }

#undef KES_SQLVAR_FIELD

// One XSQLDA block in unmanaged memory and its accessors.
class TSQLDA {
public:
    // UseUnicode: the mode of the connection the area serves.
    TSQLDA(bool useUnicode, TXSQLVARType type) noexcept : useUnicode_(useUnicode), type_(type) {}
    ~TSQLDA();
    TSQLDA(const TSQLDA&) = delete;
    TSQLDA& operator=(const TSQLDA&) = delete;

    // Sizes the block to Count entries; the same count keeps the block and every value in it,
    // a negative count changes nothing.
    void AllocSQLDA(int count);
    void FreeSQLDA() noexcept;

    std::int16_t GetSqln() const noexcept { return block_ ? GetXSQLDA()->sqln : 0; }
    void SetSqln(std::int16_t value) noexcept {
        if (block_) GetXSQLDA()->sqln = value;
    }
    std::int16_t GetSqld() const noexcept { return block_ ? GetXSQLDA()->sqld : 0; }
    void SetSqld(std::int16_t value) noexcept {
        if (block_) GetXSQLDA()->sqld = value;
    }
    std::int16_t GetVersion() const noexcept;
    void SetVersion(std::int16_t value) noexcept;
    std::int32_t GetSqldabc() const noexcept;
    void SetSqldabc(std::int32_t value) noexcept;
    // The client neither reads nor fills the block's identifier.
    std::u16string GetSqldaid() const { return {}; }
    void SetSqldaid(const std::u16string&) noexcept {}

    // Entry Index, 0-based, below the allocated count (checked: a bad index raises).
    TSQLVARAccessor& GetSQLVars(int index) {
        if (index < 0 || index >= Count()) IndexOutOfBounds(index);
        return *vars_[static_cast<std::size_t>(index)];
    }
    int Count() const noexcept { return static_cast<int>(vars_.size()); }

    // The block handed to the client calls; null before the first allocation.
    XSQLDA* GetXSQLDA() const noexcept { return static_cast<XSQLDA*>(block_.get()); }
    TXSQLVARType GetXSQLVARType() const noexcept { return type_; }
    bool GetUseUnicode() const noexcept { return useUnicode_; }
    void SetUseUnicode(bool value) noexcept { useUnicode_ = value; }
    // The connection's character set, in which the engine writes the entries' names (bytes as UTF-8 without one).
    const TClientCharset& ClientCharset() const noexcept;
    void SetClientCharset(std::shared_ptr<const TClientCharset> value) noexcept { charset_ = std::move(value); }

private:
    [[noreturn]] static void IndexOutOfBounds(int index);
    struct FreeBlock {
        void operator()(void* p) const noexcept;
    };
    bool useUnicode_;
    std::shared_ptr<const TClientCharset> charset_;
    TXSQLVARType type_;
    std::unique_ptr<void, FreeBlock> block_;
    std::vector<std::unique_ptr<TSQLVARAccessor>> vars_;
};

}  // namespace ib
