/*
 * Tokenises text for the access layer with three pieces: a base lexer over a string or a stream,
 * an SQL lexer derived from it, and a scan that finds where a RETURNING clause starts. The lexem
 * tables are built once, sorted, and searched by binary search. Scan finds the next lexem's kind
 * and span, and GetNextToken then turns identifiers found in the keyword table into keyword codes
 * and stores the lexem text. Stream input is decoded in blocks into FText, with one-based
 * positions kept relative to Offset, which Rebase advances when consumed text is dropped.
 * TReturningClauseScan is fed a statement's lexems through Take and looks ahead with its own SQL
 * lexer to tell the clause from an alias.
 */
#include "core/sql_lexer.h"

#include <algorithm>

#include <cstring>

#include "core/clr_classes.h"
#include "rtl/exceptions.h"
#include "rtl/no_destructor.h"
#include "rtl/streams.h"
#include "rtl/text.h"

namespace core {

namespace {

constexpr std::string_view kUnit = "VxParser";
// Bytes read per stream block, and also how much consumed text Rebase lets build up before it
// drops it.
constexpr std::int32_t kBlockBytes = 65536;

// Keeps TextLength in [0, INT32_MAX], so a negative remainder such as StreamLength below Offset
// becomes 0 rather than wrapping.
std::int32_t CapLength(std::int64_t n) noexcept {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, INT32_MAX));
}

// Bytes at the end of a UTF-8 block that start a character the block does not finish.
std::size_t IncompleteUtf8Tail(const std::vector<std::uint8_t>& b) noexcept {
    // Walks back over at most three trailing bytes. A block ending E2 82 gives 0x82 as a
    // continuation at back 1, then a lead byte needing 3 at back 2, so 2 bytes are carried. A
    // block ending C3 A9 needs 2 at back 2 and carries nothing.
    const std::size_t n = b.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const std::uint8_t c = b[n - back];
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

// A key text and its lexem code, the source of each lookup table.
struct Entry {
    std::u16string_view key;
    int code;
};

// Every code here is positive: GetNextToken treats a positive Scan result as a symbol table hit.
constexpr Entry kBaseSymbols[] = {
    {u"!", 1},  {u"\"", 2}, {u"#", 3},  {u"$", 4},  {u"%", 5},  {u"&", 6},  {u"'", 7},
    {u"(", 8},  {u")", 9},  {u"*", 10}, {u"+", 11}, {u",", 12}, {u"-", 13}, {u".", 14},
    {u"/", 15}, {u":", 16}, {u";", 17}, {u"<", 18}, {u"=", 19}, {u">", 20}, {u"?", 21},
    {u"@", 22}, {u"[", 23}, {u"\\", 24}, {u"]", 25}, {u"^", 26}, {u"_", 27}, {u"`", 28},
};

constexpr Entry kBaseKeywords[] = {{u"AND", 29}, {u"NOT", 30}, {u"OR", 31}};

// The SQL symbols reuse the base codes for the same characters. Symbol characters missing here,
// such as '-' or '+', come out of Scan as lcSymbol.
constexpr Entry kSQLSymbols[] = {
    {u"*", 10}, {u",", 12}, {u".", 14}, {u"/", 15}, {u":", 16}, {u";", 17},
    {u"=", 19}, {u"(", 8},  {u")", 9},  {u"@", 22}, {u"?", 21},
};

// Keyword codes start at 100, which IsWord relies on to tell keywords from symbol codes.
constexpr Entry kSQLKeywords[] = {
    {u"ALL", 100},       {u"AND", 101},      {u"AS", 102},        {u"BEGIN", 103},    {u"BY", 104},
    {u"CASE", 105},      {u"COMMIT", 106},   {u"DELETE", 107},    {u"DESC", 108},     {u"DISTINCT", 109},
    {u"ELSE", 110},      {u"END", 111},      {u"EXECUTE", 112},   {u"FETCH", 113},    {u"FOR", 114},
    {u"FROM", 115},      {u"FULL", 116},     {u"GROUP", 117},     {u"HAVING", 118},   {u"INNER", 119},
    {u"INSERT", 120},    {u"INTO", 122},     {u"IS", 123},        {u"JOIN", 124},     {u"LEFT", 125},
    {u"LIMIT", 126},     {u"LOCK", 127},     {u"MINUS", 128},     {u"NOT", 129},      {u"OFFSET", 130},
    {u"ON", 131},        {u"OR", 133},       {u"ORDER", 134},     {u"OUTER", 135},    {u"RELEASE", 136},
    {u"RETURNING", 137}, {u"RIGHT", 138},    {u"ROLLBACK", 139},  {u"SAVEPOINT", 140}, {u"SELECT", 141},
    {u"SET", 142},       {u"THEN", 143},     {u"TO", 144},        {u"TRANSACTION", 145}, {u"UNION", 146},
    {u"UPDATE", 147},    {u"WHEN", 148},     {u"WHERE", 149},     {u"WITH", 150},     {u"VALUES", 151},
};

// The lexer's tables are never destroyed: statements of other threads may still be parsed while the process
// exits.
template <std::size_t N>
std::unique_ptr<TIntValueStringList> BuildTable(const Entry (&entries)[N]) {
    // Sort orders the keys so that FindSpan can run its binary search.
    auto table = std::make_unique<TIntValueStringList>();
    for (const Entry& e : entries) table->Add(e.key, e.code);
    table->Sort();
    return table;
}

using TTable = rtl::NoDestructor<std::unique_ptr<TIntValueStringList>>;

bool IsAsciiDigit(char16_t ch) noexcept { return ch >= u'0' && ch <= u'9'; }

}  // namespace

