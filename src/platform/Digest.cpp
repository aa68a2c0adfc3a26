/*
 * Computes MD5 and SHA-256 through OpenSSL, step by step, in one call or over a whole file. A
 * Digest goes from Start through its Updates to Final, and started_ carries the outcome along: one
 * failed step makes the later ones fail until Start is called again. DigestOfFile feeds a file
 * through that sequence block by block.
 */
#include "platform/Digest.h"

#include "platform/Exception.h"
#include "platform/Files.h"

#include <openssl/evp.h>

#include <vector>

namespace platform {

namespace {

const EVP_MD* Algorithm(Digest::Kind kind) {
    return kind == Digest::Kind::Md5 ? EVP_md5() : EVP_sha256();
}

} // namespace

void Digest::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Digest::Digest(Kind kind) : kind_(kind), context_(EVP_MD_CTX_new()) {
    (void)Start(kind);
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

bool Digest::Start(Kind kind) {
    kind_ = kind;
    started_ = context_ && EVP_DigestInit_ex(context_.get(), Algorithm(kind), nullptr) == 1;
    return started_;
}

// context_ is tested beside started_ because a move empties the pointer but only copies the flag.
bool Digest::Update(const void* data, std::size_t size) {
    started_ = started_ && context_ && EVP_DigestUpdate(context_.get(), data, size) == 1;
    return started_;
}

bool Digest::Final(std::uint8_t* out) {
    unsigned int length = 0;
    const bool ok =
        started_ && context_ && EVP_DigestFinal_ex(context_.get(), out, &length) == 1 && length == Size();
    // Cleared on success too: OpenSSL takes no more data in a finalised context until it is
    // initialised again.
    started_ = false;
    return ok;
}

QByteArray Digest::SoFar() const {
    // Finalising ends a context, so a copy is finalised and the running one stays usable.
    std::unique_ptr<EVP_MD_CTX, Free> copy(EVP_MD_CTX_new());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!started_ || !context_ || !copy || EVP_MD_CTX_copy_ex(copy.get(), context_.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), md, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(md), static_cast<qsizetype>(length));
}

Sha256Bytes Sha256Of(const void* data, std::size_t size) {
    Sha256Bytes digest{};
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != digest.size())
        throw Exception(QStringLiteral("SHA-256 is not available"));
    return digest;
}

bool DigestOfFile(const QString& path, Digest::Kind kind, std::uint8_t* out, int* openError,
                  bool followLink) {
    // Large enough that the system's read-ahead, not the calls, sets the pace.
    constexpr std::int64_t kBlockSize = 65536;
    if (openError != nullptr)
        *openError = 0;
    const FileHandle file = followLink ? OpenFileForRead(path) : OpenFileForReadNoFollow(path);
    if (file == kInvalidFile) {
        // Read right after the failed open, before another call can change errno.
        if (openError != nullptr)
            *openError = LastError();
        return false;
    }
    Digest digest(kind);
    bool ok = true;
    std::vector<unsigned char> buffer(kBlockSize);
    while (ok) {
        const std::int64_t n = ReadFile(file, buffer.data(), kBlockSize);
        if (n <= 0)
            break; // a failed read counts as the end of the file
        ok = digest.Update(buffer.data(), static_cast<std::size_t>(n));
    }
    CloseFile(file);
    // An empty file never enters the Update step and gets the digest of zero bytes.
    return ok && digest.Final(out);
}

} // namespace platform
