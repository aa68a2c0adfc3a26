#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// RCDATA number of the scrambled settings record that vendaria-kit writes into the launcher.
constexpr std::uint16_t kSettingsResourceId = 64832;

// The process-wide configuration: the embedded record plus the stored timestamp of data.dat.
struct Settings {
    QString reservedText;
    QString address;
    QString shortcutName;
    QString clientPath;
    bool noShortcut = false;
    bool reservedFlag = false;
    std::uint64_t storedTimestamp = 0; // bit pattern of a double

    Settings() = default;
    // Reads the record from the resource. A missing or unreadable record throws
    // platform::Exception("No resource!").
    Settings(std::uint16_t resourceId, std::uint32_t timestampLow, std::uint32_t timestampHigh);
    // The same without the exception: nullopt for a missing or unreadable record.
    static std::optional<Settings> Read(std::uint16_t resourceId, std::uint32_t timestampLow,
                                        std::uint32_t timestampHigh);
};

// Exactly "0" is false; everything else, the empty text too, is true.
bool SettingsFlag(const QString& text);

// A position in an unscrambled record and the end of the record.
struct SettingsCursor {
    const char* pos = nullptr;
    const char* end = nullptr;
};

// The text at the cursor (16-bit length, then UTF-16LE units); moves past it. nullopt, with the cursor left
// where it was, when the length or the text runs past the end.
std::optional<QString> ReadSettingsText(SettingsCursor& cursor);

// The six texts in the order of the record.
using SettingsTexts = std::array<QString, 6>;
inline constexpr std::array<const char*, 6> kSettingsFieldNames = {
    "reservedText", "address", "shortcutName", "noShortcut", "reservedFlag", "clientPath"};

// Parses an unscrambled record; bytes after the sixth text are ignored. nullopt when a text runs past the
// end.
std::optional<SettingsTexts> ParseSettingsRecord(QByteArrayView plain);
// The unscrambled record of six texts. Throws std::invalid_argument for a text over 65535 UTF-16 units.
QByteArray BuildSettingsRecord(const SettingsTexts& texts);

enum class SettingsLoadStatus {
    Ok,
    NoRecord, // no settings record, or one shorter than its lengths claim
    Failed,   // anything else, data.dat that cannot be read among it
};

// What LoadSettings found. On a NoRecord the launcher shows `message` in a box captioned
// kSettingsErrorCaption with the Error icon; on any failure it ends. A Failed carries the exception's
// text, which nobody is shown.
struct [[nodiscard]] SettingsLoadResult {
    SettingsLoadStatus status = SettingsLoadStatus::Ok;
    QString message;
    // The record and data.dat's value, when Ok.
    Settings settings;
    explicit operator bool() const { return status == SettingsLoadStatus::Ok; }
};

inline const QString kSettingsErrorCaption = QStringLiteral("Error");

// Reads the embedded settings and data.dat.
SettingsLoadResult LoadSettings();