// One bit per low byte of each key's first character lets Scan skip the table search for
// characters that start no symbol. A character above 255 shares a bit with its low byte, but a
// false hit only costs a search that fails.
TSymbolChars MakeSymbolChars(const TIntValueStringList& symbols) {
    TSymbolChars chars;
    for (int i = 0; i < symbols.GetCount(); ++i) {
        const std::u16string& key = symbols.GetKey(i);
        if (!key.empty()) chars.set(key[0] & 0xFF);
    }
    return chars;
}

// Built on the first call; the language makes that initialisation run once even under concurrent
// calls.
const TIntValueStringList& BaseSymbolLexems() {
    static const TTable table(BuildTable(kBaseSymbols));
    return **table;
}

// The first call also builds the base symbol table.
const TSymbolChars& BaseSymbolChars() {
    static const TSymbolChars chars = MakeSymbolChars(BaseSymbolLexems());
    return chars;
}

const TIntValueStringList& BaseKeywordLexems() {
    static const TTable table(BuildTable(kBaseKeywords));
    return **table;
}

const TIntValueStringList& SQLSymbolLexems() {
    static const TTable table(BuildTable(kSQLSymbols));
    return **table;
}

const TSymbolChars& SQLSymbolChars() {
    static const TSymbolChars chars = MakeSymbolChars(SQLSymbolLexems());
    return chars;
}

const TIntValueStringList& SQLKeywordLexems() {
    static const TTable table(BuildTable(kSQLKeywords));
    return **table;
}

// ---- TParser ----

TParser::TParser(std::u16string_view text)
    : FSymbolLexems(&BaseSymbolLexems()),
      FSymbolChars(&BaseSymbolChars()),
      FKeywordLexems(&BaseKeywordLexems()),
      FText(text),
      TextLength(static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))) {
    ToBegin();
}

// FStartOffset keeps the stream position at construction, where every restart reads from again. A
// null encoding falls back to Encoding::Default().
TParser::TParser(rtl::TStream& stream, const Encoding* encoding)
    : FSymbolLexems(&BaseSymbolLexems()),
      FSymbolChars(&BaseSymbolChars()),
      FKeywordLexems(&BaseKeywordLexems()),
      FStream(&stream),
      FEncoding(encoding ? encoding : &Encoding::Default()),
      FStartOffset(stream.Position()) {
    // RestartStream sets the lengths and empties the buffers; ToBegin then resets the position and
    // lexem state.
    RestartStream();
    ToBegin();
}

TParser::~TParser() = default;

// Compares s with the text at one-based pos and fails as soon as a character would lie past
// TextLength.
bool TParser::Matches(std::int32_t pos, std::u16string_view s) const {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (pos + static_cast<std::int32_t>(i) > TextLength || At(pos + static_cast<std::int32_t>(i)) != s[i])
            return false;
    return true;
}

// StreamLength starts as an estimate in characters: the byte count halved for Encoding::Unicode
// (10 bytes give 5), the byte count otherwise. ReadBlock lowers it as multi-byte characters
// decode.
void TParser::RestartStream() {
    FStream->SetPosition(FStartOffset);
    const std::int64_t bytes = std::max<std::int64_t>(FStream->GetSize() - FStartOffset, 0);
    StreamLength = FEncoding == &Encoding::Unicode() ? bytes / 2 : bytes;
    TextLength = CapLength(StreamLength);
    FText.clear();
    FCarry.clear();
    FStreamEnd = false;
}

