#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct evp_md_ctx_st;

namespace platform {

using Md5Bytes = std::array<std::uint8_t, 16>;
using Sha256Bytes = std::array<std::uint8_t, 32>;

// An incremental MD5 or SHA-256 over OpenSSL's EVP. Its steps are not expected to fail (OpenSSL without
// the algorithm, no memory): each says whether it worked, and the caller decides how to report it.
class Digest {
public:
    enum class Kind { Md5, Sha256 };

    // Started as kind; should that fail, every step fails.
    explicit Digest(Kind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    Kind GetKind() const { return kind_; }
    // 16 or 32 bytes.
    std::size_t Size() const { return kind_ == Kind::Md5 ? 16 : 32; }

    // Starts over, as kind.
    [[nodiscard]] bool Start(Kind kind);
    [[nodiscard]] bool Update(const void* data, std::size_t size);
    // Writes Size() bytes to out; Start comes before further use.
    [[nodiscard]] bool Final(std::uint8_t* out);
    // Final into an array of the kind's size.
    template <std::size_t N> [[nodiscard]] bool Final(std::array<std::uint8_t, N>& out) {
        return N == Size() && Final(out.data());
    }
    // The digest of what came so far, the digest going on; empty when it cannot be had.
    QByteArray SoFar() const;

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };

    Kind kind_;
    std::unique_ptr<evp_md_ctx_st, Free> context_;
    bool started_ = false;
};

// The SHA-256 of bytes. Throws platform::Exception should OpenSSL fail, which it is not expected to.
Sha256Bytes Sha256Of(const void* data, std::size_t size);
inline Sha256Bytes Sha256Of(std::span<const std::uint8_t> bytes) {
    return Sha256Of(bytes.data(), bytes.size());
}

// The digest of a whole file, read from its start; out gets Size() bytes. False when it cannot be opened
// (openError, when given, receives the system error code; 0 otherwise) or a digest step fails. A read
// error ends the data early, so the digest will not match. A link at the path is followed unless
// followLink is false, and then the file does not open.
bool DigestOfFile(const QString& path, Digest::Kind kind, std::uint8_t* out, int* openError = nullptr,
                  bool followLink = true);

} // namespace platform
