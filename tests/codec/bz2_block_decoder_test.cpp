/*
 * Tests a multi-threaded bzip2 block decoder against streams made by the real bzip2 command.
 * Seeded generators build plain data, the command compresses it, and a helper pushes the result in
 * chunks of a chosen size while a recording consumer collects streams, block ends and stream ends.
 * The tests then compare the recording and the final status with the plain data. Damaged,
 * truncated and resumed inputs are made by searching the compressed bits for the 48-bit block and
 * end markers, or by cutting at recorded block ends. The last test runs producer and consumer on
 * separate threads to check stopping under back pressure.
 */
#include "codec/Bz2BlockDecoder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// bzip2 packs its output as bits, so after the first block these 48-bit markers can begin at any
// bit of a byte. The tests therefore handle positions in bits, not bytes.
constexpr std::uint64_t kBlockMagic = 0x314159265359;
constexpr std::uint64_t kEndMagic = 0x177245385090;

// The bzip2 command's compression of `data`, through files and a plain fork: Qt's process start shares
// this process's memory with the child for a moment, which blinds ThreadSanitizer to the calling thread.
std::string Bzip2Command(const std::string& data, int level) {
    QTemporaryDir dir;
    const std::string input = dir.filePath(QStringLiteral("in")).toStdString();
    const std::string output = dir.filePath(QStringLiteral("out.bz2")).toStdString();
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // the file before the child opens it.
    std::ofstream(input, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    // Built with a QByteArray: GCC 12 at -O3 warns falsely (-Wrestrict) on "-" + std::to_string(...).
    const std::string levelOption = (QByteArray("-") + QByteArray::number(level)).toStdString();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Descriptors 0 and 1 are replaced so that bzip2 -c reads the input file and writes the
        // output file. A failure here or in execlp leaves through _exit with a non-zero code,
        // which the parent's status check reports; _exit also keeps the child from flushing stdio
        // buffers copied from the parent.
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0)
            _exit(126);
        execlp("bzip2", "bzip2", "-c", levelOption.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream file(output, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    // Keeps the low 8 bits of each generator value. The fixed seed makes the bytes repeatable, and
    // their near-uniform spread leaves bzip2 almost nothing to shrink.
    for (char& c : out)
        c = static_cast<char>(random());
    return out;
}

std::string Text(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < size)
        out += "item " + std::to_string(random() % 5000) + " weight " + std::to_string(random() % 97) + "\n";
    // The loop stops at or past the wanted size, so the last line may be cut in the middle to give
    // exactly `size` bytes.
    out.resize(size);
    return out;
}

// Game data with a third that bzip2 cannot shrink.
std::string Varied(std::size_t size, unsigned seed) {
    std::string out;
    // Parts repeat as 20000 bytes of noise and two texts of 40000, each with its own seed.
    // Varied(160000, s) is thus noise, text, text, noise, text.
    for (unsigned part = 0; out.size() < size; ++part)
        out += part % 3 == 0 ? Noise(20000, seed + part) : Text(40000, seed + part);
    out.resize(size);
    return out;
}

// Bytes whose used-byte bitmap in every block header spells a block magic followed by an end marker:
// ranges 0..5 are used, and their 16-bit maps are 3141 5926 5359 1772 4538 5090.
std::string PlantedMagics(std::size_t size, unsigned seed) {
    const std::uint16_t maps[6] = {0x3141, 0x5926, 0x5359, 0x1772, 0x4538, 0x5090};
    std::string alphabet;
    for (int range = 0; range < 6; ++range)
        for (int bit = 0; bit < 16; ++bit)
            if (maps[range] & (0x8000 >> bit))
                alphabet.push_back(static_cast<char>(range * 16 + bit));
    std::mt19937 random(seed);
    std::string out;
    char previous = alphabet[0];
    while (out.size() < size) {
        // Runs shorter than 4: longer ones would bring run-length bytes into the map.
        char c = previous;
        // Drawing until the byte differs keeps two neighbouring runs from merging. Otherwise two
        // runs of 3 could form one of 6, which bzip2's first run-length step would shorten with a
        // count byte outside the alphabet.
        while (c == previous)
            c = alphabet[random() % alphabet.size()];
        out.append(1 + random() % 3, c);
        previous = c;
    }
    out.resize(size);
    return out;
}

// Bit positions of a 48-bit pattern anywhere in `bytes`.
std::vector<std::int64_t> FindMagic(const std::string& bytes, std::uint64_t magic) {
    std::vector<std::int64_t> found;
    std::uint64_t window = 0;
    for (std::int64_t bit = 0; bit < static_cast<std::int64_t>(bytes.size()) * 8; ++bit) {
        const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(bit / 8)]);
        // Shifts in one bit at a time, highest bit of each byte first, and keeps the last 48. The
        // window is full from bit 47 on, and a match ending at bit 79 began at 79 - 47 = 32, where
        // the first block follows the 4-byte stream header. Positions come out in ascending order.
        window = ((window << 1) | ((byte >> (7 - bit % 8)) & 1u)) & ((std::uint64_t{1} << 48) - 1);
        if (bit >= 47 && window == magic)
            found.push_back(bit - 47);
    }
    return found;
}