// Prepends the bytes carried from the last block and reads up to kBlockBytes more; a read of zero
// or fewer bytes marks the stream's end. Returns false once the end has been reached and nothing
// is left to decode.
bool TParser::ReadBlock() const {
    if (FStreamEnd) return false;
    std::vector<std::uint8_t> bytes(FCarry);
    FCarry.clear();
    const std::size_t carried = bytes.size();
    bytes.resize(carried + kBlockBytes);
    const std::int32_t got = FStream->Read(bytes.data() + carried, kBlockBytes);
    bytes.resize(carried + static_cast<std::size_t>(std::max(got, 0)));
    if (got <= 0) FStreamEnd = true;

    const bool utf16 = FEncoding == &Encoding::Unicode() || FEncoding == &Encoding::BigEndianUnicode();
    // Keep a character cut by the block's end for the next block, unless the stream has ended.
    if (!FStreamEnd) {
        // For UTF-16 an odd last byte is carried (65537 bytes carry 1); other encodings use the
        // UTF-8 rule.
        const std::size_t tail = utf16 ? bytes.size() % 2 : IncompleteUtf8Tail(bytes);
        FCarry.assign(bytes.end() - static_cast<std::ptrdiff_t>(tail), bytes.end());
        bytes.resize(bytes.size() - tail);
    }
    // A block made only of carried bytes yields no text but still returns true, so AtUnread reads
    // again.
    if (bytes.empty()) return !FStreamEnd;

    std::u16string chars;
    // Encoding::Unicode is copied raw into the UTF-16 text; other encodings are decoded by
    // GetString.
    if (FEncoding == &Encoding::Unicode()) {
        chars.resize(bytes.size() / 2);
        std::memcpy(chars.data(), bytes.data(), chars.size() * 2);
    } else {
        chars = FEncoding->GetString(bytes);
        // For example, 6 bytes decoding to 4 characters lower StreamLength by 2, and TextLength is
        // recomputed from the position past Offset.
        if (!utf16 && chars.size() < bytes.size()) {
            // Multi-byte characters: the text is shorter than the byte count suggested.
            StreamLength -= static_cast<std::int64_t>(bytes.size() - chars.size());
            TextLength = CapLength(StreamLength - Offset);
        }
    }
    FText += chars;
    return true;
}

// pos is one-based in FText. Blocks are read until FText covers it. Returns '\0' without a stream,
// past TextLength, or when the stream ends early, in which case both lengths are cut down to what
// was read.
char16_t TParser::AtUnread(std::int32_t pos) const {
    if (!FStream) return u'\0';
    while (static_cast<std::size_t>(pos) > FText.size()) {
        if (!ReadBlock()) {
            // The stream ended early (it shrank, or an encoding gave fewer characters).
            TextLength = CapLength(static_cast<std::int64_t>(FText.size()));
            StreamLength = Offset + TextLength;
            return u'\0';
        }
        // A block just read may have lowered TextLength below pos.
        if (pos > TextLength) return u'\0';
    }
    return FText[static_cast<std::size_t>(pos) - 1];
}

// Once more than kBlockBytes characters lie before Pos, they are dropped from FText and counted in
// Offset. Pos and FCurrBegLine shift by the same amount, so Pos + Offset stays the absolute
// position. For example, Pos 70001 drops 70000 characters and becomes 1. FCurrBegLine may fall
// below 1, which RaiseUnknownSymbol handles.
void TParser::Rebase() {
    if (!FStream || Pos - 1 <= kBlockBytes) return;
    const std::int32_t d = Pos - 1;
    FText.erase(0, static_cast<std::size_t>(d));
    Offset += d;
    Pos -= d;
    FCurrBegLine -= d;
    TextLength = CapLength(StreamLength - Offset);
}

// Detaches any stream; from here on the lexer works on its own copy of the text.
void TParser::SetText(std::u16string_view text) {
    FStream = nullptr;
    FEncoding = nullptr;
    FText.assign(text);
    TextLength = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    ToBegin();
}

void TParser::ToBegin() {
    if (FStream && Offset != 0) RestartStream();  // the dropped blocks are read again
    // Positions are one-based and lines are counted from 0; FLexemPos -1 marks that there is no
    // lexem.
    Pos = 1;
    OldPos = OldOldPos = 1;
    FCurrLine = FPrevLine = 0;
    FCurrBegLine = 1;
    FPrevBegLine = 1;
    Offset = 0;
    FLexemPos = -1;
    FLexemLength = 0;
    FSymbolIndex = -1;
    FToken = lcBlank;
    FLexem.clear();
}

// ASCII punctuation: 33–47, 58–64, 91–94, 96 and 123–126. The underscore (95) is left to IsAlpha.
bool TParser::IsSymbol(char16_t ch) const {
    return (ch >= 33 && ch <= 47) || (ch >= 58 && ch <= 64) || (ch >= 91 && ch <= 94) || ch == 96 ||
           (ch >= 123 && ch <= 126);
}

// Every code unit from 128 up counts as a letter, surrogate halves included, so non-ASCII text
// scans as part of an identifier.
bool TParser::IsAlpha(char16_t ch) const {
    return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') || ch == u'_' || ch >= 128;
}

bool TParser::IsNumber(char16_t ch) const { return IsAsciiDigit(ch); }

bool TParser::IsStringQuote(char16_t ch) const { return ch == u'"' || ch == u'\''; }

bool TParser::IsIdentQuote(char16_t) const { return false; }

bool TParser::IsInlineComment(char16_t ch, std::int32_t pos) const { return ch == u'/' && At(pos + 1) == u'/'; }

// Pos starts on the opening quote and ends just past the closing one, or past TextLength when
// there is none.
void TParser::ToRightQuote(char16_t quote) {
    // Nothing is escaped: the next occurrence of the quote ends the run. Line feeds inside count as lines, as the
    // engine counts them there (a lone CR does not), so that positions after a multi-line literal stay right.
    ++Pos;
    while (Pos <= TextLength) {
        const char16_t ch = At(Pos);
        ++Pos;
        if (ch == quote) return;
        if (ch == u'\n') NewLine(Pos);
    }
}

