#pragma once
// Lexers: TParser splits a text into lexems and returns a code and the text of each; TSQLParser
// specialises it for SQL. Scanning records only a span; the lexem text is copied once per lexem.

#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/vx_types.h"

namespace rtl {
class TStream;
}

namespace core {

class Encoding;

// Lexem codes. Symbol codes are 1..28 (the symbol table's values), keyword codes come from the
// keyword tables.
constexpr int lcEnd = 0;
constexpr int lcSymbol = -102;   // a symbol character without an entry in the symbol table
constexpr int lcIdent = -103;    // identifier, or quoted identifier with its quotes
constexpr int lcNumber = -105;
constexpr int lcString = -106;
constexpr int lcBlank = -107;    // only when blanks are not omitted
constexpr int lcComment = -108;  // only when comments are not omitted

// SQL keyword codes used outside the lexer.
constexpr int lxALL = 100, lxAND = 101, lxAS = 102, lxBEGIN = 103, lxBY = 104, lxCASE = 105, lxCOMMIT = 106,
              lxDELETE = 107, lxDESC = 108, lxDISTINCT = 109, lxELSE = 110, lxEND = 111, lxEXECUTE = 112,
              lxFETCH = 113, lxFOR = 114, lxFROM = 115, lxFULL = 116, lxGROUP = 117, lxHAVING = 118,
              lxINNER = 119, lxINSERT = 120, lxINTO = 122, lxIS = 123, lxJOIN = 124, lxLEFT = 125,
              lxLIMIT = 126, lxLOCK = 127, lxMINUS = 128, lxNOT = 129, lxOFFSET = 130, lxON = 131, lxOR = 133,
              lxORDER = 134, lxOUTER = 135, lxRELEASE = 136, lxRETURNING = 137, lxRIGHT = 138,
              lxROLLBACK = 139, lxSAVEPOINT = 140, lxSELECT = 141, lxSET = 142, lxTHEN = 143, lxTO = 144,
              lxTRANSACTION = 145, lxUNION = 146, lxUPDATE = 147, lxWHEN = 148, lxWHERE = 149, lxWITH = 150,
              lxVALUES = 151;
// Symbol codes used outside the lexer.
constexpr int lxLeftBracket = 8, lxRightBracket = 9, lxAsterisk = 10, lxComma = 12, lxMinus = 13, lxPoint = 14,
              lxSlash = 15, lxColon = 16, lxSemicolon = 17, lxEqual = 19, lxQuestion = 21, lxAt = 22;

// Low bytes of the first characters of a symbol table's entries.
using TSymbolChars = std::bitset<256>;

// The shared tables, built on first use and only read afterwards (so lexers on different threads
// may share them). Each keyword and symbol table is sorted.
const TIntValueStringList& BaseSymbolLexems();
const TSymbolChars& BaseSymbolChars();
const TIntValueStringList& BaseKeywordLexems();
const TIntValueStringList& SQLSymbolLexems();
const TSymbolChars& SQLSymbolChars();
const TIntValueStringList& SQLKeywordLexems();
// The character set of a symbol table, for lexers that bring their own tables.
TSymbolChars MakeSymbolChars(const TIntValueStringList& symbols);

class TParser {
public:
    explicit TParser(std::u16string_view text);
    // Reads the stream's content from its current position, in blocks, decoded with the encoding
    // (nil: the default encoding). Only the blocks that the current lexem spans are kept; positions
    // stay absolute. The stream must outlive the lexer.
    TParser(rtl::TStream& stream, const Encoding* encoding);
    TParser(const TParser&) = delete;
    TParser& operator=(const TParser&) = delete;
    virtual ~TParser();

    // Settings (defaults: blanks omitted, comments returned, keywords upper-cased, quotes dropped
    // from string lexems).
    bool OmitBlank = true;
    bool OmitComment = false;
    bool Uppered = true;
    bool QuotedString = false;
    char16_t DecSeparator = u'.';
    std::u16string CommentBegin = u"/*";
    std::u16string CommentEnd = u"*/";
    // The bytes a character takes in the text as the engine reads it (the connection's character set); unset:
    // its UTF-8, the driver's 8-bit form. A refusal counts its column in them, as the engine does.
    std::function<int(char32_t)> CharBytes;

