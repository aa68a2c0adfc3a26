/*
 * Builds packs with the zstd command line tool, streams them through ZstdFrameDecoder and compares
 * what the consumer receives with the chunks that went in. MakePack returns the bytes together
 * with the frame sizes the decoder is told, Decode pushes those bytes piece by piece and returns
 * what Finish reports, and Collector records the deliveries. The fault cases alter copies of the
 * sizes or bytes, so the untouched chunks remain the reference.
 */
#include "codec/ZstdFrameDecoder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zstd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One frame made by the zstd command from a file, so the frames do not come from the library under test's
// own hands. A plain fork: Qt's process start would blind ThreadSanitizer to this thread.
std::string ZstdCommand(const std::string& data) {
    QTemporaryDir dir;
    const std::string input = dir.filePath(QStringLiteral("in")).toStdString();
    const std::string output = dir.filePath(QStringLiteral("out.zst")).toStdString();
    // The stream is a temporary that dies at the end of this statement, which flushes and closes
    // the file before the child reads it.
    std::ofstream(input, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("zstd", "zstd", "-q", "-f", "-3", "--no-check", input.c_str(), "-o", output.c_str(),
               static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, and 127 makes the parent's check below fail.
        _exit(127);
    }
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream file(output, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Half text, half noise, so frames compress to very different sizes.
std::string Chunk(std::size_t size, unsigned seed) {
    // A given seed repeats the same chunk. The text part holds each letter for seven bytes, so
    // seed 1 begins with seven b's; a chunk of size 1 is a single noise byte, because size / 2 is
    // 0.
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = i < size / 2 ? char('a' + (i / 7 + seed) % 26) : char(random());
    return out;
}

// chunks[i] is the plain content of frames[i], and bytes holds the compressed frames back to back,
// so a frame starts at the sum of the compressed sizes before it.
struct Pack {
    std::vector<std::string> chunks;
    std::vector<ZstdFrameSize> frames;
    std::string bytes;
};

// The chunk sizes a pack's index allows: up to 256 KiB, the last one short, one of none.
Pack MakePack(const std::vector<std::size_t>& sizes, unsigned seed = 1) {
    Pack pack;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        pack.chunks.push_back(Chunk(sizes[i], seed + unsigned(i)));
        const std::string frame = ZstdCommand(pack.chunks.back());
        pack.frames.push_back({std::uint32_t(frame.size()), std::uint32_t(sizes[i])});
        pack.bytes += frame;
    }
    return pack;
}

const std::vector<std::size_t> kSizes = {65536, 262144, 16384, 0, 100000, 70000, 262144, 31337, 1};

class Collector : public ZstdChunkConsumer {
public:
    // Returning false asks the decoder to stop. The refused chunk is already recorded by then, so
    // with stopAt = 3 the last entry of frames is 3.
    bool Chunk(std::size_t frame, const char* data, std::size_t length) override {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
        out.append(data, length);
        if (slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return stopAt < 0 || frame != std::size_t(stopAt);
    }
    std::mutex mutex;
    std::vector<std::size_t> frames;
    std::string out;
    bool slow = false;
    long stopAt = -1;
};

ZstdResult Decode(const std::vector<ZstdFrameSize>& frames, const std::string& bytes, Collector& collector,
                  ZstdDecoderOptions options = {}, std::size_t piece = 1 << 16) {
    // When Push returns false the feeding ends early, yet Finish is still called, because the
    // status and the delivered count come from it. piece must be above zero or the loop would not
    // advance.
    ZstdFrameDecoder decoder(frames, collector, options);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        if (!decoder.Push(bytes.data() + at, std::min(piece, bytes.size() - at)))
            break;
    return decoder.Finish();
}

std::string Joined(const std::vector<std::string>& chunks, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    std::string all;
    for (std::size_t i = from; i < chunks.size() && i < to; ++i)
        all += chunks[i];
    return all;
}

TEST(ZstdFrameDecoder, DeliversEveryChunkInOrderWhateverThePiecesAndThreads) {
    const Pack pack = MakePack(kSizes);
    for (int threads : {1, 2, 8}) {
        // 1 MiB takes the whole pack in one push, since even the raw sizes add up to only 807546
        // bytes; 4093 lets frames begin in the middle of a piece, and 1 splits every frame header
        // across pushes.
        for (std::size_t piece : {std::size_t(1) << 20, std::size_t(4093), std::size_t(1)}) {
            Collector collector;
            ZstdDecoderOptions options;
            options.threads = threads;
            const ZstdResult result = Decode(pack.frames, pack.bytes, collector, options, piece);
            EXPECT_EQ(result.status, ZstdStatus::Ok) << result.message;
            EXPECT_EQ(result.framesDelivered, kSizes.size());
            EXPECT_TRUE(collector.out == Joined(pack.chunks)) << threads << " threads, pieces of " << piece;
            // Joined text cannot reveal a missing call for the empty chunk at index 3, so the
            // indices are compared too: exactly one call per frame, 0 to 8.
            std::vector<std::size_t> order(kSizes.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            EXPECT_EQ(collector.frames, order);
        }
    }
}

TEST(ZstdFrameDecoder, ResumesAtAWholeFrame) {
    const Pack pack = MakePack(kSizes);
    std::size_t skip = 0;
    for (std::size_t i = 0; i < 4; ++i)
        skip += pack.frames[i].compressed;
    Collector collector;
    ZstdDecoderOptions options;
    // The full size list stays, but the bytes begin at frame 4. The consumer still sees pack
    // indices, while framesDelivered counts this run alone: 9 - 4 = 5.
    options.firstFrame = 4;
    const ZstdResult result = Decode(pack.frames, pack.bytes.substr(skip), collector, options);
    EXPECT_EQ(result.status, ZstdStatus::Ok) << result.message;
    EXPECT_EQ(result.framesDelivered, kSizes.size() - 4);
    EXPECT_TRUE(collector.out == Joined(pack.chunks, 4));
    EXPECT_EQ(collector.frames.front(), 4u);
}

// Each fault ends with its status, after every chunk before the faulty frame and none after it.
TEST(ZstdFrameDecoder, FaultsEndWithTheirStatusAfterTheGoodChunks) {
    const Pack pack = MakePack(kSizes);
    const std::size_t bad = 5;
    std::size_t badStart = 0;
    for (std::size_t i = 0; i < bad; ++i)
        badStart += pack.frames[i].compressed;

    struct Case {
        const char* name;
        std::vector<ZstdFrameSize> frames;
        std::string bytes;
        ZstdStatus status;
        long delivered; // -1: whatever came before the fault was found
    };
    std::vector<Case> cases;
    const long badAt = long(bad);
    {
        // A frame's header: a changed literal byte goes unseen without a checksum, which is what checkChunk
        // is for.
        std::string damaged = pack.bytes;
        // The first byte of the frame's magic number, 0x28, turns into 0x7D, so the frame is no
        // longer recognised.
        damaged[badStart] ^= 0x55;
        cases.push_back({"damaged frame", pack.frames, damaged, ZstdStatus::Corrupt, badAt});
    }
    {
        auto frames = pack.frames;
        frames[bad].raw -= 1; // a frame that holds more than the index says
        cases.push_back({"raw size too small", frames, pack.bytes, ZstdStatus::Corrupt, badAt});
    }
    {
        auto frames = pack.frames;
        frames[bad].raw += 1;
        cases.push_back({"raw size too large", frames, pack.bytes, ZstdStatus::Corrupt, badAt});
    }
    {
        // Two frames described as one: the sizes do not describe the pack.
        auto frames = pack.frames;
        frames[bad].compressed += frames[bad + 1].compressed;
        // The merged entry claims 70000 + 262144 = 332144 raw bytes and the totals still match the
        // pack, so the fault shows only once frame 5 is reached.
        frames[bad].raw += frames[bad + 1].raw;
        frames.erase(frames.begin() + bad + 1);
        cases.push_back({"two frames as one", frames, pack.bytes, ZstdStatus::Corrupt, badAt});
    }
    cases.push_back({"cut inside a frame", pack.frames, pack.bytes.substr(0, badStart + 10),
                     ZstdStatus::UnexpectedEof, badAt});
    // The input ends exactly on a frame boundary, so only the size list, which still expects
    // frames 5 to 8, tells this from a complete pack.
    cases.push_back({"cut between frames", pack.frames, pack.bytes.substr(0, badStart),
                     ZstdStatus::UnexpectedEof, badAt});
    cases.push_back(
        {"bytes after the last frame", pack.frames, pack.bytes + "<html>", ZstdStatus::ExtraInput, -1});
    {
        // Refused before anything is decoded.
        auto frames = pack.frames;
        frames[bad].compressed = 0;
        cases.push_back({"a frame of no bytes", frames, pack.bytes, ZstdStatus::Corrupt, 0});
    }
    {
        auto frames = pack.frames;
        // One above zstd's worst case: for 70000 raw bytes the bound is 70302, so the entry says
        // 70303.
        frames[bad].compressed = ZSTD_COMPRESSBOUND(frames[bad].raw) + 1;
        cases.push_back(
            {"a frame longer than its raw size compresses to", frames, pack.bytes, ZstdStatus::Corrupt, 0});
    }
    for (const Case& c : cases) {
        Collector collector;
        const ZstdResult result = Decode(c.frames, c.bytes, collector, {}, 8191);
        EXPECT_EQ(result.status, c.status) << c.name;
        if (c.delivered >= 0) {
            EXPECT_EQ(result.framesDelivered, std::size_t(c.delivered)) << c.name;
        }
        EXPECT_TRUE(collector.out == Joined(pack.chunks, 0, result.framesDelivered)) << c.name;
        if (c.status == ZstdStatus::Corrupt) {
            EXPECT_EQ(result.failedFrame, bad) << c.name;
            EXPECT_FALSE(result.message.empty()) << c.name;
        }
    }
}

TEST(ZstdFrameDecoder, ChunkCheckAndConsumerCanStopIt) {
    const Pack pack = MakePack(kSizes);
    {
        Collector collector;
        ZstdDecoderOptions options;
        std::atomic<int> checked = 0;
        options.checkChunk = [&](std::size_t frame, const char* data, std::size_t length) {
            ++checked;
            return frame != 2 && std::string(data, length) == pack.chunks[frame];
        };
        const ZstdResult result = Decode(pack.frames, pack.bytes, collector, options);
        EXPECT_EQ(result.status, ZstdStatus::Corrupt);
        EXPECT_EQ(result.failedFrame, 2u);
        EXPECT_EQ(result.framesDelivered, 2u);
        // Frames 0, 1 and 2 must be checked before the failure is reported. Later ones may be
        // checked too when threads run ahead, so this is a lower bound.
        EXPECT_GE(checked.load(), 3);
    }
    {
        Collector collector;
        collector.stopAt = 3;
        const ZstdResult result = Decode(pack.frames, pack.bytes, collector);
        EXPECT_EQ(result.status, ZstdStatus::ConsumerStopped);
        EXPECT_EQ(collector.frames.back(), 3u);
    }
}

// A producer blocked by a slow consumer is released by Stop from another thread and by its own wait limit.
TEST(ZstdFrameDecoder, StopReleasesABlockedProducer) {
    // 64 chunks at 20 ms each keep the consumer busy for at least 1.28 s, far past the 100 ms
    // after which the stopper acts.
    std::vector<std::size_t> sizes(64, 65536);
    const Pack pack = MakePack(sizes);
    for (bool byWaitLimit : {false, true}) {
        Collector collector;
        collector.slow = true;
        ZstdDecoderOptions options;
        options.threads = 1;
        std::atomic<bool> abandon = false;
        if (byWaitLimit)
            options.abandonWait = [&] { return abandon.load(); };
        ZstdFrameDecoder decoder(pack.frames, collector, options);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (byWaitLimit)
                abandon = true;
            else
                decoder.Stop();
        });
        // The whole pack goes in as one push, which must still be waiting when the stopper acts;
        // false means it was released before everything was taken.
        const bool taken = decoder.Push(pack.bytes.data(), pack.bytes.size());
        stopper.join();
        EXPECT_FALSE(taken);
        const ZstdResult result = decoder.Finish();
        EXPECT_EQ(result.status, ZstdStatus::Stopped);
        EXPECT_LT(result.framesDelivered, sizes.size());
        EXPECT_FALSE(decoder.Push("x", 1));
    }
}

} // namespace