// Zero means no special literal starts at pos; the SQL lexer recognises q-quoted literals here.
std::int32_t TParser::SpecialLiteralEnd(std::int32_t) const { return 0; }

// Joins a high and low surrogate into one code point and reports the units used: é gives 2 bytes
// and 1 unit, a surrogate pair 4 bytes and 2 units. CharBytes, when set, overrides the UTF-8 byte
// count.
int TParser::BytesAt(std::int32_t pos, std::int32_t& units) const {
    char32_t cp = At(pos);
    units = 1;
    if (cp >= 0xD800 && cp < 0xDC00) {
        const char16_t low = At(pos + 1);
        if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            units = 2;
        }
    }
    if (CharBytes) return CharBytes(cp);
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// The column is one-based and counted in bytes from the line's start. For example, "éa" then a bad
// character gives 1 + 2 + 1 = 4. After a Rebase with FCurrBegLine -4, the 5 dropped characters add
// 5.
void TParser::RaiseUnknownSymbol(char16_t ch) const {
    std::int64_t column = 1;
    std::int32_t at = FCurrBegLine;
    if (at < 1) {
        // Stream input dropped the line's start: those characters count one byte each.
        column += 1 - at;
        at = 1;
    }
    while (at < Pos) {
        std::int32_t units = 1;
        column += BytesAt(at, units);
        at += units;
    }
    throw rtl::Exception(u"Token unknown - line " + rtl::IntToStr(FCurrLine + 1) + u", column " +
                         rtl::IntToStr(column) + u": character " + rtl::Utf8ToUtf16(rtl::CodePointName(ch)));
}

// A view into FText at one-based FLexemPos. It is valid only until FText next changes through a
// block read, Rebase or SetText.
std::u16string_view TParser::Span() const noexcept {
    if (FLexemPos < 1 || FLexemLength <= 0) return {};
    return std::u16string_view(FText).substr(static_cast<std::size_t>(FLexemPos) - 1,
                                             static_cast<std::size_t>(FLexemLength));
}

// Binary search with an ASCII case-insensitive compare; index is written only on a hit.
bool TParser::FindSpan(const TIntValueStringList& table, std::u16string_view span, int& index) noexcept {
    int low = 0;
    int high = table.GetCount() - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const int c = rtl::CompareTextAscii(std::u16string_view(table.GetKey(mid)), span);
        if (c < 0) {
            low = mid + 1;
        } else if (c > 0) {
            high = mid - 1;
        } else {
            index = mid;
            return true;
        }
    }
    return false;
}

