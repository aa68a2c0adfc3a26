#pragma once

#include <cstddef>
#include <string>

struct ZstdPatchResult {
    bool ok = false;
    std::string message; // why not
};

// Applies a patch made by `zstd --patch-from=BASE` (one zstd frame compressed with the base as its prefix)
// in one pass: the output goes straight into `out`, which must be exactly the size the new file has. With
// the base and the output mapped from files, a patch of a large file needs almost no memory of its own:
// the decoder reads its matches from the two mappings instead of a window buffer.
ZstdPatchResult ApplyZstdPatch(const char* base, std::size_t baseSize, const char* patch,
                               std::size_t patchSize, char* out, std::size_t outSize);
