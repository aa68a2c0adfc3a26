/*
 * Checks the Windows-1252 conversion byte by byte in both directions, and what encoding does with
 * a character that has no byte there.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePage, DecodesWindows1252IncludingTheUnassignedBytes) {
    // Reference values from the published Windows-1252 table.
    struct Case {
        unsigned char byte;
        char16_t unicode;
    } cases[] = {{0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F},
                 {0x90, 0x0090}, {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9},
                 {0xFF, 0x00FF}, {0x99, 0x2122}, {0x00, 0x0000}};
    for (const Case& c : cases) {
        // The view has an explicit length of 1, so byte 0x00 is converted like the others and does
        // not end the text.
        const char b = static_cast<char>(c.byte);
        const QString s = platform::FromAnsi(QByteArrayView(&b, 1));
        ASSERT_EQ(s.size(), 1);
        EXPECT_EQ(s[0].unicode(), c.unicode) << int(c.byte);
        EXPECT_EQ(platform::ToAnsi(s), QByteArray(1, b)) << int(c.byte);
    }
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    // U+0416 has no byte and becomes "?", while the euro sign becomes 0x80. The literal is split
    // because "\x80c" would read as one longer escape.
    EXPECT_EQ(platform::ToAnsi(QStringLiteral("a\u0416b\u20ACc")), QByteArray("a?b\x80"
                                                                              "c"));
}

} // namespace
