#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

// The settings record is stored XORed with this table, restarting every 512 bytes. The launcher and
// vendaria-kit share it; docs/settings-record.md tells how it is made.
constexpr std::size_t kSettingsScrambleSize = 512;
extern const std::array<std::uint8_t, kSettingsScrambleSize> kSettingsScrambleTable;

// Scrambles or unscrambles in place (the same operation both ways).
void ScrambleSettings(QByteArray& bytes);
