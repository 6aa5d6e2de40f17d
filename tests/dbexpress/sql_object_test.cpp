/*
 * Checks that a kept message is cut to 32767 UTF-16 units without splitting a surrogate pair and
 * is replaced by the next one, and that 16-bit result codes widen without sign.
 */
#include <gtest/gtest.h>

#include "dbexpress/sql_object.h"

namespace {

TEST(KeptMessage, LengthAndTextAgreeAtTheSixteenBitLimit) {
    dbx::KeptMessage kept;
    EXPECT_EQ(0, kept.length16());
    kept.set(std::u16string(40000, u'e'));
    EXPECT_EQ(32767, kept.length16());
    EXPECT_EQ(32767u, kept.text().size());

    // A pair that straddles the limit is dropped whole, never cut in half.
    std::u16string text(32766, u'a');
    text += u"\U0001F600tail";
    kept.set(text);
    // 32766 units plus a two-unit pair would make 32768, so the pair goes and 32766 are left.
    EXPECT_EQ(32766, kept.length16());
    EXPECT_EQ(u'a', kept.text().back());

    kept.set(u"next failure");
    EXPECT_EQ(u"next failure", kept.text()) << "the next failure replaces the message";
}

TEST(ResultCodes, SixteenBitResultsWidenWithoutSign) {
    EXPECT_EQ(65535, dbx::GetErrorCode(dbx::kResultFailure));
    EXPECT_EQ(12, dbx::GetErrorCode(12));
}

}  // namespace