    void SetText(std::u16string_view text);
    void ToBegin();
    // Scans one lexem and returns its code; GetNext also hands back its text.
    int GetNextToken();
    int GetNext(std::u16string& lexem);
    // Sets the read position back to where the last scan started (line counters stay).
    void Back();
    // Reads until a lexem with the code (only at bracket depth 0 with skipSubQueries); returns the
    // last code read: code, or lcEnd.
    int ToLexem(int code, bool skipSubQueries = false);
    // Reads until, at bracket depth 0, a lexem whose code is in codes; returns it, or lcEnd.
    int ToLexem(std::initializer_list<int> codes);
    // Searches for a lexem equal to the text (ASCII letters without regard to case) without
    // building lexem texts.
    bool ToLexem(std::u16string_view lexem);

    static bool IsSymbolCode(int code) noexcept { return code >= 1 && code <= 28; }
    std::u16string GetSymbolByCode(int code) const;

    int Token() const noexcept { return FToken; }
    const std::u16string& Lexem() const noexcept { return FLexem; }
    // Span of the last lexem in the text (1-based; -1 and 0 when empty).
    std::int32_t LexemPos() const noexcept { return FLexemPos; }
    std::int32_t LexemLength() const noexcept { return FLexemLength; }

    // Positions: 0-based absolute character positions; lines count the breaks passed.
    std::int64_t CurrPos() const noexcept { return Pos - 1 + Offset; }
    std::int64_t PrevPos() const noexcept { return OldPos - 1; }
    std::int64_t PrevPrevPos() const noexcept { return OldOldPos - 1; }
    std::int64_t CurrLine() const noexcept { return FCurrLine; }
    std::int64_t PrevLine() const noexcept { return FPrevLine; }
    std::int64_t CurrCol() const noexcept { return Pos - FCurrBegLine; }
    std::int64_t PrevCol() const noexcept { return OldPos - FPrevBegLine; }

protected:
    // Character classes.
    virtual bool IsSymbol(char16_t ch) const;
    virtual bool IsAlpha(char16_t ch) const;
    virtual bool IsNumber(char16_t ch) const;
    virtual bool IsStringQuote(char16_t ch) const;
    virtual bool IsIdentQuote(char16_t ch) const;
    virtual bool IsInlineComment(char16_t ch, std::int32_t pos) const;
    // Moves Pos past the closing quote that matches the one at Pos, or to the end of the text.
    virtual void ToRightQuote(char16_t quote);
    // The position after a literal of a form of the lexer's own that starts at pos, or 0 (Pos stays).
    virtual std::int32_t SpecialLiteralEnd(std::int32_t pos) const;
    // The bytes of the character at pos as CharBytes counts them; its UTF-16 units in units.
    int BytesAt(std::int32_t pos, std::int32_t& units) const;

    // The character at a 1-based position; NUL beyond the text.
    char16_t At(std::int32_t pos) const {
        if (pos < 1 || pos > TextLength) return u'\0';
        if (static_cast<std::size_t>(pos) <= FText.size()) return FText[static_cast<std::size_t>(pos) - 1];
        return AtUnread(pos);
    }
    // Whether the text at pos starts with s.
    bool Matches(std::int32_t pos, std::u16string_view s) const;
    void NewLine(std::int32_t nextLineStart) noexcept {
        ++FCurrLine;
        FCurrBegLine = nextLineStart;
    }

    // Tables in use; derived lexers point them at their own.
    const TIntValueStringList* FSymbolLexems = nullptr;
    const TSymbolChars* FSymbolChars = nullptr;
    const TIntValueStringList* FKeywordLexems = nullptr;

    // The text, or for stream input the characters read from the first one still needed on.
    mutable std::u16string FText;
    mutable std::int32_t TextLength = 0;
    std::int32_t Pos = 1;

private:
    int Scan();
    // A character that starts no lexem, named by its code and its place: the line, and the column in CharBytes.
    [[noreturn]] void RaiseUnknownSymbol(char16_t ch) const;
    // Stream input: reads blocks until pos is read or the stream ends.
    char16_t AtUnread(std::int32_t pos) const;
    bool ReadBlock() const;
    void RestartStream();
    // Drops the characters before the scan start once they exceed one block, and rebases positions.
    void Rebase();
    // Bisection over a sorted table; the span's a-z are compared upper-cased.
    static bool FindSpan(const TIntValueStringList& table, std::u16string_view span, int& index) noexcept;
    std::u16string_view Span() const noexcept;

    std::int64_t OldPos = 1;
    std::int64_t OldOldPos = 1;
    std::int64_t FCurrLine = 0;
    std::int64_t FPrevLine = 0;
    std::int32_t FCurrBegLine = 1;
    std::int64_t FPrevBegLine = 1;
    std::int64_t Offset = 0;
    rtl::TStream* FStream = nullptr;
    const Encoding* FEncoding = nullptr;
    std::int64_t FStartOffset = 0;
    mutable std::int64_t StreamLength = 0;
    mutable std::vector<std::uint8_t> FCarry;  // the bytes of a character cut by the block's end
    mutable bool FStreamEnd = false;
    std::int32_t FLexemPos = -1;
    std::int32_t FLexemLength = 0;
    int FSymbolIndex = -1;  // table entry of a symbol match
    int FToken = lcBlank;
    std::u16string FLexem;
};

class TSQLParser : public TParser {
public:
    explicit TSQLParser(std::u16string_view text);
    TSQLParser(rtl::TStream& stream, const Encoding* encoding);

    bool IsClauseLexem(int code) const;
    int PosClauseLexem(int code) const;
    // -2 when either is not a clause, else the sign of their distance in the clause order.
    int CompareClauseLexems(int code1, int code2) const;

    virtual bool IsMacroAllowed(int code) const;
    virtual bool IsSelectModifier(int code) const;
    virtual bool IsNumericMacroNameAllowed() const;
    virtual bool IsFunctionOrConst(std::u16string_view upperedName) const;
    virtual bool IsQuasiColumn(std::u16string_view upperedName) const;

protected:
    bool IsAlpha(char16_t ch) const override;
    bool IsStringQuote(char16_t ch) const override;
    bool IsIdentQuote(char16_t ch) const override;
    bool IsInlineComment(char16_t ch, std::int32_t pos) const override;
    // A quoted name runs on over a doubled quote, which stands for one quote of the name, as the engine reads it.
    void ToRightQuote(char16_t quote) override;
    // A Q-literal, q'<open>...<close>' (Q in either case): it ends at the first closing character followed by a
    // quote, the closing character pairing with the opening one for (), [], {} and <>, else the same. The engine
    // compares bytes: an opening character of more than one byte never closes. Without its close the q is a name.
    std::int32_t SpecialLiteralEnd(std::int32_t pos) const override;

    // Keyword codes naming the clauses of a statement, in their order.
    std::vector<int> FClauses;

private:
    void InitSQL();
};

// Finds the RETURNING clause of a statement as the engine's grammar places it: only an INSERT (also UPDATE OR
// INSERT), UPDATE, DELETE or MERGE has one, at its top level, after its body. A RETURNING elsewhere is a name: a column
// where a value stands (after an operator, "(", ",", a word such as WHERE or SET), an alias after AS or a bare one
// (of a column, a table or a derived table: before the end, a "," or a clause word such as WHERE or JOIN); where it
// could be either an alias or the clause, the engine takes it for the alias when what follows still reads. A quoted
// "RETURNING", a literal or a comment is no RETURNING lexem at all.
class TReturningClauseScan {
public:
    // text: the statement the lexems come from; charBytes: as the lexer counts bytes (Q-literals depend on them).
    explicit TReturningClauseScan(std::u16string_view text, std::function<int(char32_t)> charBytes = {});

    // Takes the statement's next significant lexem (no blank or comment): its code and its span as the lexer gives
    // them (LexemPos, LexemLength). Answers whether it is the RETURNING that starts the clause.
    bool Take(int code, std::int32_t lexemPos, std::int32_t lexemLength);
    // Takes a parameter marker, which stands for a value.
    void TakeMarker();
    bool Found() const noexcept { return FFound; }

private:
    bool StartsClause(std::u16string_view rest) const;

    std::u16string_view FText;
    std::function<int(char32_t)> FCharBytes;
    bool FFirst = true;
    bool FTakesClause = false;
    bool FFound = false;
    int FDepth = 0;
    int FPrevious = lcEnd;
    std::u16string_view FPreviousText;
    // A "(" at the top level after FROM, JOIN, USING or ",": a derived table when a SELECT or WITH follows.
    bool FDerivedTableFollows = false;
    bool FInDerivedTable = false;
    bool FClosesDerivedTable = false;  // the previous lexem is the ")" of a derived table
};

// A lexer class: makes a lexer of that class over a text.
using TSQLParserClass = std::unique_ptr<TSQLParser> (*)(std::u16string_view text);

template <class P>
std::unique_ptr<TSQLParser> CreateParser(std::u16string_view text) {
    return std::make_unique<P>(text);
}

}  // namespace core
