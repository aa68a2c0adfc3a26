// Decodes a run of bzip2 streams from standard input to standard output with the engine's decoder.
#include "codec/Bz2BlockDecoder.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

class StdoutConsumer : public Bz2Consumer {
public:
    // The -1 is returned for whatever stream number comes in, so all streams of the input are
    // treated alike.
    std::int64_t StreamStart(int) override { return -1; }
    // A short write returns false, which tells the decoder that the output took less than it was
    // given.
    bool Data(const char* data, std::size_t length) override {
        return std::fwrite(data, 1, length, stdout) == length;
    }
    bool BlockEnd(const Bz2ResumePoint&) override { return true; }
    bool StreamEnd(int) override { return true; }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Decodes bzip2 from stdin to stdout."));
    parser.addHelpOption();
    const QCommandLineOption threads({QStringLiteral("j"), QStringLiteral("threads")},
                                     QStringLiteral("Worker threads (0: one per core)."), QStringLiteral("n"),
                                     QStringLiteral("0"));
    parser.addOption(threads);
    parser.process(app);

    // Declared before the decoder, which is built on it, so it is destroyed after it.
    StdoutConsumer consumer;
    Bz2DecoderOptions options;
    // toInt gives 0 for text that is no number, the same as the default.
    options.threads = parser.value(threads).toInt();
    Bz2BlockDecoder decoder(consumer, options);
    // Chunks of the size curl hands over.
    std::vector<char> buffer(16384);
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
        // Zero is the end of input and a negative value an error; both end the reading, and Finish
        // judges what was pushed so far.
        if (n <= 0)
            break;
        // A refusal ends the loop early; the reason comes from the status of Finish.
        if (!decoder.Push(buffer.data(), static_cast<std::size_t>(n)))
            break;
    }
    const Bz2Result result = decoder.Finish();
    std::fflush(stdout);
    if (result.status != Bz2Status::Ok) {
        std::fprintf(stderr, "bz2 decode failed: %d\n", static_cast<int>(result.status));
        return 1;
    }
    return 0;
}
