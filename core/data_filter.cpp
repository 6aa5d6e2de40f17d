/*
 * Compiles a filter text into an expression tree over a record set's field descriptions, then
 * evaluates it one record at a time. TBoolParser splits the text into lexems using shared symbol
 * and keyword tables. The nested Builder, a recursive-descent parser, turns those lexems into
 * nodes allocated through TFilterExpression, which keeps them on one allocation chain and frees
 * them together. Eval walks the tree, fetches field values through a caller's callback and
 * compares them with literals under TFilterSettings; string comparisons use the mask matcher.
 * BETWEEN and IS NULL are rewritten into plain comparisons while parsing, so Eval handles them
 * with ordinary nodes.
 */
#include "core/data_filter.h"

#include <cmath>

#include "core/ax_consts.h"
#include "core/data_types.h"
#include "core/field_compare.h"
#include "core/field_desc.h"
#include "core/mem_data_convert.h"
#include "core/shared_object.h"
#include "core/vx_types.h"
#include "rtl/exceptions.h"
#include "rtl/no_destructor.h"
#include "rtl/text.h"

namespace core {

// ---------------------------------------------------------------------------------------------
// Lexer

namespace {

// The lexem tables shared by every TBoolParser, built once. Both lists are sorted after they are
// filled.
struct FilterTables {
    TIntValueStringList Symbols;
    TIntValueStringList Keywords;
    TSymbolChars SymbolChars;

    FilterTables() {
        static constexpr std::pair<const char16_t*, int> kSymbols[] = {
            {u"=", flEqual},      {u">", flMore},         {u"<", flLess},        {u">=", flMoreEqual},
            {u"<=", flLessEqual}, {u"<>", flNoEqual},     {u"(", flLeftParen},   {u")", flRightParen},
            {u"-", flMinus},      {u"+", flPlus},         {u"[", flLeftBracket}, {u"]", flRightBracket}};
        static constexpr std::pair<const char16_t*, int> kKeywords[] = {
            {u"AND", flAnd},     {u"FALSE", flFalse}, {u"IS", flIs},       {u"LIKE", flLike},
            {u"NOT", flNot},     {u"NULL", flNull},   {u"OR", flOr},       {u"TRUE", flTrue},
            {u"IN", flIn},       {u"LOWER", flLower}, {u"UPPER", flUpper}, {u"BETWEEN", flBetween}};
        for (const auto& [text, code] : kSymbols) Symbols.Add(text, code);
        Symbols.Sort();
        // The symbol characters are derived from the filled symbol list, so a symbol added above
        // updates them too.
        SymbolChars = MakeSymbolChars(Symbols);
        for (const auto& [text, code] : kKeywords) Keywords.Add(text, code);
        Keywords.Sort();
    }
};

// Never destroyed: a filter may still be parsed on another thread while the process exits.
const FilterTables& Tables() {
    // A function-local static: it is built on first use, its initialization is thread-safe under
    // the language rules, and it is never destroyed.
    static const rtl::NoDestructor<FilterTables> tables;
    return *tables;
}

}  // namespace

// Points the base parser at the shared tables instead of copying them. String quotes are
// recognized from the start.
TBoolParser::TBoolParser(std::u16string_view text) : TParser(text) {
    const FilterTables& t = Tables();
    FSymbolLexems = &t.Symbols;
    FSymbolChars = &t.SymbolChars;
    FKeywordLexems = &t.Keywords;
    FOmitStringQuote = false;
}

// While FOmitStringQuote is set, as inside a bracketed field name, no character opens a string
// literal, so quotes become part of the name.
bool TBoolParser::IsStringQuote(char16_t ch) const {
    if (FOmitStringQuote) return false;
    return TParser::IsStringQuote(ch);
}

// Example: in 'it''s' the pair after it is stepped over as a unit, and the final apostrophe ends
// the literal with Pos just past it. The pair test applies to apostrophes even when quote is
// another character. Without a closing quote, the loop stops at the end of the text.
void TBoolParser::ToRightQuote(char16_t quote) {
    // From the opening quote past the closing one; a doubled apostrophe does not end a literal.
    ++Pos;
    while (Pos <= TextLength) {
        const char16_t ch = At(Pos);
        if (ch == u'\'' && At(Pos + 1) == u'\'') {
            Pos += 2;
            continue;
        }
        ++Pos;
        if (ch == quote) return;
    }
}

// ---------------------------------------------------------------------------------------------
// Literals and patterns

std::u16string UnquoteLiteral(std::u16string_view text) {
    // A doubled apostrophe yields one, and the first lone apostrophe ends the value and drops
    // everything after it. Example: it''s' x gives it's.
    std::u16string r;
    r.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\'') {
            if (i + 1 < text.size() && text[i + 1] == u'\'') {
                r.push_back(u'\'');
                ++i;
                continue;
            }
            break;  // a lone apostrophe ends the value
        }
        r.push_back(text[i]);
    }
    return r;
}

