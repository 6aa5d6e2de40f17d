/*
 * Wraps one calloc'd XSQLDA block in a TSQLDA that owns it, with one TSQLVARAccessor per entry
 * pointing into it, so every field is read and written through the layout the area was built with.
 * AllocSQLDA must run before the entries exist: it lays the header and Count entries out back to
 * back and fills in version, sqln and sqld. Name fields pass through the owner's client character
 * set in both directions. With no block, every header getter gives 0 and every setter does
 * nothing.
 */
#include "interbase/sqlda.h"

#include <cstdlib>
#include <cstring>

#include "interbase/client_charset.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"

namespace ib {

// XSQLDALength and the entry offsets in AllocSQLDA rely on these sizes.
static_assert(sizeof(XSQLVAR) == 160 && kXSQLDAHeaderSize == 24, "the client header's 64-bit layout");

// Every field access picks the member of the entry's layout.
#define SQLVAR_FIELD(name) (type_ == TXSQLVARType::vtGDS ? v1()->name : v2()->name)

// Clamps the stored length into 0..capacity before decoding. For example, a length of 100 in a
// 68-byte area reads 68 bytes, and -3 gives an empty string.
std::u16string TSQLVARAccessor::ReadName(const ISC_SHORT& length, const ISC_SCHAR* text,
                                         std::size_t capacity) const {
    // A length the client never writes beyond the area; guard against garbage all the same.
    int n = length;
    if (n < 0) n = 0;
    if (static_cast<std::size_t>(n) > capacity) n = static_cast<int>(capacity);
    return owner_.ClientCharset().Shown(std::string_view(text, static_cast<std::size_t>(n)));
}

// Zero-fills everything after the encoded bytes so that no tail of a longer earlier name remains,
// then stores the byte count as the length.
void TSQLVARAccessor::WriteName(ISC_SHORT& length, ISC_SCHAR* text, std::size_t capacity,
                                std::u16string_view value) const {
    const std::size_t n = owner_.ClientCharset().EncodeName(value, text, capacity);
    if (n < capacity) std::memset(text + n, 0, capacity - n);
    length = static_cast<ISC_SHORT>(n);
}

// Generates each name getter and its raw length getter, choosing the layout's array so that sizeof
// gives that layout's capacity.
#define SQLVAR_NAME_GET(Getter, LenGetter, len, txt)                                                      \
    std::u16string TSQLVARAccessor::Getter() const {                                                      \
        return type_ == TXSQLVARType::vtGDS ? ReadName(v1()->len, v1()->txt, sizeof(v1()->txt))          \
                                            : ReadName(v2()->len, v2()->txt, sizeof(v2()->txt));         \
    }                                                                                                     \
    std::int16_t TSQLVARAccessor::LenGetter() const noexcept { return SQLVAR_FIELD(len); }
// Generates each name setter with the same layout choice as the getter.
#define SQLVAR_NAME_SET(Setter, len, txt)                                                                 \
    void TSQLVARAccessor::Setter(std::u16string_view value) {                                             \
        if (type_ == TXSQLVARType::vtGDS)                                                                 \
            WriteName(v1()->len, v1()->txt, sizeof(v1()->txt), value);                                    \
        else                                                                                              \
            WriteName(v2()->len, v2()->txt, sizeof(v2()->txt), value);                                    \
    }

SQLVAR_NAME_GET(GetSqlName, GetSqlNameLength, sqlname_length, sqlname)
SQLVAR_NAME_GET(GetRelName, GetRelNameLength, relname_length, relname)
SQLVAR_NAME_GET(GetOwnName, GetOwnNameLength, ownname_length, ownname)
SQLVAR_NAME_GET(GetAliasName, GetAliasNameLength, aliasname_length, aliasname)
SQLVAR_NAME_SET(SetSqlName, sqlname_length, sqlname)
SQLVAR_NAME_SET(SetRelName, relname_length, relname)
SQLVAR_NAME_SET(SetOwnName, ownname_length, ownname)
SQLVAR_NAME_SET(SetAliasName, aliasname_length, aliasname)

#undef SQLVAR_NAME_GET
#undef SQLVAR_NAME_SET
#undef SQLVAR_FIELD

void TSQLDA::FreeBlock::operator()(void* p) const noexcept { std::free(p); }

// Falls back to TClientCharset::Bytes() until a charset is set.
const TClientCharset& TSQLDA::ClientCharset() const noexcept { return charset_ ? *charset_ : TClientCharset::Bytes(); }

TSQLDA::~TSQLDA() { FreeSQLDA(); }

void TSQLDA::AllocSQLDA(int count) {
    // The same count returns early, keeping the block and every value the client wrote into it.
    if (block_ && GetSqln() == count) return;
    if (count < 0) return;
    // sqln and sqld are 16-bit, so a larger count could not be stored.
    if (count > INT16_MAX) throw rtl::Exception(std::string_view("Too many descriptor entries"));
    // For example, 3 entries of the vtGDS layout take 24 + 3 × 160 = 504 bytes.
    const std::size_t size = XSQLDALength(count, type_);
    // calloc zeroes the block, so each entry's pointers and lengths start as null and 0.
    std::unique_ptr<void, FreeBlock> block(std::calloc(1, size));
    if (!block) throw std::bad_alloc();
    std::vector<std::unique_ptr<TSQLVARAccessor>> vars;
    vars.reserve(static_cast<std::size_t>(count));
    auto* base = static_cast<std::uint8_t*>(block.get()) + kXSQLDAHeaderSize;
    for (int i = 0; i < count; ++i)
        vars.push_back(std::make_unique<TSQLVARAccessor>(*this, base + i * XSQLVARSize(type_), type_));
    // The old block is freed only after the new one and its accessors exist, so a throw above
    // leaves the area unchanged.
    FreeSQLDA();
    block_ = std::move(block);
    vars_ = std::move(vars);
    SetVersion(type_ == TXSQLVARType::vtGDS ? 1 : 2);
    SetSqln(static_cast<std::int16_t>(count));
    SetSqld(static_cast<std::int16_t>(count));
}

void TSQLDA::FreeSQLDA() noexcept {
    // Accessors point into the block, so they go first.
    vars_.clear();
    block_.reset();
}

std::int16_t TSQLDA::GetVersion() const noexcept { return block_ ? GetXSQLDA()->version : 0; }
void TSQLDA::SetVersion(std::int16_t value) noexcept {
    if (block_) GetXSQLDA()->version = value;
}
std::int32_t TSQLDA::GetSqldabc() const noexcept { return block_ ? GetXSQLDA()->sqldabc : 0; }
void TSQLDA::SetSqldabc(std::int32_t value) noexcept {
    if (block_) GetXSQLDA()->sqldabc = value;
}

// Always throws, reporting the rejected index in the message.
void TSQLDA::IndexOutOfBounds(int index) {
    throw rtl::EListError(rtl::FormatS(u"List index out of bounds (%s)", {rtl::IntToStr(index)}));
}

}  // namespace ib