void FlipBit(std::string& bytes, std::int64_t bit) {
    // Counts bits as FindMagic does, from the highest bit of byte 0: bit 10 is mask 0x20 in byte
    // 1. Flipping the same bit twice restores the input.
    bytes[static_cast<std::size_t>(bit / 8)] ^= static_cast<char>(0x80 >> (bit % 8));
}

// Records what the decoder hands over.
class Collector : public Bz2Consumer {
public:
    std::vector<std::string> streams; // one per started stream
    std::vector<int> ended;
    std::vector<Bz2ResumePoint> points;
    std::vector<std::int64_t> limits; // per stream index; missing: no bound
    // Runs inside Data, after the bytes are stored; a hook that blocks holds up the decoder's
    // delivery.
    std::function<void()> onData;

    std::int64_t StreamStart(int index) override {
        streams.emplace_back();
        return index < static_cast<int>(limits.size()) ? limits[static_cast<std::size_t>(index)] : -1;
    }
    bool Data(const char* data, std::size_t length) override {
        streams.back().append(data, length);
        if (onData)
            onData();
        return true;
    }
    bool BlockEnd(const Bz2ResumePoint& point) override {
        points.push_back(point);
        return true;
    }
    bool StreamEnd(int index) override {
        ended.push_back(index);
        return true;
    }
    std::string All() const {
        std::string all;
        for (const std::string& s : streams)
            all += s;
        return all;
    }
};

// `threads` overwrites the value in `options`, so set it through the argument. `chunk` must not be
// 0, or the loop would not advance. When Push refuses more input the loop ends early, and Finish
// still gives the verdict. Empty input goes straight to Finish.
Bz2Result Decode(const std::string& input, Collector& collector, std::size_t chunk, int threads = 2,
                 Bz2DecoderOptions options = {}) {
    options.threads = threads;
    Bz2BlockDecoder decoder(collector, options);
    for (std::size_t at = 0; at < input.size(); at += chunk)
        if (!decoder.Push(input.data() + at, std::min(chunk, input.size() - at)))
            break;
    return decoder.Finish();
}

struct StreamCase {
    const char* name;
    std::function<std::string()> make;
    int level;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const StreamCase& streamCase, std::ostream* out) {
    *out << streamCase.name;
}

class DecodeTable : public testing::TestWithParam<StreamCase> {};