namespace {

// TextEnded means the text ran out while mask remained. It tells the caller's wildcard loop that
// trying later positions cannot match either.
enum class MaskResult { Match, NoMatch, TextEnded };

// Matches s from position i against mask from position j. % is always a wildcard for any run,
// including an empty one. * is one too, except as the mask's last character when noPartialCompare
// is set; there it must appear literally. _ matches any one character, and a backslash makes the
// next mask character literal.
MaskResult SubMatch(std::u16string_view s, std::u16string_view mask, std::size_t i, std::size_t j,
                    bool noPartialCompare) {
    // Positions are 1-based, as the algorithm is stated.
    const std::size_t sl = s.size(), ml = mask.size();
    // The loop continues past the end of s while the mask character is * or %, so a trailing
    // wildcard can still match an empty rest.
    while (j <= ml && (i <= sl || mask[j - 1] == u'*' || mask[j - 1] == u'%')) {
        const char16_t m = mask[j - 1];
        const bool wildcard = m == u'%' || (m == u'*' && !(noPartialCompare && j == ml));
        // A wildcard that ends the mask matches everything left. Otherwise the rest of the mask is
        // tried at i, i+1 and so on, until it matches or the text runs out.
        if (wildcard) {
            if (j == ml) return MaskResult::Match;
            for (;;) {
                const MaskResult r = SubMatch(s, mask, i, j + 1, noPartialCompare);
                if (r != MaskResult::NoMatch) return r;
                if (i > sl) return MaskResult::TextEnded;
                ++i;
            }
        }
        std::size_t jj = j;
        if (m == u'\\' && jj < ml) ++jj;
        const char16_t mc = mask[jj - 1];
        const bool escaped = jj != j;
        const bool sameChar = i <= sl && s[i - 1] == mc;
        // _ matches any one character unless a backslash escaped it.
        const bool anyChar = !escaped && mc == u'_' && !(jj >= 2 && mask[jj - 2] == u'\\');
        if (sameChar || (anyChar && i <= sl)) {
            ++i;
            j = jj + 1;
        } else {
            return MaskResult::NoMatch;
        }
    }
    // Text and mask both consumed is a match. Text ended with mask left is TextEnded. Mask
    // consumed with text left is NoMatch. Example: "AB" against "A_" consumes both and matches,
    // while "AB" against "A" leaves B and fails.
    if (i > sl) return j > ml ? MaskResult::Match : MaskResult::TextEnded;
    return MaskResult::NoMatch;
}

}  // namespace

// A match of the whole string, not a search: the mask must cover all of s. Example: "ABC" matches
// "A*", but with noPartialCompare the trailing * is literal and the match fails.
bool MatchesMask(std::u16string_view s, std::u16string_view mask, bool noPartialCompare) {
    return SubMatch(s, mask, 1, 1, noPartialCompare) == MaskResult::Match;
}

// Only string values are converted; other values pass unchanged. A text that does not parse as a
// date and time raises EConvertError, naming the text.
void NormalizeDateField(rtl::Variant& v) {
    if (!v.isString()) return;
    rtl::TDateTime dt = 0;
    if (!TryStrToDateTime(v.toString(), dt))
        throw rtl::EConvertError(rtl::FormatS(u"'%s' is not a valid date and time", {v.toString()}));
    v = rtl::Variant::FromDate(dt);
}

