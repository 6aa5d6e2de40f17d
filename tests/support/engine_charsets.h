#pragma once
// Firebird's own tables of its character sets, read through a UTF8 attachment of the client library: what a byte
// sequence cast to a set reads as, and the bytes a character is written as. Each question runs as a few large
// EXECUTE BLOCK statements (a loop over the sequences or characters inside the engine), never one statement per
// character. Used by the test that compares the driver's tables with the engine and by the program that
// extracts them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_database.h"

namespace kes::test {

struct EngineSet {
    std::string name;
    int id = 0;
    int bytesPerChar = 1;
};

class EngineCharsets {
public:
    explicit EngineCharsets(const std::string& databasePath);

    // The sets of RDB$CHARACTER_SETS, by id.
    std::vector<EngineSet> sets();
    // Every name of RDB$TYPES for character sets (the sets' own names among them) with its set's id, by name.
    std::vector<std::pair<std::string, int>> names();

    // The UTF-8 that each sequence reads as when it is one character of the set; nullopt where the engine refuses
    // it, or reads it as more than one character.
    std::vector<std::optional<std::string>> read(const std::string& set, const std::vector<std::string>& sequences);
    // The bytes that each character (UTF-8) is written as in the set; nullopt where the engine refuses it.
    std::vector<std::optional<std::string>> write(const std::string& set, const std::vector<std::string>& characters);

    // The sequences that may be characters of the set: every byte and, for a set of several bytes a character,
    // every pair that starts with a byte that the engine refuses alone. A set of four bytes a character has
    // GB18030's four-byte form too (lead, 30-39, 81-FE, 30-39): all of them, or unless Full only those of lead
    // bytes 81 to 84 (the basic plane) and, for each later lead byte, those whose third byte is 81 or FE.
    std::vector<std::string> codeSpace(const EngineSet& set, bool full);

private:
    // Runs Sql (an EXECUTE BLOCK whose parameter is the items, each a length byte and its bytes, and whose rows
    // are the item's index and its answer) over all items, in parameters of at most 32,000 bytes.
    std::vector<std::optional<std::string>> ask(const std::string& sql, const std::vector<std::string>& items);

    ClientSession session_;
};

// The UTF-8 form of a character.
std::string Utf8Of(char32_t cp);
// The one character a UTF-8 text is; nullopt for any other text.
std::optional<char32_t> OneCharacter(const std::string& utf8);

}  // namespace kes::test
