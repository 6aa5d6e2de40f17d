#pragma once
// Filter expressions of a record source: the filter lexer, the parsed expression tree and its
// evaluation for one record at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql_lexer.h"
#include "rtl/variant.h"

namespace core {

class TFieldDesc;
class TFieldDescs;

enum TExpressionType : std::uint8_t {
    ntEqual = 0,
    ntMore = 1,
    ntLess = 2,
    ntMoreEqual = 3,
    ntLessEqual = 4,
    ntNoEqual = 5,
    ntAnd = 6,
    ntOr = 7,
    ntNot = 8,
    ntField = 9,
    ntValue = 10,
    ntTrue = 11,
    ntFalse = 12,
    ntLike = 13,
    ntNotLike = 14,
    ntIn = 15,
    ntNotIn = 16,
    ntLower = 17,
    ntUpper = 18,
    ntBetween = 19,
    ntNotBetween = 20,
    ntMatch = 21,
    ntGlob = 22,
    ntRegExp = 23,
};

// Lexem codes of the filter's symbols and keywords.
enum TFilterLexem : int {
    flEqual = 1,
    flMore = 2,
    flLess = 3,
    flMoreEqual = 4,
    flLessEqual = 5,
    flNoEqual = 6,
    flLeftParen = 7,
    flRightParen = 8,
    flMinus = 9,
    flPlus = 10,
    flLeftBracket = 11,
    flRightBracket = 12,
    flAnd = 13,
    flFalse = 14,
    flIs = 15,
    flLike = 16,
    flNot = 17,
    flNull = 18,
    flOr = 19,
    flTrue = 20,
    flIn = 21,
    flLower = 22,
    flUpper = 23,
    flBetween = 24,
};

// One node of a filter expression. All nodes of an expression belong to its TFilterExpression.
struct TExpressionNode {
    TExpressionNode* NextAlloc = nullptr;  // the node allocated before this one
    TExpressionType NodeType = ntEqual;
    TExpressionNode* LeftOperand = nullptr;
    TExpressionNode* RightOperand = nullptr;
    TExpressionNode* NextOperand = nullptr;
    TFieldDesc* FieldDesc = nullptr;
    rtl::Variant Value;                // the literal of a value node
    bool IsList = false;               // a value list: the elements are in Values
    std::vector<rtl::Variant> Values;  // elements of a value list
    bool UseCalculatedFields = false;  // on the root: some field node names a calculated field
};

// The lexer of filter texts and index field names.
class TBoolParser : public TParser {
public:
    explicit TBoolParser(std::u16string_view text);

    bool FOmitStringQuote = false;

protected:
    bool IsStringQuote(char16_t ch) const override;
    void ToRightQuote(char16_t quote) override;
};

// Settings that shape the evaluation.
struct TFilterSettings {
    bool CaseInsensitive = false;
    bool NoPartialCompare = false;
};

// The value of a field operand for the record being filtered.
using TFilterFieldValueFunc = std::function<void(TFieldDesc* field, rtl::Variant& value)>;

// A parsed filter text.
class TFilterExpression {
public:
    TFilterExpression() = default;
    ~TFilterExpression();
    TFilterExpression(const TFilterExpression&) = delete;
    TFilterExpression& operator=(const TFilterExpression&) = delete;

    // The expression of Text; nil for a blank text. "Illegal filter expression" for a grammar
    // error, "Field %s not found" for an unknown field.
    static std::unique_ptr<TFilterExpression> Create(std::u16string_view text, const TFieldDescs& fields);

    TExpressionNode* Root() const noexcept { return FRoot; }
    bool UseCalculatedFields() const noexcept { return FRoot && FRoot->UseCalculatedFields; }

    bool Eval(const TExpressionNode* node, const TFilterFieldValueFunc& fieldValue,
              const TFilterSettings& settings) const;
    bool Eval(const TFilterFieldValueFunc& fieldValue, const TFilterSettings& settings) const {
        return Eval(FRoot, fieldValue, settings);
    }

private:
    class Builder;
    TExpressionNode* AllocNode();
    void FreeNodes() noexcept;

    TExpressionNode* FFirstAlloc = nullptr;  // newest node; the chain reaches every node
    TExpressionNode* FRoot = nullptr;
};

// The pattern test of LIKE and of partial equality: "%" and "*" any run, "_" one character,
// "\" makes the next mask character ordinary. With NoPartialCompare a final "*" is ordinary.
bool MatchesMask(std::u16string_view s, std::u16string_view mask, bool noPartialCompare = false);

// A text variant becomes a date-time variant; other variants stay.
void NormalizeDateField(rtl::Variant& v);

// Reads a string literal's lexem text as an apostrophe-quoted text.
std::u16string UnquoteLiteral(std::u16string_view text);

}  // namespace core
