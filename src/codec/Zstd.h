#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The zstd pieces of packs and patches (docs/update-protocol.md). Frames carry their content size and no
// checksum: the index and the manifest carry a SHA-256 of everything.

// One zstd frame of `data` at `level`, as a pack holds each chunk. Throws std::runtime_error when libzstd
// fails (out of memory).
std::vector<std::uint8_t> ZstdCompressFrame(std::span<const std::uint8_t> data, int level);

// Decodes one frame that must fill `out` exactly: the frame's bytes are all of `frame`, its content size
// (when given) is out.size(), and it decodes to that many bytes. An empty text when it does, else what is
// wrong.
std::string ZstdDecodeFrame(std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

// The window log a patch between files of these sizes uses: enough to reach the whole base from anywhere
// in the new file, as `zstd --patch-from` chooses it (at least 10, at most 31).
int ZstdPatchWindowLog(std::uint64_t baseSize, std::uint64_t targetSize);

// Whether a patch between files of these sizes can reach the whole base: below 2 GiB each. Past that the
// largest window falls short of the base's start and a patch is little smaller than the file.
bool ZstdPatchReaches(std::uint64_t baseSize, std::uint64_t targetSize);

// A patch: one frame of `target` made with `base` as its prefix, long-distance matching on, the window
// of ZstdPatchWindowLog. `zstd -d --patch-from=BASE --long=WINDOWLOG` applies it. Throws
// std::runtime_error when libzstd fails.
std::vector<std::uint8_t> ZstdMakePatch(std::span<const std::uint8_t> base,
                                        std::span<const std::uint8_t> target, int level);

// Applies a patch made by ZstdMakePatch or `zstd --patch-from` to `base`, writing exactly `out`: an empty
// text when the patch is one frame that decodes to out.size() bytes (any window up to 2^31), else what
// is wrong. `out` may be a mapped file: nothing but it holds the output.
std::string ZstdApplyPatch(std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
                           std::span<std::uint8_t> out);