TEST_P(DecodeTable, MatchesTheInputOfTheBzip2Command) {
    const std::string data = GetParam().make();
    const std::string compressed = Bzip2Command(data, GetParam().level);
    struct Run {
        int threads;
        std::size_t chunk;
        std::size_t held; // decoded bytes a block may keep before it is decoded again, streamed
    };
    // One byte more than the stream, so the whole input goes in with a single Push.
    const std::size_t whole = compressed.size() + 1;
    const Run runs[] = {{1, 16384, 4u << 20}, {3, 777, 65536}, {2, whole, 4u << 20}, {2, 16384, 65536}};
    // Planted magics are candidates too: only real blocks end with a resume point.
    const std::size_t blocks =
        FindMagic(compressed, kBlockMagic).size() / (std::string(GetParam().name) == "PlantedMagic" ? 2 : 1);
    for (const Run& run : runs) {
        SCOPED_TRACE(testing::Message()
                     << "threads " << run.threads << " chunk " << run.chunk << " held " << run.held);
        Collector collector;
        Bz2DecoderOptions options;
        options.maxHeldBlockOutput = run.held;
        const Bz2Result result = Decode(compressed, collector, run.chunk, run.threads, options);
        ASSERT_EQ(result.status, Bz2Status::Ok);
        EXPECT_EQ(result.streamsCompleted, 1);
        ASSERT_EQ(collector.streams.size(), 1u);
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of megabytes of
        // data.
        EXPECT_TRUE(collector.streams[0] == data) << collector.streams[0].size() << " vs " << data.size();
        EXPECT_EQ(collector.ended, std::vector<int>{0});
        EXPECT_EQ(collector.points.size(), blocks);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeTable,
    testing::Values(StreamCase{"OneBlock", [] { return Text(50000, 1); }, 9},
                    StreamCase{"ManyBlocks", [] { return Varied(700000, 2); }, 1},
                    StreamCase{"Empty", [] { return std::string(); }, 9},
                    StreamCase{"PlantedMagic", [] { return PlantedMagics(350000, 3); }, 1},
                    StreamCase{"Zeros", [] { return std::string(12u << 20, '\0'); }, 1}),
    [](const testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.name); });

TEST(Bz2BlockDecoder, PlantedMagicsReallyLieInsideTheBlocks) {
    const std::string compressed = Bzip2Command(PlantedMagics(350000, 3), 1);
    const std::vector<std::int64_t> block = FindMagic(compressed, kBlockMagic);
    const std::vector<std::int64_t> end = FindMagic(compressed, kEndMagic);
    // Each of the 4 blocks carries one false block magic and one false end marker.
    ASSERT_EQ(block.size(), 8u);
    EXPECT_EQ(end.size(), 5u);
    // The maps start 48 + 32 + 1 + 24 + 16 = 121 bits into a block: magic, CRC, a flag, the origin
    // pointer and the range map. With the first block at bit 32 the false magic lies at bit 153,
    // which is 1 past a byte boundary, so a search of whole bytes would not meet it.
    EXPECT_NE(block[1] % 8, 0);
}

TEST(Bz2BlockDecoder, StreamsBackToBackInAnyChunking) {
    // A batch reply; the levels differ so that a block is never decoded under another stream's level.
    const std::vector<std::string> files = {Varied(160000, 4), std::string(), Varied(150000, 12),
                                            Text(3000, 5)};
    // The third file's 150000 bytes fit one level 9 block but not a level 1 block of 100000, so
    // using the previous stream's level would show up.
    const int levels[] = {1, 1, 9, 2};
    std::string reply;
    for (std::size_t i = 0; i < files.size(); ++i)
        reply += Bzip2Command(files[i], levels[i]);
    // Small chunks split headers, markers and CRCs at many different places, including stream
    // boundaries that fall inside a chunk.
    for (std::size_t chunk = 1; chunk <= 13; ++chunk) {
        SCOPED_TRACE(chunk);
        Collector collector;
        const Bz2Result result = Decode(reply, collector, chunk, 2);
        ASSERT_EQ(result.status, Bz2Status::Ok);
        EXPECT_EQ(result.streamsCompleted, 4);
        EXPECT_EQ(collector.streams, files);
        EXPECT_EQ(collector.ended, (std::vector<int>{0, 1, 2, 3}));
    }
}

