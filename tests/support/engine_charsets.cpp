/*
 * Asks a Firebird engine, through a UTF8 ClientSession, how each of its character sets reads and
 * writes single characters. ask packs items into length-prefixed OCTETS parameters of at most
 * 32000 bytes and runs one EXECUTE BLOCK per chunk. It maps each returned row's index back to its
 * item, and items with no row stay nullopt. Block builds that statement around a loop over the
 * parameter; read and write supply the body that converts one item. codeSpace uses read to find a
 * set's lead bytes and lists the candidate sequences to ask about. Utf8Of and OneCharacter convert
 * between code points and UTF-8 through rtl.
 */
#include "tests/support/engine_charsets.h"

#include <cctype>
#include <stdexcept>

#include "rtl/text.h"

namespace kes::test {

namespace {

// The loop over the items: K walks the parameter, N is an item's length, I its index.
std::string Block(const std::string& returns, const std::string& declarations, const std::string& body) {
    // Example parameter 01 'A' 02 'B' 'C' (5 bytes): K=1 gives N=1 and item "A", K becomes 3; then
    // N=2 and item "BC", K becomes 6 and the loop ends. WHEN ANY swallows an error in the body,
    // which skips SUSPEND, so a refused item yields no row.
    return "EXECUTE BLOCK (P VARCHAR(32000) CHARACTER SET OCTETS = ?)\n"
           "RETURNS (I INTEGER, " + returns + ")\nAS\n"
           "DECLARE K INTEGER = 1;\nDECLARE N INTEGER;\n" + declarations +
           "BEGIN\n"
           "  I = 0;\n"
           "  WHILE (K <= OCTET_LENGTH(P)) DO\n"
           "  BEGIN\n"
           "    N = ASCII_VAL(SUBSTRING(P FROM K FOR 1));\n"
           "    BEGIN\n" + body +
           "      SUSPEND;\n"
           "      WHEN ANY DO BEGIN END\n"
           "    END\n"
           "    K = K + 1 + N;\n"
           "    I = I + 1;\n"
           "  END\n"
           "END";
}

// The set name is spliced into the SQL, so only letters, digits and underscores get through;
// anything else throws.
void CheckName(const std::string& set) {
    for (char c : set)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) throw std::runtime_error("no set name: " + set);
}

// CHAR columns come back padded with spaces; a null becomes the empty string.
std::string Trimmed(const std::optional<std::string>& s) {
    std::string t = s.value_or("");
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

}  // namespace

// Four bytes hold the longest UTF-8 form; only the n bytes that PutUtf8 reports are kept.
std::string Utf8Of(char32_t cp) {
    char b[4];
    std::size_t n = 0;
    rtl::PutUtf8(cp, b, sizeof b, n);
    return std::string(b, n);
}

// The text must be valid and a single code point must consume all of it. "é" (2 bytes) leaves i at
// 2, while "ab" stops at 1 and gives nullopt.
std::optional<char32_t> OneCharacter(const std::string& utf8) {
    if (utf8.empty() || rtl::InvalidUtf8At(utf8) != std::string::npos) return std::nullopt;
    std::size_t i = 0;
    const char32_t cp = rtl::NextCodePoint(utf8, i);
    if (i != utf8.size()) return std::nullopt;
    return cp;
}

EngineCharsets::EngineCharsets(const std::string& databasePath) : session_(databasePath, "UTF8") {}

std::vector<EngineSet> EngineCharsets::sets() {
    std::vector<EngineSet> result;
    // Names and numbers come back as padded text and are trimmed before stoi; rows follow the set
    // id.
    for (const auto& row : session_.query("SELECT RDB$CHARACTER_SET_NAME, RDB$CHARACTER_SET_ID, RDB$BYTES_PER_CHARACTER "
                                          "FROM RDB$CHARACTER_SETS ORDER BY RDB$CHARACTER_SET_ID"))
        result.push_back({Trimmed(row[0]), std::stoi(Trimmed(row[1])), std::stoi(Trimmed(row[2]))});
    return result;
}

std::vector<std::pair<std::string, int>> EngineCharsets::names() {
    std::vector<std::pair<std::string, int>> result;
    for (const auto& row : session_.query("SELECT RDB$TYPE_NAME, RDB$TYPE FROM RDB$TYPES "
                                          "WHERE RDB$FIELD_NAME = 'RDB$CHARACTER_SET_NAME' ORDER BY RDB$TYPE_NAME"))
        result.emplace_back(Trimmed(row[0]), std::stoi(Trimmed(row[1])));
    return result;
}

// The fill is greedy: each item costs one length byte plus its bytes, within the VARCHAR(32000)
// parameter. For example, 300 items of 200 bytes each cost 201; 159 of them take 31959 bytes and a
// 160th would pass 32000. The chunks are therefore items 0 to 158 and 159 to 299.
std::vector<std::optional<std::string>> EngineCharsets::ask(const std::string& sql,
                                                            const std::vector<std::string>& items) {
    std::vector<std::optional<std::string>> answers(items.size());
    std::size_t first = 0;
    while (first < items.size()) {
        std::string param;
        std::size_t end = first;
        while (end < items.size() && param.size() + items[end].size() + 1 <= 32000) {
            // The length byte can only hold up to 255.
            if (items[end].size() > 255) throw std::runtime_error("item too long");
            param += static_cast<char>(items[end].size());
            param += items[end];
            ++end;
        }
        // An item too big for an empty chunk never enters the loop above; without this throw the
        // outer loop would never advance.
        if (end == first) throw std::runtime_error("item too long");
        for (const auto& row : session_.query(sql, {param})) {
            const std::size_t index = first + static_cast<std::size_t>(std::stoul(Trimmed(row[0])));
            if (index >= end) throw std::runtime_error("answer to no item");
            // The answer itself may be null and is stored as it comes.
            answers[index] = row[1];
        }
        first = end;
    }
    return answers;
}

std::vector<std::optional<std::string>> EngineCharsets::read(const std::string& set,
                                                             const std::vector<std::string>& sequences) {
    CheckName(set);
    // T is read through the attachment; its conversion to U first keeps a sequence that the engine refuses from
    // failing the whole statement.
    return ask(Block("T VARCHAR(1) CHARACTER SET " + set,
                     "DECLARE U VARCHAR(1) CHARACTER SET UTF8;\n",
                     "      T = CAST(SUBSTRING(P FROM K + 1 FOR N) AS VARCHAR(8) CHARACTER SET OCTETS);\n"
                     "      U = T;\n"),
               sequences);
}

std::vector<std::optional<std::string>> EngineCharsets::write(const std::string& set,
                                                              const std::vector<std::string>& characters) {
    CheckName(set);
    // U takes the character's UTF-8 bytes and T = U converts it into the set, which is where a
    // refusal happens. B returns T's bytes unconverted.
    return ask(Block("B VARCHAR(8) CHARACTER SET OCTETS",
                     "DECLARE U VARCHAR(1) CHARACTER SET UTF8;\nDECLARE T VARCHAR(1) CHARACTER SET " + set + ";\n",
                     "      U = CAST(SUBSTRING(P FROM K + 1 FOR N) AS VARCHAR(8) CHARACTER SET OCTETS);\n"
                     "      T = U;\n"
                     "      B = CAST(T AS VARCHAR(8) CHARACTER SET OCTETS);\n"),
               characters);
}

// Every single byte is a candidate. For a multi-byte set, the single bytes that read refuses are
// treated as lead bytes and paired with all 256 trail bytes.
std::vector<std::string> EngineCharsets::codeSpace(const EngineSet& set, bool full) {
    std::vector<std::string> space;
    for (int b = 0; b < 256; ++b) space.emplace_back(1, static_cast<char>(b));
    if (set.bytesPerChar < 2) return space;
    const std::vector<std::optional<std::string>> alone = read(set.name, space);
    std::vector<int> leads;
    for (int b = 0; b < 256; ++b)
        if (!alone[static_cast<std::size_t>(b)]) leads.push_back(b);
    for (int lead : leads)
        for (int trail = 0; trail < 256; ++trail) space.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    if (set.bytesPerChar < 4) return space;
    // Suppose all 126 bytes 81 to FE are leads. Full then adds 126×10×126×10 = 1,587,600
    // sequences. Otherwise leads 81 to 84 add 4×10×126×10 = 50,400, and the other 122 leads add
    // 122×10×2×10 = 24,400.
    for (int a : leads) {
        if (a < 0x81 || a > 0xFE) continue;
        for (int b = 0x30; b <= 0x39; ++b)
            for (int c = 0x81; c <= 0xFE; ++c) {
                if (!full && a > 0x84 && c != 0x81 && c != 0xFE) continue;
                for (int d = 0x30; d <= 0x39; ++d)
                    space.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
            }
    }
    return space;
}

}  // namespace kes::test
