// The driver's tables of Firebird's character sets against the engine itself, read through a UTF8 attachment: the
// sets and their names, what every byte sequence of a set reads as, and how each character is written. A table
// that differs from the engine's in one entry fails here. Each set asks the engine a few large questions.

#include <gtest/gtest.h>

#include <cstdio>
#include <unordered_map>
#include <string>
#include <vector>

#include "interbase/charset_tables.h"
#include "rtl/code_page.h"
#include "rtl/exceptions.h"
#include "rtl/text.h"
#include "tests/support/engine_charsets.h"
#include "tests/support/temp_database.h"

namespace {

using kes::test::EngineCharsets;
using kes::test::EngineSet;
using kes::test::OneCharacter;
using kes::test::Utf8Of;
using rtl::TCodePage;

using kes::test::Hex;

std::vector<std::string> ConvertedSets() {
    std::vector<std::string> names;
    for (const ib::TEngineCharset& set : ib::EngineCharsets())
        if (!set.table.empty()) names.emplace_back(set.name);
    return names;
}

// The characters that the driver's tables of other sets hold: single-byte sets are asked about those of all
// single-byte sets, the others about those of every set but GB18030 (which holds them all).
std::vector<bool> OtherSetsCharacters(const ib::TEngineCharset& of) {
    std::vector<bool> all(0x110000);
    for (const ib::TEngineCharset& set : ib::EngineCharsets()) {
        if (set.table.empty() || set.bytesPerChar == 4 || (of.bytesPerChar == 1 && set.bytesPerChar > 1)) continue;
        for (const rtl::TCodePageRun& run : rtl::UnpackCodePageTable(set.table).runs)
            for (std::uint32_t k = 0; k < run.count; ++k) all[run.same ? run.first : run.first + k] = true;
    }
    return all;
}

class EngineCharsetTables : public kes::test::TempDatabaseTest {};

TEST_F(EngineCharsetTables, SetsAndTheirNamesAreTheEngines) {
    EngineCharsets engine(databasePath());
    std::vector<std::string> engineSets, driverSets;
    for (const EngineSet& set : engine.sets())
        engineSets.push_back(set.name + " " + std::to_string(set.id) + " " + std::to_string(set.bytesPerChar));
    for (const ib::TEngineCharset& set : ib::EngineCharsets())
        driverSets.push_back(std::string(set.name) + " " + std::to_string(set.id) + " " +
                             std::to_string(set.bytesPerChar));
    EXPECT_EQ(engineSets, driverSets);

    const auto names = engine.names();
    EXPECT_EQ(names.size(), ib::EngineCharsets().size() + ib::EngineCharsetAliases().size());
    for (const auto& [name, id] : names) {
        // As a connection may write it.
        for (const std::string& written : {name, " " + rtl::Utf16ToUtf8(rtl::LowerCaseAscii(rtl::Utf8ToUtf16(name)))}) {
            const ib::TEngineCharset* set = ib::EngineCharsetByName(rtl::Utf8ToUtf16(written));
            EXPECT_TRUE(set && set->id == id) << written << " is the engine's name of set " << id;
        }
    }
    EXPECT_EQ(nullptr, ib::EngineCharsetByName(u"KLINGON"));
}

class EngineCharsetTable : public kes::test::TempDatabaseTest, public ::testing::WithParamInterface<std::string> {
protected:
    void Fails(const std::string& what) {
        if (failures_.size() < 20) failures_.push_back(what);
        ++failureCount_;
    }
    std::vector<std::string> failures_;
    int failureCount_ = 0;
};

TEST_P(EngineCharsetTable, ReadsAndWritesEveryCharacterAsTheEngine) {
    const ib::TEngineCharset* table = ib::EngineCharsetByName(rtl::Utf8ToUtf16(GetParam()));
    ASSERT_NE(nullptr, table);
    const std::shared_ptr<const TCodePage> page = ib::EngineCodePage(table->id);
    ASSERT_NE(nullptr, page);
    EngineCharsets engine(databasePath());
    const EngineSet set{std::string(table->name), table->id, table->bytesPerChar};

    // Every sequence (for GB18030 a sample of those beyond the basic plane) reads as the engine reads it.
    const std::vector<std::string> space = engine.codeSpace(set, false);
    const std::vector<std::optional<std::string>> readings = engine.read(set.name, space);
    std::unordered_map<std::string, char32_t> reads;
    std::unordered_map<char32_t, int> readFrom;
    std::string heldBytes, heldText;
    for (std::size_t i = 0; i < space.size(); ++i) {
        char32_t driver = 0;
        const bool driverReads = page->Read(space[i], driver);
        const std::optional<char32_t> cp = readings[i] ? OneCharacter(*readings[i]) : std::nullopt;
        if (readings[i] && !cp) Fails(Hex(space[i]) + ": the engine reads " + Hex(*readings[i]));
        if (!cp) {
            if (driverReads) Fails(Hex(space[i]) + ": the engine refuses it, the driver reads " + rtl::CodePointName(driver));
            continue;
        }
        reads[space[i]] = *cp;
        ++readFrom[*cp];
        heldBytes += space[i];
        heldText += *readings[i];
        if (!driverReads || driver != *cp)
            Fails(Hex(space[i]) + ": the engine reads " + rtl::CodePointName(*cp) + ", the driver " +
                  (driverReads ? rtl::CodePointName(driver) : std::string("refuses it")));
    }
    ASSERT_FALSE(reads.empty());
    // A text of them all, as a column's value arrives.
    std::string utf8(heldBytes.size() * TCodePage::kMaxUtf8PerByte + 4, '\0');
    utf8.resize(page->ToUtf8(heldBytes, utf8.data(), utf8.size()));
    EXPECT_TRUE(utf8 == heldText) << "the text of all sequences reads otherwise";

    // Each character that this set or another one holds is written as the engine writes it where that reads back
    // as the character, as the one sequence that reads as it, or refused.
    std::vector<bool> asked = OtherSetsCharacters(*table);
    for (const auto& [sequence, cp] : reads) asked[cp] = true;
    std::vector<char32_t> candidates;
    for (char32_t cp = 0; cp < asked.size(); ++cp)
        if (asked[cp]) candidates.push_back(cp);
    std::vector<std::string> characters;
    for (char32_t cp : candidates) characters.push_back(Utf8Of(cp));
    const std::vector<std::optional<std::string>> written = engine.write(set.name, characters);
    // Sequences written beyond the sample of the code space are read too.
    std::vector<std::string> unread;
    std::vector<std::optional<std::uint32_t>> driverWrites;
    std::size_t k = 0;
    for (char32_t cp : candidates) {
        std::uint32_t code = 0;
        driverWrites.push_back(page->Write(cp, code) ? std::optional<std::uint32_t>(code) : std::nullopt);
        for (const std::optional<std::string>& s : {written[k], driverWrites.back() ? std::optional(TCodePage::SequenceOf(code)) : std::nullopt})
            if (s && !s->empty() && !reads.count(*s)) unread.push_back(*s);
        ++k;
    }
    const std::vector<std::optional<std::string>> unreadReadings = engine.read(set.name, unread);
    for (std::size_t i = 0; i < unread.size(); ++i)
        if (const std::optional<char32_t> cp = unreadReadings[i] ? OneCharacter(*unreadReadings[i]) : std::nullopt)
            reads[unread[i]] = *cp;
    auto readsAs = [&](const std::string& s, char32_t cp) {
        const auto it = reads.find(s);
        return it != reads.end() && it->second == cp;
    };
    std::string allText, allBytes;
    k = 0;
    for (char32_t cp : candidates) {
        const std::string name = rtl::CodePointName(cp);
        const std::optional<std::uint32_t>& driver = driverWrites[k];
        const std::optional<std::string>& byEngine = written[k++];
        if (driver && !readsAs(TCodePage::SequenceOf(*driver), cp))
            Fails(name + ": the driver writes " + Hex(TCodePage::SequenceOf(*driver)) + ", which the engine does not read as it");
        if (byEngine && readsAs(*byEngine, cp) && (!driver || TCodePage::SequenceOf(*driver) != *byEngine))
            Fails(name + ": the engine writes " + Hex(*byEngine) + ", the driver " +
                  (driver ? Hex(TCodePage::SequenceOf(*driver)) : std::string("refuses it")));
        if (!driver && readFrom.count(cp) && readFrom[cp] == 1)
            Fails(name + ": one sequence reads as it, yet the driver refuses it");
        if (driver) {
            allText += Utf8Of(cp);
            allBytes += TCodePage::SequenceOf(*driver);
        }
    }
    // A text of them all, as a parameter's value leaves.
    std::string bytes(allText.size() * 4, '\0');
    bytes.resize(page->FromUtf8(allText, bytes.data(), bytes.size()));
    EXPECT_TRUE(bytes == allBytes) << "the text of all characters is written otherwise";

    std::string report;
    for (const std::string& f : failures_) report += "\n  " + f;
    EXPECT_EQ(0, failureCount_) << set.name << " differs from the engine:" << report;
}

INSTANTIATE_TEST_SUITE_P(Sets, EngineCharsetTable, ::testing::ValuesIn(ConvertedSets()),
                         [](const auto& info) { return info.param; });

}  // namespace