// ---------------------------------------------------------------------------------------------
// Parser

namespace {

[[noreturn]] void FilterError() { throw rtl::Exception(std::u16string(CoreMessageText(SIllegalFilter))); }

[[noreturn]] void FieldNotFound(std::u16string_view name) {
    throw rtl::Exception(CoreMessageFormat(SFieldNotFound, name));
}

// Integral text becomes a 64-bit integer and other text a float, so "12" gives 12 as int64.
rtl::Variant NumberValue(const std::u16string& text) {
    std::int64_t i = 0;
    if (rtl::TryStrToInt64(text, i)) return rtl::Variant(i);
    return rtl::Variant(rtl::StrToFloat(text));
}

}  // namespace

// Recursive-descent parser over TBoolParser lexems, with one lexem of lookahead held in code_ and
// lexem_. Precedence from low to high is OR, AND, then NOT and single conditions, so A=1 OR B=2
// AND C=3 builds Or(A=1, And(B=2, C=3)). Each level loops, so a chain of equal operators groups to
// the left.
class TFilterExpression::Builder {
public:
    // Positions the parser and reads the first lexem, so every rule starts with its current lexem
    // already in code_.
    Builder(TFilterExpression& owner, std::u16string_view text, const TFieldDescs& fields)
        : owner_(owner), parser_(text), fields_(fields) {
        parser_.ToBegin();
        Next();
    }

    // Any lexem left after a complete expression, such as a stray closing parenthesis, is an
    // error.
    TExpressionNode* Parse() {
        TExpressionNode* root = OrExpr();
        if (code_ != lcEnd) FilterError();
        return root;
    }

private:
    void Next() { code_ = parser_.GetNext(lexem_); }
    // True only for a one-character symbol lexem equal to c. It is used for the dot and the comma,
    // neither of which is in the filter's symbol table.
    bool IsSymbolLexem(char16_t c) const { return code_ == lcSymbol && lexem_.size() == 1 && lexem_[0] == c; }

    // Nodes come from the owner's allocation chain, so nodes built before a parse error are freed
    // with the expression.
    TExpressionNode* Node(TExpressionType type, TExpressionNode* left = nullptr, TExpressionNode* right = nullptr) {
        TExpressionNode* n = owner_.AllocNode();
        n->NodeType = type;
        n->LeftOperand = left;
        n->RightOperand = right;
        return n;
    }

    TExpressionNode* OrExpr() {
        TExpressionNode* left = AndExpr();
        while (code_ == flOr) {
            Next();
            left = Node(ntOr, left, AndExpr());
        }
        return left;
    }

    TExpressionNode* AndExpr() {
        TExpressionNode* left = Condition();
        while (code_ == flAnd) {
            Next();
            left = Node(ntAnd, left, Condition());
        }
        return left;
    }

    // NOT applies to a single condition: NOT A=1 AND B=2 negates only A=1.
    TExpressionNode* Condition() {
        switch (code_) {
            case flNot: {
                Next();
                return Node(ntNot, Condition());
            }
            case flTrue: Next(); return Node(ntTrue);
            case flFalse: Next(); return Node(ntFalse);
            // Parentheses return the inner expression itself; no node marks them.
            case flLeftParen: {
                Next();
                TExpressionNode* e = OrExpr();
                if (code_ != flRightParen) FilterError();
                Next();
                return e;
            }
            case lcIdent:
            case lcNumber:
            case lcString:
            case flMinus:
            case flPlus:
            case flLeftBracket:
            case flLower:
            // A comparison starts with an operand, and Operator then requires a comparison symbol
            // or keyword.
            case flUpper: return Operator(Argument());
            default: FilterError();
        }
    }

