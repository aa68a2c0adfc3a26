// Decodes a pack (independent zstd frames) as the launcher will: frames on every core, each chunk's SHA-256
// on the worker that decoded it, the whole file's SHA-256 and the output in order on one thread.
//   vendaria-zstd-pack-decode [-j THREADS] SIZES < PACK > FILE
// SIZES: one line per frame, "compressed raw".
#include "codec/ZstdFrameDecoder.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace {

class Output : public ZstdChunkConsumer {
public:
    explicit Output(bool whole) : whole_(whole ? EVP_MD_CTX_new() : nullptr) {
        if (whole_ != nullptr)
            EVP_DigestInit_ex(whole_, EVP_sha256(), nullptr);
    }
    ~Output() override { EVP_MD_CTX_free(whole_); }
    bool Chunk(std::size_t, const char* data, std::size_t length) override {
        if (whole_ != nullptr)
            EVP_DigestUpdate(whole_, data, length);
        while (length > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, data, length);
            if (n <= 0)
                return false;
            data += n;
            length -= std::size_t(n);
        }
        return true;
    }
    void PrintDigest() {
        if (whole_ == nullptr)
            return;
        unsigned char md[32];
        unsigned int len = 0;
        EVP_DigestFinal_ex(whole_, md, &len);
        for (unsigned i = 0; i < len; ++i)
            std::fprintf(stderr, "%02x", md[i]);
        std::fprintf(stderr, "  whole file\n");
    }

private:
    EVP_MD_CTX* whole_;
};

} // namespace

int main(int argc, char** argv) {
    int threads = 0;
    bool whole = true;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "-j") == 0) {
        threads = std::atoi(argv[arg + 1]);
        arg += 2;
    }
    // As the launcher runs it: each chunk checked against the index, no second hash of the whole file.
    if (arg < argc && std::strcmp(argv[arg], "--chunks-only") == 0) {
        whole = false;
        ++arg;
    }
    if (arg >= argc) {
        std::fprintf(stderr, "usage: %s [-j THREADS] [--chunks-only] SIZES < PACK > FILE\n", argv[0]);
        return 2;
    }
    std::vector<ZstdFrameSize> frames;
    std::ifstream sizes(argv[arg]);
    for (std::uint32_t compressed = 0, raw = 0; sizes >> compressed >> raw;)
        frames.push_back({compressed, raw});
    Output output(whole);
    ZstdDecoderOptions options;
    options.threads = threads;
    // The chunk's digest, as the launcher checks it against the index (here only computed).
    options.checkChunk = [](std::size_t, const char* data, std::size_t length) {
        unsigned char md[32];
        unsigned int len = 0;
        return EVP_Digest(data, length, md, &len, EVP_sha256(), nullptr) == 1;
    };
    ZstdFrameDecoder decoder(frames, output, options);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n <= 0 || !decoder.Push(buffer.data(), std::size_t(n)))
            break;
    }
    const ZstdResult result = decoder.Finish();
    if (result.status != ZstdStatus::Ok) {
        std::fprintf(stderr, "failed at frame %zu: %s\n", result.failedFrame, result.message.c_str());
        return 1;
    }
    output.PrintDigest();
    return 0;
}
