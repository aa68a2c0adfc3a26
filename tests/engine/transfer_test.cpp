#include "engine/transfer/Transfer.h"
#include "tests/engine/SinkFixture.h"

namespace {

class Transfer : public DriverFixture {
protected:
    void Header(std::string line) {
        EXPECT_EQ(HeaderCallback(line.data(), 1, line.size(), &receiver), line.size());
    }

    ManifestReceiver receiver{driver};
};

TEST_F(Transfer, ContentLengthSetsBothBars) {
    window.file_progress.position = 5;
    Header("Content-Length: 2500000\r\n");
    EXPECT_EQ(window.file_progress.max, 2500000);
    EXPECT_EQ(window.total_progress.max, 2500000);
    EXPECT_EQ(window.file_progress.position, 0);
    EXPECT_EQ(window.total_progress.position, 0);

    std::string chunk(1234567, 'x');
    receiver.sampleStart = platform::CounterNow() - receiver.frequency;
    EXPECT_EQ(ManifestWriteCallback(chunk.data(), 1, chunk.size(), &receiver), chunk.size());
    EXPECT_EQ(window.downloadStatus.caption, QStringLiteral("1.2 MB of 2.5 MB"));
    EXPECT_EQ(window.file_progress.position, 1234567);
    EXPECT_EQ(window.total_progress.position, 1234567);
    EXPECT_EQ(window.file_progress.max, 2500000);
    EXPECT_TRUE(window.speedStatus.caption.endsWith(QStringLiteral("MB/s")))
        << window.speedStatus.caption.toStdString();
    EXPECT_EQ(receiver.manifest.size(), 1234567);
}

TEST_F(Transfer, OtherHeadersLeaveTheMaximaAlone) {
    for (const char* line : {"content-length: 5\r\n", "Content-Length: none\r\n",
                             "Content-Type: text/xml\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"}) {
        Header(line);
        EXPECT_EQ(window.file_progress.max, 100) << line;
        EXPECT_EQ(window.total_progress.max, 100) << line;
    }
    Header("Content-Length:\t  +42\r\n");
    EXPECT_EQ(window.total_progress.max, 42);
}

} // namespace

namespace {

class WindowFields : public DriverFixture {};

// The language may switch between the driver's choice of a status and its apply: the caption follows the
// language shown when it is applied, so tag and caption never disagree.
TEST_F(WindowFields, StatusCaptionFollowsTheLanguageAtApplyTime) {
    driver.ShowStatus(4, QStringLiteral("data\\a.dat"));
    window.texts.Load(100);
    driver.Apply();
    EXPECT_EQ(window.lblStatus.tag, -4);
    EXPECT_EQ(window.lblStatus.caption, ShippedText(104) + QStringLiteral("data\\a.dat"));
    driver.ShowStatus(7);
    driver.Apply();
    EXPECT_EQ(window.lblStatus.tag, 7);
    EXPECT_EQ(window.lblStatus.caption, ShippedText(107));
    window.texts.Load(0);
}

TEST_F(WindowFields, OnlyPendingChangesAreAppliedAndThenLowered) {
    driver.fields.SetFileMax(10).SetSpeedText(QStringLiteral("1 KB/s"));
    driver.Apply();
    EXPECT_EQ(window.file_progress.max, 10);
    EXPECT_EQ(window.speedStatus.caption, QStringLiteral("1 KB/s"));
    EXPECT_EQ(window.total_progress.max, 100); // untouched
    EXPECT_FALSE(driver.fields.fileMaxSet);
    EXPECT_FALSE(driver.fields.speedTextSet);
    window.speedStatus.caption = QStringLiteral("other");
    driver.Apply();
    EXPECT_EQ(window.speedStatus.caption, QStringLiteral("other"));
    // A plain caption keeps the tag: the manifest's end clears the line but not its index.
    driver.ShowStatus(8);
    driver.Apply();
    driver.SetStatusText(QString());
    driver.Apply();
    EXPECT_EQ(window.lblStatus.tag, 8);
    EXPECT_EQ(window.lblStatus.caption, QString());
}

TEST_F(WindowFields, TaskbarFollowsTheTotalBar) {
    driver.fields.SetTotalMax(200).SetTotalPosition(50);
    driver.Apply();
    // The position goes first, against the maximum as it stood then.
    ASSERT_EQ(window.Taskbar()->values.size(), 1u);
    EXPECT_EQ(window.Taskbar()->values[0], std::make_pair(std::uint64_t{50}, std::uint64_t{100}));
    driver.fields.SetTotalPosition(60);
    driver.Apply();
    EXPECT_EQ(window.Taskbar()->values.back(), std::make_pair(std::uint64_t{60}, std::uint64_t{200}));
}

} // namespace