    TExpressionNode* Operator(TExpressionNode* left) {
        switch (code_) {
            case flEqual: Next(); return Node(ntEqual, left, Argument());
            case flMore: Next(); return Node(ntMore, left, Argument());
            case flLess: Next(); return Node(ntLess, left, Argument());
            case flMoreEqual: Next(); return Node(ntMoreEqual, left, Argument());
            case flLessEqual: Next(); return Node(ntLessEqual, left, Argument());
            case flNoEqual: Next(); return Node(ntNoEqual, left, Argument());
            // IS NULL becomes an equality with a Null value, and IS NOT NULL an inequality with
            // one. Argument reads the NULL lexem as that value, and Eval treats Null as equal only
            // to Null.
            case flIs: {
                Next();
                if (code_ == flNull) return Node(ntEqual, left, Argument());
                if (code_ == flNot) {
                    Next();
                    if (code_ != flNull) FilterError();
                    return Node(ntNoEqual, left, Argument());
                }
                FilterError();
            }
            case flLike: Next(); return Node(ntLike, left, Argument());
            case flIn: Next(); return Node(ntIn, left, ValueList());
            // x BETWEEN a AND b becomes (x >= a) AND (x <= b). Both comparisons share the node x,
            // which works because nodes are freed through the allocation chain, not through the
            // tree.
            case flBetween: {
                Next();
                TExpressionNode* low = Argument();
                TExpressionNode* high = BetweenBound(true);
                return Node(ntAnd, Node(ntMoreEqual, left, low), Node(ntLessEqual, left, high));
            }
            case flNot: {
                Next();
                if (code_ == flLike) {
                    Next();
                    return Node(ntNotLike, left, Argument());
                }
                if (code_ == flIn) {
                    Next();
                    return Node(ntNotIn, left, ValueList());
                }
                // x NOT BETWEEN a AND b becomes (x < a) OR (x > b), again sharing x.
                if (code_ == flBetween) {
                    Next();
                    TExpressionNode* low = BetweenBound(false);
                    TExpressionNode* high = BetweenBound(true);
                    return Node(ntOr, Node(ntLess, left, low), Node(ntMore, left, high));
                }
                FilterError();
            }
            default: FilterError();
        }
    }

    // A bound of BETWEEN that must be a literal without sign; the upper one follows AND.
    TExpressionNode* BetweenBound(bool afterAnd) {
        // A signed bound such as -5 is refused, because the current lexem is then the sign rather
        // than a number.
        if (afterAnd) {
            if (code_ != flAnd) FilterError();
            Next();
        }
        if (code_ != lcNumber && code_ != lcString) FilterError();
        return Argument();
    }

    TFieldDesc* LookUp(const std::u16string& name) {
        TFieldDesc* f = fields_.FindField(name);
        if (!f) FieldNotFound(name);
        return f;
    }

    // An identifier with its "." parts; the current lexem is the identifier.
    std::u16string DottedName() {
        // A dot that no identifier follows is consumed and ends the name: T.A gives T.A, and T.
        // gives T.
        std::u16string name = lexem_;
        Next();
        while (IsSymbolLexem(u'.')) {
            Next();
            if (code_ != lcIdent) break;
            name += u'.';
            name += lexem_;
            Next();
        }
        return name;
    }

    // Besides the description LookUp found, the field node keeps the name as written in Value.
    TExpressionNode* FieldNode(TFieldDesc* field, const std::u16string& name) {
        TExpressionNode* n = Node(ntField);
        n->FieldDesc = field;
        n->Value = rtl::Variant::FromUString(name);
        return n;
    }

    TExpressionNode* ValueNode(rtl::Variant value) {
        TExpressionNode* n = Node(ntValue);
        n->Value = std::move(value);
        return n;
    }

