/*
 * Supplies the tests with bzip2 coding, MD5 digests, repeatable noise and whole-file reading and
 * writing, all on byte strings held in memory. Failures of compression or of file access are
 * thrown as runtime_error, so a broken setup stops the test at its cause. The functions share no
 * state.
 */
#include "tests/engine/TestData.h"

#include <bzlib.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

std::string Bzip2(const std::string& data, int blockSize100k) {
    // Room for the worst case libbz2 names, input plus 1% plus 600 bytes: 1000 bytes of input get
    // 1611. The call then replaces capacity with the length really written.
    unsigned int capacity = static_cast<unsigned int>(data.size() + data.size() / 100 + 601);
    std::string out(capacity, '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &capacity, const_cast<char*>(data.data()),
                                 static_cast<unsigned int>(data.size()), blockSize100k, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 compression failed");
    out.resize(capacity);
    return out;
}

std::string Bunzip2(const std::string& data) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 init failed");
    std::string out;
    char buffer[65536];
    stream.next_in = const_cast<char*>(data.data());
    stream.avail_in = static_cast<unsigned int>(data.size());
    int result = BZ_OK;
    while (result == BZ_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = BZ2_bzDecompress(&stream);
        out.append(buffer, sizeof buffer - stream.avail_out);
        // All input is used and the output buffer was not filled, so the stream is cut short;
        // without this exit the loop would never end. Empty input leaves here too.
        if (result == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0)
            break;
    }
    BZ2_bzDecompressEnd(&stream);
    // Only a stream that reached its end marker passes. Bytes after that marker are not looked at.
    if (result != BZ_STREAM_END)
        throw std::runtime_error("not one complete bzip2 stream");
    return out;
}

std::array<std::uint8_t, 16> Md5(const std::string& data) {
    std::array<std::uint8_t, 16> digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

std::string Md5Hex(const std::string& data) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : Md5(data)) {
        // High half first: byte 0x3a gives "3a".
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string NoiseBytes(std::size_t size, std::uint32_t seed) {
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform, and a shorter size gives a prefix of a longer one.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& ch : bytes)
        ch = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}