TEST(Bz2BlockDecoder, DamagedCrcsAreRefused) {
    const std::string first = Text(250000, 6);
    const std::string clean = Bzip2Command(first, 1);
    const std::vector<std::int64_t> blocks = FindMagic(clean, kBlockMagic);
    ASSERT_GE(blocks.size(), 2u);
    const std::int64_t end = FindMagic(clean, kEndMagic).at(0);

    struct Damage {
        const char* name;
        std::int64_t bit;
        bool blockOneDelivered;
    };
    // A block's 32-bit CRC follows its 48-bit magic, and the combined CRC follows the end marker
    // in the same way, hence the + 48. The 250000 bytes make blocks of about 100000, 100000 and
    // 50000, so block 2 covers roughly the first two thirds of the span up to the end marker and
    // the midpoint falls inside it.
    const Damage damages[] = {{"stored CRC of block 2", blocks[1] + 48 + 7, true},
                              {"data of block 2", (blocks[1] + end) / 2, true},
                              {"combined CRC", end + 48 + 20, true},
                              {"stored CRC of block 1", blocks[0] + 48 + 1, false}};
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::string bad = clean;
        FlipBit(bad, damage.bit);
        Collector collector;
        const Bz2Result result = Decode(bad, collector, 4096, 2);
        EXPECT_EQ(result.status, Bz2Status::DataError);
        EXPECT_TRUE(collector.ended.empty());
        ASSERT_EQ(collector.streams.size(), 1u);
        // Nothing of a block is handed over before its CRC has been checked.
        if (std::string(damage.name) == "combined CRC")
            EXPECT_TRUE(collector.streams[0] == first);
        else if (damage.blockOneDelivered)
            EXPECT_EQ(collector.points.size(), 1u);
        else
            EXPECT_TRUE(collector.streams[0].empty());
        EXPECT_TRUE(first.starts_with(collector.streams[0]));
    }
}

TEST(Bz2BlockDecoder, TextWhereAStreamShouldStartIsReportedWithItsBytes) {
    const std::string file = Text(20000, 7);
    const std::string stream = Bzip2Command(file, 9);
    const std::string missing = "Missing data/maps/town.pak";
    // The text comes first alone, then after a complete stream. The expected offset is in bytes
    // over the whole reply: 0 in the first case, the length of the good stream in the second.
    for (const std::string& reply : {missing, stream + missing}) {
        Collector collector;
        const Bz2Result result = Decode(reply, collector, 16384);
        EXPECT_EQ(result.status, Bz2Status::DataErrorMagic);
        EXPECT_EQ(result.errorBytes, missing);
        EXPECT_EQ(result.errorOffset, static_cast<std::int64_t>(reply.size() - missing.size()));
        EXPECT_EQ(result.streamsCompleted, reply == missing ? 0 : 1);
    }
}

TEST(Bz2BlockDecoder, CutInputIsAnUnexpectedEnd) {
    const std::string stream = Bzip2Command(Varied(300000, 8), 1);
    // The cuts fall in the 4-byte stream header, in the first block, halfway through, and in the
    // combined CRC at the very end, where every block is already complete.
    for (std::size_t keep : {std::size_t{2}, std::size_t{40}, stream.size() / 2, stream.size() - 3}) {
        SCOPED_TRACE(keep);
        Collector collector;
        EXPECT_EQ(Decode(stream.substr(0, keep), collector, 1000).status, Bz2Status::UnexpectedEof);
        EXPECT_TRUE(collector.ended.empty());
    }
}

TEST(Bz2BlockDecoder, ABlockWithoutAnEndIsCorruptNotAWait) {
    // A block start followed by more bytes than the longest block, without any boundary: with the
    // smallest input bound the producer is held while the decoder must still come to a verdict.
    const std::string start = Bzip2Command(Text(5000, 13), 9).substr(0, 20);
    Collector collector;
    Bz2DecoderOptions options;
    options.maxBufferedInput = 0;
    const Bz2Result result = Decode(start + Noise(4u << 20, 14), collector, 16384, 2, options);
    EXPECT_EQ(result.status, Bz2Status::DataError);
    EXPECT_EQ(result.errorOffset, 4);
}

TEST(Bz2BlockDecoder, OutputStopsAtTheDeclaredSize) {
    const std::string file = Varied(400000, 9);
    const std::string stream = Bzip2Command(file, 1);
    // At level 1 a block holds about 100000 bytes, so 150000 falls inside the second one: the
    // permitted part of a block must still arrive. A limit of 0 starts the stream but delivers
    // nothing, unlike -1, which sets no bound.
    for (const std::int64_t limit : {std::int64_t{150000}, std::int64_t{0}}) {
        Collector collector;
        collector.limits = {limit};
        EXPECT_EQ(Decode(stream, collector, 16384).status, Bz2Status::SizeExceeded);
        EXPECT_TRUE(collector.streams.at(0) == file.substr(0, static_cast<std::size_t>(limit)));
    }
    // Output of exactly the declared size is no overrun.
    Collector exact;
    exact.limits = {static_cast<std::int64_t>(file.size())};
    EXPECT_EQ(Decode(stream, exact, 16384).status, Bz2Status::Ok);
}