    // Reads one operand: a field by name or in brackets, a literal, NULL, TRUE, FALSE, a value
    // list in parentheses, or LOWER or UPPER applied to one field or string.
    TExpressionNode* Argument() {
        switch (code_) {
            case lcIdent: {
                const std::u16string name = DottedName();
                return FieldNode(LookUp(name), name);
            }
            case flLeftBracket: {
                // Inside brackets blanks are kept and quotes do not open literals, so each lexem
                // up to ] joins the name: [Order Date] names Order Date. Both settings are
                // restored on the normal path and when Next throws.
                parser_.OmitBlank = false;
                parser_.FOmitStringQuote = true;
                std::u16string name;
                try {
                    for (;;) {
                        Next();
                        if (code_ == lcEnd || code_ == flRightBracket) break;
                        name += lexem_;
                    }
                } catch (...) {
                    parser_.OmitBlank = true;
                    parser_.FOmitStringQuote = false;
                    throw;
                }
                parser_.OmitBlank = true;
                parser_.FOmitStringQuote = false;
                // A missing ] is accepted, and the name then runs to the end of the text.
                if (code_ == flRightBracket) Next();
                return FieldNode(LookUp(name), name);
            }
            case lcString: {
                rtl::Variant v = rtl::Variant::FromUString(UnquoteLiteral(lexem_));
                Next();
                return ValueNode(std::move(v));
            }
            case lcNumber: {
                rtl::Variant v = NumberValue(lexem_);
                Next();
                return ValueNode(std::move(v));
            }
            case flMinus:
            case flPlus: {
                // A signed number here is always read as a float, so -3 becomes a double; in a
                // value list the same text is read with NumberValue. A plus sign leaves the text
                // unsigned.
                const std::u16string sign = code_ == flMinus ? u"-" : u"";
                Next();
                if (code_ != lcNumber) FilterError();
                rtl::Variant v(rtl::StrToFloat(sign + lexem_));
                Next();
                return ValueNode(std::move(v));
            }
            case flNull: Next(); return ValueNode(rtl::Variant::Null());
            case flTrue: Next(); return ValueNode(rtl::Variant(true));
            case flFalse: Next(); return ValueNode(rtl::Variant(false));
            case flLeftParen: return ValueList();
            case flLower:
            case flUpper: {
                // LOWER or UPPER is not placed above its operand. The function node hangs from the
                // operand's LeftOperand, where Eval's ApplyFunction looks for it, and the operand
                // itself is returned.
                TExpressionNode* func = Node(code_ == flLower ? ntLower : ntUpper);
                Next();
                if (code_ != flLeftParen) FilterError();
                Next();
                TExpressionNode* operand = nullptr;
                if (code_ == lcIdent) {
                    const std::u16string name = DottedName();
                    operand = FieldNode(LookUp(name), name);
                } else if (code_ == lcString) {
                    operand = ValueNode(rtl::Variant::FromUString(UnquoteLiteral(lexem_)));
                    Next();
                } else {
                    FilterError();
                }
                if (code_ != flRightParen) FilterError();
                Next();
                operand->LeftOperand = func;
                return operand;
            }
            default: FilterError();
        }
    }

    // "(" items ")"; the current lexem is the opening parenthesis.
    TExpressionNode* ValueList() {
        // Inside the list the parser takes a dot as the decimal separator, and the old separator
        // is restored afterwards, also on error. Commas are skipped, a sign may precede a number
        // or a string, and an unclosed or empty list is an error. Example: (1, -2, 'x') yields
        // int64 1, int64 -2 and "x".
        if (code_ != flLeftParen) FilterError();
        TExpressionNode* n = Node(ntValue);
        n->IsList = true;
        const char16_t savedSeparator = parser_.DecSeparator;
        parser_.DecSeparator = u'.';
        try {
            bool closed = false;
            for (;;) {
                Next();
                if (code_ == lcEnd) break;
                if (code_ == flRightParen) {
                    closed = true;
                    break;
                }
                if (IsSymbolLexem(u',')) continue;
                std::u16string sign;
                if (code_ == flMinus || code_ == flPlus) {
                    sign = code_ == flMinus ? u"-" : u"+";
                    Next();
                }
                if (code_ == lcNumber) {
                    n->Values.push_back(NumberValue(sign + lexem_));
                } else if (code_ == lcString) {
                    n->Values.push_back(rtl::Variant::FromUString(sign + UnquoteLiteral(lexem_)));
                } else {
                    FilterError();
                }
            }
            if (!closed || n->Values.empty()) FilterError();
        } catch (...) {
            parser_.DecSeparator = savedSeparator;
            throw;
        }
        parser_.DecSeparator = savedSeparator;
        // Moves past the closing parenthesis.
        Next();
        return n;
    }

