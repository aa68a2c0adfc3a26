#include "platform/MessageBox.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageBoxLine, EscapesBackslashAndLineBreaks) {
    EXPECT_EQ(platform::MessageBoxLine(QStringLiteral("a\\b\nc\rd"), QStringLiteral("Cap")),
              QStringLiteral("[Cap] a\\\\b\\nc\\rd"));
    EXPECT_EQ(platform::MessageBoxLine(QString(), QStringLiteral("Unable to download...")),
              QStringLiteral("[Unable to download...] "));
}

TEST(MessageBox, WithoutPresenterWritesOneLineToStandardError) {
    testing::internal::CaptureStderr();
    platform::MessageBox(QStringLiteral("No settings.\nTwo"), QStringLiteral("Error"),
                         platform::MbIcon::Error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Error] No settings.\\nTwo\n");
}

TEST(MessageBox, PresenterReceivesTheBox) {
    QString seen;
    platform::SetMessageBoxPresenter([&](const QString& text, const QString& caption, platform::MbIcon icon) {
        seen = caption + u'|' + text + u'|' + QString::number(static_cast<int>(icon));
    });
    platform::MessageBox(QStringLiteral("t"), QStringLiteral("c"), platform::MbIcon::Warning);
    platform::SetMessageBoxPresenter(nullptr);
    EXPECT_EQ(seen, QStringLiteral("c|t|2"));
}

} // namespace