// Rebase runs first, so the dropped text is never part of the lexem. OldPos and FPrevBegLine are
// stored as absolute positions so that Back still works after a later Rebase.
int TParser::Scan() {
    Rebase();
    OldOldPos = OldPos;
    OldPos = Pos + Offset;
    FPrevLine = FCurrLine;
    FPrevBegLine = FCurrBegLine + Offset;
    FLexemPos = -1;
    FLexemLength = 0;
    FSymbolIndex = -1;

    auto setSpan = [this](std::int32_t start) {
        FLexemPos = start;
        FLexemLength = Pos - start;
    };

    // The end carries no text, also after skipped blanks or comments.
    auto end = [this] {
        FLexemPos = -1;
        FLexemLength = 0;
        return lcEnd;
    };

    for (;;) {
        if (Pos > TextLength) return end();

        const std::int32_t blankStart = Pos;
        while (Pos <= TextLength) {
            const char16_t ch = At(Pos);
            // CR LF counts as one line break and a lone CR as one too; NewLine gets the position
            // after the break.
            if (ch == u'\r') {
                ++Pos;
                if (At(Pos) == u'\n') ++Pos;
                NewLine(Pos);
            } else if (ch == u'\n') {
                ++Pos;
                NewLine(Pos);
            } else if (ch == u'\t' || ch == u' ') {
                ++Pos;
            } else {
                break;
            }
        }
        // Blanks become a lexem of their own unless OmitBlank is set, in which case scanning goes
        // on to the next lexem.
        if (Pos > blankStart) {
            setSpan(blankStart);
            if (!OmitBlank) return lcBlank;
        }
        if (Pos > TextLength) return end();

        FLexemPos = -1;
        FLexemLength = 0;
        const char16_t ch = At(Pos);
        const std::int32_t start = Pos;
        if (IsInlineComment(ch, Pos)) {
            while (Pos <= TextLength && At(Pos) != u'\r' && At(Pos) != u'\n') ++Pos;
            setSpan(start);
            if (!OmitComment) return lcComment;
            continue;
        }
        // An empty CommentBegin turns block comments off. An unclosed comment runs to the end of
        // the text, and line breaks inside are counted.
        if (!CommentBegin.empty() && Matches(Pos, CommentBegin)) {
            Pos += static_cast<std::int32_t>(CommentBegin.size());
            bool closed = false;
            while (Pos <= TextLength) {
                if (!CommentEnd.empty() && Matches(Pos, CommentEnd)) {
                    Pos += static_cast<std::int32_t>(CommentEnd.size());
                    closed = true;
                    break;
                }
                const char16_t c = At(Pos++);
                if (c == u'\r') {
                    if (At(Pos) == u'\n') ++Pos;
                    NewLine(Pos);
                } else if (c == u'\n') {
                    NewLine(Pos);
                }
            }
            if (!closed) Pos = TextLength + 1;
            setSpan(start);
            if (!OmitComment) return lcComment;
            continue;
        }
        break;
    }

    const char16_t ch = At(Pos);
    const std::int32_t start = Pos;
    // For q'[ab]' at position 1 the end is 8. With QuotedString the span is all 7 characters;
    // otherwise FLexemPos is 4 and the length is 8 - 2 - 4 = 2, giving "ab". An empty body gives
    // no span.
    if (const std::int32_t literalEnd = SpecialLiteralEnd(Pos)) {
        Pos = literalEnd;
        if (QuotedString) {
            setSpan(start);
        } else {
            // The text between the opening and the closing character.
            FLexemPos = start + 3;
            FLexemLength = literalEnd - 2 - FLexemPos;
            if (FLexemLength <= 0) {
                FLexemPos = -1;
                FLexemLength = 0;
            }
        }
        return lcString;
    }
    // An identifier is a letter followed by letters, digits or '$'.
    if (IsAlpha(ch)) {
        ++Pos;
        while (Pos <= TextLength) {
            const char16_t c = At(Pos);
            if (!IsAlpha(c) && !IsNumber(c) && c != u'$') break;
            ++Pos;
        }
        setSpan(start);
        return lcIdent;
    }
    // "12.5" is one number, but "12." stops before the separator because no digit follows it.
    if (IsNumber(ch)) {
        while (Pos <= TextLength && IsNumber(At(Pos))) ++Pos;
        if (At(Pos) == DecSeparator && IsNumber(At(Pos + 1))) {
            ++Pos;
            while (Pos <= TextLength && IsNumber(At(Pos))) ++Pos;
        }
        setSpan(start);
        return lcNumber;
    }
    if (IsSymbol(ch)) {
        // For 'ab' at 1, Pos ends at 5 and the span without quotes is 2 for length 2. For an
        // unclosed 'ab, the last character is not the quote, so nothing is taken off the end and
        // the span is still "ab".
        if (IsStringQuote(ch)) {
            ToRightQuote(ch);
            const bool closed = Pos - start >= 2 && At(Pos - 1) == ch;
            if (QuotedString) {
                setSpan(start);
            } else {
                FLexemPos = start + 1;
                FLexemLength = Pos - FLexemPos - (closed ? 1 : 0);
                if (FLexemLength <= 0) {
                    FLexemPos = -1;
                    FLexemLength = 0;
                }
            }
            return lcString;
        }
        // A quoted identifier keeps its quotes in the span, so GetNextToken never matches it
        // against a keyword.
        if (IsIdentQuote(ch)) {
            ToRightQuote(ch);
            setSpan(start);
            return lcIdent;
        }
        // Longest match in the symbol table.
        int matchLength = 0;
        int matchIndex = -1;
        // The candidate grows one character at a time while the table holds it and the next
        // character is a symbol. It stops at the first length the table lacks, so a longer key is
        // only reached through keys for each of its shorter prefixes.
        if (FSymbolChars->test(ch & 0xFF)) {
            std::int32_t length = 1;
            for (;;) {
                int index = -1;
                const auto candidate = std::u16string_view(FText).substr(static_cast<std::size_t>(start) - 1,
                                                                         static_cast<std::size_t>(length));
                if (!FindSpan(*FSymbolLexems, candidate, index)) break;
                matchLength = length;
                matchIndex = index;
                if (start + length > TextLength || !IsSymbol(At(start + length))) break;
                ++length;
            }
        }
        if (matchIndex >= 0) {
            Pos = start + matchLength;
            setSpan(start);
            FSymbolIndex = matchIndex;
            const int code = FSymbolLexems->GetValue(matchIndex);
            rtl::Assert(code > 0, kUnit);
            return code;
        }
        // A symbol character with no table entry becomes a one-character lcSymbol.
        ++Pos;
        setSpan(start);
        return lcSymbol;
    }
    // Control characters and other characters no branch takes end the scan with an exception.
    RaiseUnknownSymbol(ch);
}

// A symbol hit takes its text from the table key. An identifier found in the keyword table gets
// that keyword's code and, when Uppered is set, an upper-case lexem.
int TParser::GetNextToken() {
    const int code = Scan();
    rtl::Assert(FLexemLength == 0 || FLexemPos >= 1, kUnit);
    FToken = code;
    if (code > 0) {
        FLexem = FSymbolLexems->GetKey(FSymbolIndex);
        return code;
    }
    FLexem.assign(Span());
    if (code == lcIdent) {
        int index = -1;
        if (FindSpan(*FKeywordLexems, Span(), index)) {
            FToken = FKeywordLexems->GetValue(index);
            rtl::Assert(FToken > 0, kUnit);
            if (Uppered) FLexem = rtl::AnsiUpperCase(FLexem);
        }
    }
    return FToken;
}