    TFilterExpression& owner_;
    TBoolParser parser_;
    const TFieldDescs& fields_;
    int code_ = lcEnd;
    std::u16string lexem_;
};

TFilterExpression::~TFilterExpression() { FreeNodes(); }

// Each node is pushed on the front of the chain; the chain, not the tree, owns the nodes.
TExpressionNode* TFilterExpression::AllocNode() {
    auto* n = new TExpressionNode;  // owned through the allocation chain
    n->NextAlloc = FFirstAlloc;
    FFirstAlloc = n;
    return n;
}

// Deletes each allocated node, whether or not the root reaches it, and clears the root.
void TFilterExpression::FreeNodes() noexcept {
    while (FFirstAlloc) {
        TExpressionNode* n = FFirstAlloc;
        FFirstAlloc = n->NextAlloc;
        delete n;
    }
    FRoot = nullptr;
}

// Blank or whitespace-only text gives null, meaning no filter. A parse error throws out of
// Builder, and expr then frees the nodes already allocated.
std::unique_ptr<TFilterExpression> TFilterExpression::Create(std::u16string_view text, const TFieldDescs& fields) {
    if (rtl::Trim(text).empty()) return nullptr;
    auto expr = std::make_unique<TFilterExpression>();
    {
        Builder builder(*expr, text, fields);
        expr->FRoot = builder.Parse();
    }
    // Scans the whole chain, not the tree, for a field node over a calculated field, and flags the
    // root when it finds one.
    for (TExpressionNode* n = expr->FFirstAlloc; n; n = n->NextAlloc) {
        if (n->NodeType == ntField && n->FieldDesc && n->FieldDesc->FieldDescKind() == fdkCalculated) {
            expr->FRoot->UseCalculatedFields = true;
            break;
        }
    }
    return expr;
}

// ---------------------------------------------------------------------------------------------
// Evaluation

namespace {

bool IsDateField(const TExpressionNode* n) {
    if (n->NodeType != ntField || !n->FieldDesc) return false;
    const auto t = n->FieldDesc->DataType();
    return t == dtDate || t == dtTime || t == dtDateTime;
}

bool IsBooleanField(const TExpressionNode* n) {
    return n->NodeType == ntField && n->FieldDesc && n->FieldDesc->DataType() == dtBoolean;
}

// Applies the LOWER or UPPER node that hangs from the operand, if there is one; a Null value stays
// Null.
void ApplyFunction(const TExpressionNode* operand, rtl::Variant& v) {
    const TExpressionNode* f = operand->LeftOperand;
    if (!f || (f->NodeType != ntLower && f->NodeType != ntUpper) || v.isNull()) return;
    const std::u16string s = v.toString();
    v = rtl::Variant::FromUString(f->NodeType == ntLower ? rtl::AnsiLowerCase(s) : rtl::AnsiUpperCase(s));
}

void UpperCaseString(rtl::Variant& v) {
    if (v.isString()) v = rtl::Variant::FromUString(rtl::AnsiUpperCase(v.toString()));
}

}  // namespace

