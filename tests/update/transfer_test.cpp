/*
 * Calls the transfer callbacks directly with header lines and a body chunk, passing the driver as
 * user data, and checks the fixture's window. A length header sets the bars' maxima and returns
 * them to zero; a chunk then moves their positions.
 */
#include "SinkFixture.h"
#include "Units/Transfer.h"

namespace {

class Transfer : public DriverFixture {
protected:
    void Header(std::string line) {
        EXPECT_EQ(HeaderCallback(line.data(), 1, line.size(), &driver), line.size());
    }
};

TEST_F(Transfer, ContentLengthSetsBothBars) {
    window.file_progress.position = 5;
    Header("Content-Length: 2500000\r\n");
    EXPECT_EQ(window.file_progress.max, 2500000);
    EXPECT_EQ(window.total_progress.max, 2500000);
    EXPECT_EQ(window.file_progress.position, 0);
    EXPECT_EQ(window.total_progress.position, 0);

    driver.manifest = std::make_unique<QByteArray>();
    std::string chunk(1234567, 'x');
    // Puts the sample's start one second back, so a speed can be worked out from this chunk.
    driver.sampleStart = platform::CounterNow() - driver.frequency;
    EXPECT_EQ(ManifestWriteCallback(chunk.data(), 1, chunk.size(), &driver), chunk.size());
    // The units are decimal: 2500000 bytes divided by 1048576 would read 2.4, not 2.5.
    EXPECT_EQ(window.downloadStatus.caption, QStringLiteral("1.2 MB of 2.5 MB"));
    EXPECT_EQ(window.file_progress.position, 1234567);
    EXPECT_EQ(window.total_progress.position, 1234567);
    EXPECT_EQ(window.file_progress.max, 2500000);
    EXPECT_TRUE(window.speedStatus.caption.endsWith(QStringLiteral("MB/s")))
        << window.speedStatus.caption.toStdString();
    EXPECT_EQ(driver.manifest->size(), 1234567);
}

TEST_F(Transfer, OtherHeadersLeaveTheMaximaAlone) {
    // 100 is the maximum before a usable header; a lower-case name or a value without digits must
    // not change it.
    for (const char* line : {"content-length: 5\r\n", "Content-Length: none\r\n",
                             "Content-Type: text/xml\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"}) {
        Header(line);
        EXPECT_EQ(window.file_progress.max, 100) << line;
        EXPECT_EQ(window.total_progress.max, 100) << line;
    }
    // A tab, spaces and a plus sign before the number are accepted.
    Header("Content-Length:\t  +42\r\n");
    EXPECT_EQ(window.total_progress.max, 42);
}

} // namespace