TEST(Bz2BlockDecoder, ResumesFromTheBitOffsetOfABlock) {
    const std::string file = Varied(700000, 10);
    const std::string stream = Bzip2Command(file, 1);
    Collector whole;
    ASSERT_EQ(Decode(stream, whole, 16384).status, Bz2Status::Ok);
    ASSERT_GE(whole.points.size(), 4u);
    for (const std::size_t at : {std::size_t{0}, std::size_t{2}}) {
        const Bz2ResumePoint point = whole.points[at];
        SCOPED_TRACE(point.nextBlockBit);
        Bz2DecoderOptions options;
        options.resume = true;
        options.resumeFrom = point;
        Collector rest;
        // Input can be cut only at whole bytes, while a block may start inside one. For
        // nextBlockBit 1003 the input begins at byte 125, and the resume point tells the decoder
        // that the block starts 3 bits in.
        const Bz2Result result =
            Decode(stream.substr(static_cast<std::size_t>(point.nextBlockBit / 8)), rest, 5000, 2, options);
        ASSERT_EQ(result.status, Bz2Status::Ok);
        EXPECT_TRUE(rest.streams.at(0) == file.substr(static_cast<std::size_t>(point.decoded)));
        EXPECT_EQ(rest.ended, std::vector<int>{0});
        // Positions stay counted from the stream's start.
        EXPECT_EQ(rest.points.front().nextBlockBit, whole.points[at + 1].nextBlockBit);
        EXPECT_EQ(rest.points.back().decoded, static_cast<std::int64_t>(file.size()));
    }
    // A wrong combined CRC carried over is caught at the stream's end.
    Bz2DecoderOptions options;
    options.resume = true;
    options.resumeFrom = whole.points[1];
    // Each block still passes its own CRC. The combined value is rotated by one bit and XORed with
    // each block's CRC, so a single wrong bit moves along but never cancels out, and the final
    // comparison must fail.
    options.resumeFrom.combinedCrc ^= 1;
    Collector rest;
    EXPECT_EQ(Decode(stream.substr(static_cast<std::size_t>(options.resumeFrom.nextBlockBit / 8)), rest, 5000,
                     2, options)
                  .status,
              Bz2Status::DataError);
}

TEST(Bz2BlockDecoder, StopEndsEveryThreadWhilePushIsBlocked) {
    const std::string stream = Bzip2Command(Noise(8u << 20, 11), 9);
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    Collector collector;
    // Holds the delivery of data until the test releases it. The predicate covers spurious
    // wake-ups and a release that comes before the wait.
    collector.onData = [&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    };
    Bz2DecoderOptions options;
    options.threads = 2;
    options.maxBufferedInput = 0; // the smallest bound the decoder allows
    Bz2BlockDecoder decoder(collector, options);
    std::atomic<std::size_t> pushed{0};
    std::atomic<bool> refused{false};
    std::thread producer([&] {
        for (std::size_t at = 0; at < stream.size(); at += 16384) {
            if (!decoder.Push(stream.data() + at, std::min<std::size_t>(16384, stream.size() - at))) {
                refused = true;
                return;
            }
            pushed = at;
        }
    });
    // The consumer holds the first block: the producer must come to a halt well before the end.
    std::size_t seen = 0;
    // Waits for 5 polls in a row, 100 ms apart, without progress; any progress resets the count.
    // `pushed` is the offset of the last accepted chunk.
    for (int quiet = 0; quiet < 5;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        quiet = pushed == seen ? quiet + 1 : 0;
        seen = pushed;
    }
    EXPECT_LT(seen, stream.size() / 2);
    // Stop is called while the consumer is still held, so it must return without waiting for that
    // callback. Releasing first would let decoding go on, and Push could be accepted again.
    decoder.Stop();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    // Joined before `refused` is checked and Finish is called, so no Push is still running by
    // then.
    producer.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(decoder.Finish().status, Bz2Status::Stopped);
}

} // namespace
