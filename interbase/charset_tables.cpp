/*
 * Looks up the engine's character sets by id, or by name or alias, and turns a set's packed table
 * into a code page the first time it is asked for. The code page is kept in a process-wide map, so
 * every later request for the same id returns the same shared instance. Sets whose table is empty
 * never get a code page.
 */
#include "interbase/charset_tables.h"

#include <map>
#include <mutex>

#include "rtl/fork_locks.h"
#include "rtl/no_destructor.h"
#include "rtl/text.h"

namespace ib {

namespace {

// Each byte of the engine's name is widened to one UTF-16 unit and compared exactly, so only a
// table name written in upper case can match the already upper-cased caller's text. Names of
// different length fail at once.
bool SameName(std::string_view engine, std::u16string_view upper) noexcept {
    if (engine.size() != upper.size()) return false;
    for (std::size_t i = 0; i < engine.size(); ++i)
        if (static_cast<char16_t>(static_cast<unsigned char>(engine[i])) != upper[i]) return false;
    return true;
}

}  // namespace

const TEngineCharset* EngineCharsetById(int id) noexcept {
    for (const TEngineCharset& set : EngineCharsets())
        if (set.id == id) return &set;
    return nullptr;
}

// Trim and UpperCaseAscii build a new string and may throw; since the function is noexcept, any
// failure there returns null instead of escaping.
const TEngineCharset* EngineCharsetByName(std::u16string_view name) noexcept {
    std::u16string upper;
    try {
        upper = rtl::UpperCaseAscii(rtl::Trim(name));
    } catch (...) {
        return nullptr;
    }
    // Real set names are searched before aliases, so a name that is both resolves to the set
    // itself; an alias resolves through its id to the set's entry.
    for (const TEngineCharset& set : EngineCharsets())
        if (SameName(set.name, upper)) return &set;
    for (const TEngineCharsetAlias& alias : EngineCharsetAliases())
        if (SameName(alias.name, upper)) return EngineCharsetById(alias.id);
    return nullptr;
}

std::shared_ptr<const rtl::TCodePage> EngineCodePage(int id) {
    // Never destroyed: other threads may still connect while the process exits.
    std::mutex& lock = rtl::ForkHeldLock<rtl::TForkLockRank::CharsetPages>();
    static rtl::NoDestructor<std::map<int, std::shared_ptr<const rtl::TCodePage>>> pages;
    const TEngineCharset* set = EngineCharsetById(id);
    // A set that is unknown, or that has an empty table, returns null before locking, so the map
    // only ever holds ids that have a table.
    if (!set || set->table.empty()) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    // operator[] inserts an empty pointer for a new id; because it is filled while the lock is
    // held, two threads asking for the same id at once unpack the table only once and share the
    // result.
    std::shared_ptr<const rtl::TCodePage>& page = (*pages)[id];
    if (!page) page = std::make_shared<const rtl::TCodePage>(rtl::UnpackCodePageTable(set->table), std::string(set->name));
    return page;
}

}  // namespace ib