int TParser::GetNext(std::u16string& lexem) {
    const int code = GetNextToken();
    lexem = FLexem;
    return code;
}

// Rewinds to where the last Scan began, before its skipped blanks, by turning the absolute OldPos
// back into a position within FText. Line counters are not rewound.
void TParser::Back() { Pos = static_cast<std::int32_t>(OldPos - Offset); }

// With skipSubQueries, brackets change depth and the code matches only at depth 0; returns lcEnd
// when the text runs out.
int TParser::ToLexem(int code, bool skipSubQueries) {
    int depth = 0;
    int read;
    do {
        read = GetNextToken();
        if (skipSubQueries) {
            if (read == lxLeftBracket)
                ++depth;
            else if (read == lxRightBracket)
                --depth;
        }
        if (read == code && (!skipSubQueries || depth == 0)) return read;
    } while (read != lcEnd);
    return read;
}

// Bracketed text is always skipped and brackets themselves never match. Returns lcEnd at the end
// of the text.
int TParser::ToLexem(std::initializer_list<int> codes) {
    int depth = 0;
    for (;;) {
        const int read = GetNextToken();
        if (read == lcEnd) return lcEnd;
        if (read == lxLeftBracket) {
            ++depth;
        } else if (read == lxRightBracket) {
            --depth;
        } else if (depth == 0 && std::find(codes.begin(), codes.end(), read) != codes.end()) {
            return read;
        }
    }
}

// Uses Scan, not GetNextToken, so FToken and FLexem stay as they were. Identifiers and numbers
// compare case-insensitively in ASCII, symbol keys against the upper-cased text, and strings never
// match.
bool TParser::ToLexem(std::u16string_view lexem) {
    const std::u16string desired = rtl::UpperCaseAscii(lexem);
    for (;;) {
        const int code = Scan();
        if (code == lcEnd) return false;
        const std::u16string_view span = Span();
        bool found = false;
        if (code == lcIdent || code == lcNumber)
            found = rtl::SameTextAscii(span, desired);
        else if (code > 0)
            found = FSymbolLexems->GetKey(FSymbolIndex) == desired;
        else if (code == lcSymbol)
            found = span == desired;
        if (found) return true;
    }
}

// A linear search that returns the first key with that code, or empty when there is none.
std::u16string TParser::GetSymbolByCode(int code) const {
    for (int i = 0; i < FSymbolLexems->GetCount(); ++i)
        if (FSymbolLexems->GetValue(i) == code) return FSymbolLexems->GetKey(i);
    return {};
}

// ---- TSQLParser ----

TSQLParser::TSQLParser(std::u16string_view text) : TParser(text) { InitSQL(); }

TSQLParser::TSQLParser(rtl::TStream& stream, const Encoding* encoding) : TParser(stream, encoding) { InitSQL(); }

// Swaps in the SQL tables. FClauses is ordered, and that order is what CompareClauseLexems
// compares.
void TSQLParser::InitSQL() {
    FKeywordLexems = &SQLKeywordLexems();
    FSymbolLexems = &SQLSymbolLexems();
    FSymbolChars = &SQLSymbolChars();
    FClauses = {lxWHERE, lxGROUP, lxHAVING, lxUNION, 121, lxMINUS, lxORDER};
    DecSeparator = u'.';
}

// '#' and '$' may also start an SQL identifier, since Scan tests IsAlpha before IsSymbol.
bool TSQLParser::IsAlpha(char16_t ch) const { return TParser::IsAlpha(ch) || ch == u'#' || ch == u'$'; }
bool TSQLParser::IsStringQuote(char16_t ch) const { return ch == u'\''; }
bool TSQLParser::IsIdentQuote(char16_t ch) const { return ch == u'"'; }
bool TSQLParser::IsInlineComment(char16_t ch, std::int32_t pos) const { return ch == u'-' && At(pos + 1) == u'-'; }

// A doubled quote continues a quoted identifier. For "a""b" the first pass stops after the third
// character; the next pass steps over the second quote of the pair and ends past the last one.
void TSQLParser::ToRightQuote(char16_t quote) {
    TParser::ToRightQuote(quote);
    while (IsIdentQuote(quote) && At(Pos - 1) == quote && At(Pos) == quote) TParser::ToRightQuote(quote);
}

