/*
 * Calls the header and body callbacks directly, without a connection, and checks the size, byte
 * counts and speed told for the list. Events reach the host only while UI calls are served, so
 * each test serves them before reading it.
 */
#include "engine/transfer/Transfer.h"
#include "platform/Counter.h"
#include "platform/UiThread.h"
#include "tests/engine/SinkFixture.h"

namespace {

class Transfer : public DriverFixture {
protected:
    void Header(std::string line) {
        EXPECT_EQ(HeaderCallback(line.data(), 1, line.size(), &receiver), line.size());
    }

    ManifestReceiver receiver{driver};
};

TEST_F(Transfer, ContentLengthGivesTheListItsSize) {
    Header("Content-Length: 2500000\r\n");
    platform::WaitServingUiCalls([] { return true; });
    RunProgress told = host.LastProgress(RunProgress::Phase::List);
    EXPECT_EQ(told.fileSize, 2500000);
    EXPECT_EQ(told.runTotal, 2500000);
    EXPECT_EQ(told.fileBytes, 0);
    EXPECT_EQ(told.runBytes, 0);

    std::string chunk(1234567, 'x');
    // Sets the meter's start back one second at zero bytes, so the chunk gives about 1.2 MB/s
    // rather than a huge figure.
    receiver.meter.RestartAt(platform::CounterNow() - platform::CounterFrequency(), 0);
    EXPECT_EQ(ManifestWriteCallback(chunk.data(), 1, chunk.size(), &receiver), chunk.size());
    driver.Post(StatusEvent{}, false); // the throttled value goes with the next event
    platform::WaitServingUiCalls([] { return true; });
    told = host.LastProgress(RunProgress::Phase::List);
    EXPECT_EQ(told.fileBytes, 1234567);
    EXPECT_EQ(told.runBytes, 1234567);
    EXPECT_EQ(told.runTotal, 2500000);
    // The average since the request began: about 1.2 MB over about a second.
    EXPECT_GT(told.speed, 100000);
    EXPECT_LE(told.speed, 1234567 * 1.01);
    EXPECT_EQ(receiver.manifest.size(), 1234567);
}

TEST_F(Transfer, OtherHeadersGiveNoSize) {
    for (const char* line : {"content-length: 5\r\n", "Content-Length: none\r\n",
                             "Content-Type: text/xml\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"}) {
        Header(line);
        // The name must match in case and a number must follow; -1 stands for an unknown size.
        EXPECT_EQ(receiver.expected, -1) << line;
    }
    // Without serving the calls first, an event still waiting would go unnoticed.
    platform::WaitServingUiCalls([] { return true; });
    EXPECT_TRUE(host.progress.empty());
    // A tab, spaces and a plus sign before the number are accepted.
    Header("Content-Length:\t  +42\r\n");
    EXPECT_EQ(receiver.expected, 42);
}

} // namespace
