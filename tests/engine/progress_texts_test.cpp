/*
 * Compares the speed, manifest and download texts with fixed strings, so units, rounding and
 * percentages are pinned to the exact character. Two tables feed loops that name the failing
 * input. The last test repeats one sample of each text under a comma locale, both the C library's
 * and Qt's, and then resets both.
 */
#include "engine/ProgressTexts.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>

namespace {

struct SpeedCase {
    double bytesPerSecond;
    const char* text;
};

// The unit is chosen before rounding: 999999 is still below a million, so it reads 1000 KB/s and
// not 1.0 MB/s.
const SpeedCase kSpeeds[] = {
    {0, "0 B/s"},          {999, "999 B/s"},          {999.4, "999 B/s"},    {1000, "1 KB/s"},
    {1499, "1 KB/s"},      {999999, "1000 KB/s"},     {1000000, "1.0 MB/s"}, {2345678, "2.3 MB/s"},
    {2350001, "2.4 MB/s"}, {123456789, "123.5 MB/s"},
};

struct DownloadCase {
    std::int64_t received;
    std::int64_t total;
    const char* text;
};

// Each side picks its own unit, and GB starts only above 1000000000 bytes. The percentage is cut,
// not rounded: 999 of 1000 is 99.9 and reads 99%.
const DownloadCase kDownloads[] = {
    {500000000, 2000000000, "500 MB of 2.0 GB (25%)"},
    {1500000000, 3000000000, "1.5 GB of 3.0 GB (50%)"},
    {999, 1000, "0 MB of 0 MB (99%)"},
    {1000000000, 1000000000, "1000 MB of 1000 MB (100%)"},
    {1000000001, 1000000001, "1.0 GB of 1.0 GB (100%)"},
    {0, 0, "0 MB of 0 MB (0%)"},               // nothing expected: no division by zero
    {700000, 0, "1 MB of 0 MB (0%)"},          // bytes beyond an empty step
    {3000000, 2000000, "3 MB of 2 MB (150%)"}, // compressed data can outgrow the sum of sizes
};

class ProgressTexts : public testing::Test {};

TEST_F(ProgressTexts, SpeedTable) {
    for (const SpeedCase& c : kSpeeds)
        EXPECT_EQ(SpeedText(c.bytesPerSecond), QString::fromLatin1(c.text)) << c.bytesPerSecond;
}

TEST_F(ProgressTexts, ManifestProgress) {
    // Both figures stay in MB with one decimal, however small: 100 bytes read 0.0 MB.
    EXPECT_EQ(ManifestProgressText(1234567, 2500000), QStringLiteral("1.2 MB of 2.5 MB"));
    EXPECT_EQ(ManifestProgressText(0, 100), QStringLiteral("0.0 MB of 0.0 MB"));
    EXPECT_EQ(ManifestProgressText(2500000, 0), QStringLiteral("2.5 MB of 0.0 MB"));
}

TEST_F(ProgressTexts, DownloadProgressTable) {
    for (const DownloadCase& c : kDownloads)
        EXPECT_EQ(DownloadProgressText(c.received, c.total), QString::fromLatin1(c.text))
            << c.received << " of " << c.total;
}

// A player with a German desktop still reads a decimal point: the texts ignore the process locale.
TEST_F(ProgressTexts, CommaLocaleStillReadsDecimalPoint) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied because the next setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "locale data for de_DE.UTF-8 is missing";
    char check[16];
    std::snprintf(check, sizeof check, "%.1f", 2.5);
    ASSERT_STREQ(check, "2,5"); // the locale really is a comma locale
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    EXPECT_EQ(SpeedText(2345678), QStringLiteral("2.3 MB/s"));
    EXPECT_EQ(ManifestProgressText(1234567, 2500000), QStringLiteral("1.2 MB of 2.5 MB"));
    EXPECT_EQ(DownloadProgressText(1500000000, 3000000000), QStringLiteral("1.5 GB of 3.0 GB (50%)"));

    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace
