#include "engine/HashFile.h"

#include "platform/Files.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace {

constexpr std::int64_t kBlockSize = 65536;

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

template <std::size_t N>
bool Digest(const QString& path, const EVP_MD* md, std::array<std::uint8_t, N>& result, int* openError,
            bool follow = true) {
    if (openError != nullptr)
        *openError = 0;
    const platform::FileHandle file =
        follow ? platform::OpenFileForRead(path) : platform::OpenFileForReadNoFollow(path);
    if (file == platform::kInvalidFile) {
        if (openError != nullptr)
            *openError = platform::LastError();
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        platform::CloseFile(file);
        return false;
    }
    std::vector<unsigned char> buffer(kBlockSize);
    for (;;) {
        const std::int64_t n = platform::ReadFile(file, buffer.data(), kBlockSize);
        if (n <= 0)
            break; // a failed read counts as the end of the file
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n)) != 1) {
            platform::CloseFile(file);
            return false;
        }
    }
    platform::CloseFile(file);
    unsigned int length = 0;
    return EVP_DigestFinal_ex(ctx.get(), result.data(), &length) == 1 && length == result.size();
}

} // namespace

bool HashFile(const QString& path, std::array<std::uint8_t, 16>& result, int* openError) {
    return Digest(path, EVP_md5(), result, openError);
}

bool HashFile(const QString& path, std::array<std::uint8_t, 32>& result, int* openError) {
    return Digest(path, EVP_sha256(), result, openError);
}

bool FileMatchesEntry(const QString& path, const File& entry, int* openError) {
    // A game file is what lies at its path: a link there is not followed.
    if (entry.hasSha256) {
        std::array<std::uint8_t, 32> digest{};
        return Digest(path, EVP_sha256(), digest, openError, false) && digest == entry.sha256;
    }
    std::array<std::uint8_t, 16> digest{};
    return Digest(path, EVP_md5(), digest, openError, false) && digest == entry.hash;
}
