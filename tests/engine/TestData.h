#pragma once

#include <array>
#include <cstdint>
#include <string>

// bzip2 through libbz2's one-shot calls, independent of the code under test.
std::string Bzip2(const std::string& data, int blockSize100k = 9);
std::string Bunzip2(const std::string& data);
std::array<std::uint8_t, 16> Md5(const std::string& data);
std::string Md5Hex(const std::string& data);
// Bytes that bzip2 cannot shrink, reproducible from the seed.
std::string NoiseBytes(std::size_t size, std::uint32_t seed);
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