// Evaluates node for the record whose field values the callback supplies. AND and OR
// short-circuit, so the right side, and the fields it needs, are not evaluated when the left side
// decides.
bool TFilterExpression::Eval(const TExpressionNode* node, const TFilterFieldValueFunc& fieldValue,
                             const TFilterSettings& settings) const {
    MemDataAssert(node != nullptr);
    switch (node->NodeType) {
        case ntAnd: return Eval(node->LeftOperand, fieldValue, settings) && Eval(node->RightOperand, fieldValue, settings);
        case ntOr: return Eval(node->LeftOperand, fieldValue, settings) || Eval(node->RightOperand, fieldValue, settings);
        case ntNot: return !Eval(node->LeftOperand, fieldValue, settings);
        case ntTrue: return true;
        case ntFalse: return false;
        case ntEqual:
        case ntMore:
        case ntLess:
        case ntMoreEqual:
        case ntLessEqual:
        case ntNoEqual:
        case ntLike:
        case ntNotLike:
        case ntIn:
        case ntNotIn: break;
        default: MemDataAssertionFailure();
    }
    const TExpressionNode* left = node->LeftOperand;
    const TExpressionNode* right = node->RightOperand;
    MemDataAssert(left != nullptr && right != nullptr);

    // A field operand asks the callback for its value, and a literal copies the node's Value. For
    // a value list, v2 is the node's Value, and the items are taken from Values below.
    auto operandValue = [&](const TExpressionNode* n, rtl::Variant& v) {
        if (n->NodeType == ntField)
            fieldValue(n->FieldDesc, v);
        else if (n->NodeType == ntValue)
            v = n->Value;
        else
            v = rtl::Variant();
    };
    rtl::Variant v1, v2;
    operandValue(left, v1);
    operandValue(right, v2);
    std::vector<rtl::Variant> list;
    if (right->NodeType == ntValue && right->IsList) list = right->Values;
    const bool isBoolean = IsBooleanField(left) || IsBooleanField(right);
    // A string compared with a date, time or datetime field is parsed into a date first, on either
    // side and for each list item. A text that does not parse throws.
    if (IsDateField(left)) {
        NormalizeDateField(v2);
        for (auto& item : list) NormalizeDateField(item);
    }
    if (IsDateField(right)) NormalizeDateField(v1);

    // The functions apply before the case-insensitive comparison, so that LOWER and UPPER keep
    // their meaning when case is ignored.
    ApplyFunction(left, v1);
    ApplyFunction(right, v2);
    // Case is ignored by upper-casing the string values on both sides and in the list; non-string
    // values are untouched.
    if (settings.CaseInsensitive) {
        UpperCaseString(v1);
        UpperCaseString(v2);
        for (auto& item : list) UpperCaseString(item);
    }

    switch (node->NodeType) {
        case ntMore:
        case ntLess:
        case ntMoreEqual:
        case ntLessEqual: {
            // An ordered comparison with Null on either side is false, so NOT (A > 1) is true when
            // A is Null.
            if (v1.isNull() || v2.isNull()) return false;
            const int r = VarCompareValues(v1, v2);
            switch (node->NodeType) {
                case ntMore: return r > 0;
                case ntLess: return r < 0;
                case ntMoreEqual: return r >= 0;
                default: return r <= 0;
            }
        }
        default: break;
    }

    const bool isListNode = node->NodeType == ntIn || node->NodeType == ntNotIn;
    const bool isLikeNode = node->NodeType == ntLike || node->NodeType == ntNotLike;
    // Operators other than IN and NOT IN compare against v2 alone, as a one-item list.
    if (!isListNode) {
        list.clear();
        list.push_back(v2);
    }
    // matched becomes true when any item matches. The negated operators invert it at the end, so
    // NOT IN is true only when no item matches.
    bool matched = false;
    for (const auto& item : list) {
        if (v1.isNull() || item.isNull()) {
            // Null equals Null only; an empty text is a value, not Null.
            matched = v1.isNull() && item.isNull();
        } else if ((!settings.NoPartialCompare || isLikeNode) &&
                   (v1.isString() || (item.isString() && node->NodeType != ntEqual))) {
            // Strings use mask matching unless NoPartialCompare is set and the operator is not
            // LIKE; with = only a string on the left selects it. Example: with default settings, A
            // = 'AB*' holds when A is ABC.
            matched = MatchesMask(v1.toString(), item.toString(), settings.NoPartialCompare);
        } else if (isBoolean) {
            // With a boolean field on either side, both values are compared by their truth values.
            matched = v1.toBool() == item.toBool();
        } else {
            // All other values use variant equality.
            matched = VarEqualValues(v1, item);
        }
        if (matched) break;
    }
    switch (node->NodeType) {
        case ntNoEqual:
        case ntNotLike:
        case ntNotIn: return !matched;
        default: return matched;
    }
}

}  // namespace core