// q' is followed by an opening character of one byte; brackets close with their partner, any other
// character with itself. The loop stops before the last character so that At(at + 1) stays in
// range. Without a close, 0 is returned and the q scans as an identifier.
std::int32_t TSQLParser::SpecialLiteralEnd(std::int32_t pos) const {
    const char16_t q = At(pos);
    if ((q != u'q' && q != u'Q') || At(pos + 1) != u'\'' || pos + 2 > TextLength) return 0;
    std::int32_t units = 1;
    if (BytesAt(pos + 2, units) != 1) return 0;
    char16_t close = At(pos + 2);
    switch (close) {
        case u'(': close = u')'; break;
        case u'[': close = u']'; break;
        case u'{': close = u'}'; break;
        case u'<': close = u'>'; break;
        default: break;
    }
    // No line is counted inside: the engine counts none there.
    for (std::int32_t at = pos + 3; at < TextLength; ++at)
        if (At(at) == close && At(at + 1) == u'\'') return at + 2;
    return 0;
}

bool TSQLParser::IsClauseLexem(int code) const {
    return std::find(FClauses.begin(), FClauses.end(), code) != FClauses.end();
}

int TSQLParser::PosClauseLexem(int code) const {
    rtl::Assert(!FClauses.empty(), kUnit);
    const auto it = std::find(FClauses.begin(), FClauses.end(), code);
    return it == FClauses.end() ? -1 : static_cast<int>(it - FClauses.begin());
}

// Returns -2 when either code is not a clause, else their order: WHERE against ORDER gives -1.
int TSQLParser::CompareClauseLexems(int code1, int code2) const {
    const int p1 = PosClauseLexem(code1);
    const int p2 = PosClauseLexem(code2);
    if (p1 < 0 || p2 < 0) return -2;
    return p1 < p2 ? -1 : (p1 > p2 ? 1 : 0);
}

bool TSQLParser::IsMacroAllowed(int code) const { return code != lcString; }
bool TSQLParser::IsSelectModifier(int code) const { return code == lxALL || code == lxDISTINCT; }
bool TSQLParser::IsNumericMacroNameAllowed() const { return false; }
bool TSQLParser::IsFunctionOrConst(std::u16string_view upperedName) const { return upperedName == u"NULL"; }
bool TSQLParser::IsQuasiColumn(std::u16string_view) const { return false; }

// ---- TReturningClauseScan ----

namespace {

using Words = std::initializer_list<std::u16string_view>;

// Identifiers and keywords; every symbol code in these tables is below 100.
bool IsWord(int code) noexcept { return code == lcIdent || code >= 100; }

bool OneOf(std::u16string_view word, Words words) noexcept {
    return std::any_of(words.begin(), words.end(), [&](std::u16string_view w) { return rtl::SameTextAscii(word, w); });
}

// Words after which a value or a name stands (a MERGE's DELETE ends its action).
constexpr Words kBeforeValue = {
    u"ALL",     u"AND",      u"AS",      u"BETWEEN", u"BY",     u"CASE",   u"CONTAINING", u"DISTINCT",
    u"ELSE",    u"ESCAPE",   u"FETCH",   u"FROM",    u"GROUP",  u"HAVING", u"IN",         u"INTO",
    u"IS",      u"JOIN",     u"LIKE",    u"MATCHING", u"NOT",   u"OFFSET", u"ON",         u"OR",
    u"ORDER",   u"PLAN",     u"ROWS",    u"SELECT",  u"SET",    u"SIMILAR", u"STARTING",  u"THEN",
    u"TO",      u"UNION",    u"UPDATE",  u"USING",   u"WHEN",   u"WHERE",  u"WITH"};
// Words that may follow an alias and start no value.
constexpr Words kAfterAlias = {u"CROSS", u"FETCH",  u"FOR",   u"FROM",  u"FULL",  u"GROUP", u"HAVING", u"INNER",
                               u"JOIN",  u"LEFT",   u"NATURAL", u"OFFSET", u"ON", u"ORDER", u"OUTER",  u"PLAN",
                               u"RIGHT", u"ROWS",   u"SET",   u"UNION", u"USING", u"WHEN",  u"WHERE",  u"WITH"};
// Other words that start no value.
constexpr Words kNoValue = {u"AND", u"AS",      u"ASC",     u"BETWEEN", u"BY",       u"COLLATE", u"CONTAINING",
                            u"DESC", u"ELSE",   u"END",     u"ESCAPE",  u"IN",       u"INTO",    u"IS",
                            u"LIKE", u"MATCHING", u"OR",    u"SIMILAR", u"STARTING", u"THEN",    u"VALUES"};

// Whether the lexem ends a value or a clause, so that a RETURNING after it may be an alias or the clause.
bool EndsValue(int code, std::u16string_view text) {
    // A string, a number, ')' or '?' ends a value, and so does any word that does not lead into
    // one: in "SET a = 1 RETURNING" the 1 ends a value.
    if (code == lcString || code == lcNumber || code == lxRightBracket || code == lxQuestion) return true;
    return IsWord(code) && !OneOf(text, kBeforeValue);
}

struct Peeked {
    int code = lcEnd;
    std::u16string text;
};

}  // namespace

TReturningClauseScan::TReturningClauseScan(std::u16string_view text, std::function<int(char32_t)> charBytes)
    : FText(text), FCharBytes(std::move(charBytes)) {}

