/*
 * Applies a patch frame to a base held in memory with a single decompression call that writes
 * straight into the caller's buffer. Sizes are checked before and after decoding, and a failure is
 * returned as a message with ok false.
 */
#include "codec/ZstdPatch.h"

#include <zstd.h>

#include <memory>

namespace {

struct DctxFree {
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

ZstdPatchResult Fail(std::string message) {
    return ZstdPatchResult{false, std::move(message)};
}

} // namespace

ZstdPatchResult ApplyZstdPatch(const char* base, std::size_t baseSize, const char* patch,
                               std::size_t patchSize, char* out, std::size_t outSize) {
    // An error code is a huge size_t that cannot equal patchSize, so this one test covers broken
    // frames, truncated ones and trailing bytes.
    if (ZSTD_findFrameCompressedSize(patch, patchSize) != patchSize)
        return Fail("the patch is not one zstd frame");
    const unsigned long long declared = ZSTD_getFrameContentSize(patch, patchSize);
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != outSize)
        return Fail("the patch makes " + std::to_string(declared) + " bytes, not " + std::to_string(outSize));
    std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
    if (!dctx)
        return Fail("no decompression context");
    // Patches of large files reach back further than the decoder allows by default.
    std::size_t result = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax,
                                                ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound);
    // The prefix is referenced, not copied, and applies to the next frame only, so it is set right
    // before decoding.
    if (!ZSTD_isError(result))
        result = ZSTD_DCtx_refPrefix(dctx.get(), base, baseSize);
    if (ZSTD_isError(result))
        return Fail(ZSTD_getErrorName(result));
    const std::size_t n = ZSTD_decompressDCtx(dctx.get(), out, outSize, patch, patchSize);
    if (ZSTD_isError(n))
        return Fail(ZSTD_getErrorName(n));
    // Catches a frame that declares no size and decodes to fewer bytes than outSize.
    if (n != outSize)
        return Fail("the patch makes " + std::to_string(n) + " bytes, not " + std::to_string(outSize));
    return ZstdPatchResult{true, {}};
}
