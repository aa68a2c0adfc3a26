/*
 * Compresses and decodes single zstd frames, either alone or as patches that use a base buffer as
 * prefix. Each call creates and sets up its own context, then goes through the shared Compress or
 * Decode, so no state lasts between calls. Failures in setup and compression throw, while a frame
 * that does not decode as required comes back as a text, empty on success.
 */
#include "codec/Zstd.h"

// For ZSTD_d_stableOutBuffer: the output goes straight into the caller's buffer, no window copy.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <stdexcept>

namespace {

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using CCtx = std::unique_ptr<ZSTD_CCtx, CCtxFree>;
using DCtx = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

// libzstd returns sizes and error codes in the same size_t, so a result has to pass here before it
// is used as a size.
void Check(std::size_t code, const char* what) {
    if (ZSTD_isError(code)) {
        throw std::runtime_error(std::string("zstd: ") + what + ": " + ZSTD_getErrorName(code));
    }
}

CCtx NewCCtx(int level) {
    CCtx cctx(ZSTD_createCCtx());
    if (!cctx) {
        throw std::runtime_error("zstd: out of memory");
    }
    Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level), "level");
    // Lets Decode compare the declared size with the output before it decodes anything.
    Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1), "content size");
    Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0), "checksum");
    return cctx;
}

std::vector<std::uint8_t> Compress(ZSTD_CCtx* cctx, std::span<const std::uint8_t> data) {
    // The bound covers the worst case, so a single call can finish the frame; the resize below
    // then trims the excess.
    std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
    const std::size_t size = ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size());
    Check(size, "compress");
    out.resize(size);
    return out;
}

// Decodes the frame that makes up all of `frame` into exactly `out`, the decoder set up by the caller.
std::string Decode(ZSTD_DCtx* dctx, std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
    const std::size_t frameSize = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
    if (ZSTD_isError(frameSize)) {
        return std::string("not a whole zstd frame: ") + ZSTD_getErrorName(frameSize);
    }
    if (frameSize != frame.size()) {
        return "bytes after the zstd frame";
    }
    // A frame that declares no size passes here; the count after the loop then decides.
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != out.size()) {
        return "the frame declares " + std::to_string(declared) + " bytes, not " + std::to_string(out.size());
    }
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    // Stable output mode requires the same buffer on each call, with its position left as libzstd
    // set it, so this is set up once outside the loop.
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    for (;;) {
        const std::size_t before = in.pos + output.pos;
        // Zero means the frame is complete and flushed; another value that is no error only hints
        // at how much input comes next.
        const std::size_t left = ZSTD_decompressStream(dctx, &output, &in);
        if (ZSTD_isError(left)) {
            if (ZSTD_getErrorCode(left) == ZSTD_error_dstSize_tooSmall) {
                return "the frame decodes to more than " + std::to_string(out.size()) + " bytes";
            }
            return std::string("zstd: ") + ZSTD_getErrorName(left);
        }
        if (left == 0) {
            break;
        }
        // A call that neither reads nor writes would repeat forever. A full output then means too
        // much data, otherwise input is missing.
        if (in.pos + output.pos == before) {
            if (output.pos == output.size) {
                return "the frame decodes to more than " + std::to_string(out.size()) + " bytes";
            }
            return "the frame is cut short";
        }
    }
    if (output.pos != out.size()) {
        return "the frame decodes to " + std::to_string(output.pos) + " bytes, not " +
               std::to_string(out.size());
    }
    return {};
}

DCtx NewDCtx() {
    DCtx dctx(ZSTD_createDCtx());
    if (!dctx) {
        throw std::runtime_error("zstd: out of memory");
    }
    Check(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_stableOutBuffer, 1), "stable output");
    return dctx;
}

} // namespace

std::vector<std::uint8_t> ZstdCompressFrame(std::span<const std::uint8_t> data, int level) {
    const CCtx cctx = NewCCtx(level);
    return Compress(cctx.get(), data);
}

std::string ZstdDecodeFrame(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
    const DCtx dctx = NewDCtx();
    return Decode(dctx.get(), frame, out);
}

// Takes the bit width of the larger size: 100 MiB gives 27, a window of 128 MiB, while two files
// under 512 bytes are raised to the minimum of 10.
int ZstdPatchWindowLog(std::uint64_t baseSize, std::uint64_t targetSize) {
    const int bits = std::bit_width(std::max(baseSize, targetSize));
    return std::clamp(bits, ZSTD_WINDOWLOG_MIN, 31);
}

bool ZstdPatchReaches(std::uint64_t baseSize, std::uint64_t targetSize) {
    return std::bit_width(std::max(baseSize, targetSize)) <= 31;
}

std::vector<std::uint8_t> ZstdMakePatch(std::span<const std::uint8_t> base,
                                        std::span<const std::uint8_t> target, int level) {
    const CCtx cctx = NewCCtx(level);
    const int windowLog = ZstdPatchWindowLog(base.size(), target.size());
    Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, windowLog), "window");
    Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1), "long distance");
    // The prefix is only referenced and serves just the next frame, so base must stay alive and
    // unchanged until Compress returns.
    Check(ZSTD_CCtx_refPrefix(cctx.get(), base.data(), base.size()), "prefix");
    return Compress(cctx.get(), target);
}

std::string ZstdApplyPatch(std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
                           std::span<std::uint8_t> out) {
    const DCtx dctx = NewDCtx();
    // By default the streaming decoder refuses windows above 2^27, which patches between large
    // files exceed.
    Check(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 31), "window");
    // This must be the same base the patch was made from, since the frame stores matches as
    // distances back into it.
    Check(ZSTD_DCtx_refPrefix(dctx.get(), base.data(), base.size()), "prefix");
    return Decode(dctx.get(), patch, out);
}