// A parameter marker is taken as a '?', which ends a value; a pending derived-table start is
// dropped.
void TReturningClauseScan::TakeMarker() {
    FFirst = false;
    FInDerivedTable = FInDerivedTable && !FDerivedTableFollows;
    FDerivedTableFollows = false;
    FClosesDerivedTable = false;
    FPrevious = lxQuestion;
    FPreviousText = u"?";
}

// Returns true once, at the RETURNING that starts the clause, and false for every later call. Only
// statements starting with INSERT, UPDATE, DELETE or MERGE qualify, and only at bracket depth 0.
// lexemPos is one-based in FText; a lexem with no position maps to the text's end.
bool TReturningClauseScan::Take(int code, std::int32_t lexemPos, std::int32_t lexemLength) {
    if (FFound) return false;
    const std::size_t start = lexemPos >= 1 ? static_cast<std::size_t>(lexemPos) - 1 : FText.size();
    const std::u16string_view text =
        FText.substr(std::min(start, FText.size()), static_cast<std::size_t>(std::max(lexemLength, 0)));
    if (FFirst) {
        FFirst = false;
        FTakesClause = IsWord(code) && OneOf(text, {u"INSERT", u"UPDATE", u"DELETE", u"MERGE"});
    } else if (FTakesClause && code == lxRETURNING && FDepth == 0 && StartsClause(FText.substr(start + text.size()))) {
        FFound = true;
        return true;
    }
    // A derived table may take AS without a name: what follows reads as after the table itself.
    if (FClosesDerivedTable && code == lxAS) return false;
    if (FDerivedTableFollows) FInDerivedTable = code == lxSELECT || code == lxWITH;
    FDerivedTableFollows = false;
    FClosesDerivedTable = false;
    // A bracket opening at depth 0 after a comma or FROM, JOIN or USING may hold a derived table;
    // the next lexem being SELECT or WITH confirms it.
    if (code == lxLeftBracket && FDepth++ == 0)
        FDerivedTableFollows =
            FPrevious == lxComma || (IsWord(FPrevious) && OneOf(FPreviousText, {u"FROM", u"JOIN", u"USING"}));
    // Closing back to depth 0 marks the end of a confirmed derived table, for the alias check in
    // StartsClause.
    if (code == lxRightBracket && --FDepth == 0) FClosesDerivedTable = FInDerivedTable;
    FPrevious = code;
    FPreviousText = text;
    return false;
}

bool TReturningClauseScan::StartsClause(std::u16string_view rest) const {
    // Where a value stands, a RETURNING is a column.
    if (!EndsValue(FPrevious, FPreviousText)) return false;
    // What follows decides between an alias and the clause. Read ahead only as far as that takes; a character the
    // lexer refuses ends the look-ahead (the statement's own scan refuses it in its place).
    TSQLParser lexer(rest);
    lexer.OmitBlank = true;
    lexer.OmitComment = true;
    lexer.QuotedString = true;
    lexer.CharBytes = FCharBytes;
    auto next = [&] {
        Peeked p;
        try {
            p.code = lexer.GetNextToken();
            p.text = lexer.Lexem();
        } catch (const rtl::Exception&) {
            p.code = lcEnd;
        }
        return p;
    };
    Peeked after = next();
    int returnings = 0;  // RETURNING lexems that follow this one
    // Up to two RETURNING lexems right after this one are counted, and after holds the first lexem
    // beyond them.
    while (after.code == lxRETURNING && returnings < 2) {
        ++returnings;
        after = next();
    }
    // LEFT and RIGHT are functions before "(", else joins.
    const bool function = IsWord(after.code) && OneOf(after.text, {u"LEFT", u"RIGHT"}) && next().code == lxLeftBracket;
    const bool followsAlias = after.code == lcEnd || after.code == lxSemicolon || after.code == lxComma ||
                              after.code == lxRightBracket ||
                              (IsWord(after.code) && !function && OneOf(after.text, kAfterAlias));
    const bool startsValue =
        after.code == lcString || after.code == lcNumber || after.code == lxLeftBracket || after.code == lxQuestion ||
        after.code == lxColon || (after.code == lcSymbol && (after.text == u"-" || after.text == u"+")) ||
        (IsWord(after.code) && (function || (!OneOf(after.text, kAfterAlias) && !OneOf(after.text, kNoValue))));
    // The alias of a derived table may name its columns.
    if (FClosesDerivedTable && returnings == 0 && after.code == lxLeftBracket) return false;
    // In "UPDATE t SET a = 1 RETURNING a" the 1 ends a value and "a" is no word that may follow an
    // alias, so case 0 finds the clause. In "... RETURNING RETURNING a", "a" starts a value, so
    // the first RETURNING is an alias and the second starts the clause.
    switch (returnings) {
        case 0: return !followsAlias;  // an alias reads on only where an alias may end
        case 1: return !startsValue;   // else an alias, and the next RETURNING starts the clause
        default: return false;         // an alias, and the clause starts at the next
    }
}

}  // namespace core
