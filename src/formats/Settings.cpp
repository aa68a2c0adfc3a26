/*
 * Decodes the launcher's embedded settings record and encodes one from six texts. LoadSettings
 * calls Settings::Read, which loads the resource, unscrambles it and has ParseSettingsRecord cut
 * it into texts, then adds the timestamp that the state file holds. BuildSettingsRecord writes the
 * layout that ReadSettingsText reads, so the two must change together.
 */
#include "formats/Settings.h"

#include "formats/SettingsScramble.h"
#include "formats/StateFile.h"
#include "platform/Exception.h"
#include "platform/Resources.h"

#include <stdexcept>

bool SettingsFlag(const QString& text) {
    return text != QStringLiteral("0");
}

std::optional<QString> ReadSettingsText(SettingsCursor& cursor) {
    if (cursor.end - cursor.pos < 2)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(cursor.pos);
    const std::ptrdiff_t units = p[0] | (p[1] << 8);
    // Compares with the whole units left, so the loop below stays inside the record: with 7 bytes
    // after the length, 3 units fit and a length of 4 is refused.
    if ((cursor.end - cursor.pos - 2) / 2 < units)
        return std::nullopt;
    QString text(units, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    // Units are put together from bytes, low byte first, so neither alignment nor the host's byte
    // order matters.
    for (std::ptrdiff_t i = 0; i < units; ++i)
        out[i] = static_cast<char16_t>(p[2 + 2 * i] | (p[3 + 2 * i] << 8));
    cursor.pos += 2 + 2 * units;
    return text;
}

std::optional<SettingsTexts> ParseSettingsRecord(QByteArrayView plain) {
    SettingsCursor cursor{plain.data(), plain.data() + plain.size()};
    SettingsTexts texts;
    for (QString& text : texts) {
        auto read = ReadSettingsText(cursor);
        if (!read)
            return std::nullopt;
        text = std::move(*read);
    }
    return texts;
}

QByteArray BuildSettingsRecord(const SettingsTexts& texts) {
    QByteArray out;
    for (const QString& text : texts) {
        if (text.size() > 0xFFFF)
            throw std::invalid_argument("a settings text holds at most 65535 UTF-16 units");
        // The limit above makes this cast exact; 65536 would otherwise become a length of 0.
        const auto units = static_cast<std::uint16_t>(text.size());
        out.append(static_cast<char>(units & 0xFF));
        out.append(static_cast<char>(units >> 8));
        for (QChar c : text) {
            out.append(static_cast<char>(c.unicode() & 0xFF));
            out.append(static_cast<char>(c.unicode() >> 8));
        }
    }
    return out;
}

Settings::Settings(std::uint16_t resourceId, std::uint32_t timestampLow, std::uint32_t timestampHigh) {
    std::optional<Settings> read = Read(resourceId, timestampLow, timestampHigh);
    if (!read)
        throw platform::Exception(QStringLiteral("No resource!"));
    *this = std::move(*read);
}

std::optional<Settings> Settings::Read(std::uint16_t resourceId, std::uint32_t timestampLow,
                                       std::uint32_t timestampHigh) {
    auto resource =
        platform::LoadResource(platform::ResourceType::RcData, platform::ResourceId::Number(resourceId));
    std::optional<SettingsTexts> texts;
    if (resource) {
        // Unscrambles the loaded bytes in place; this must come before parsing, as the lengths are
        // scrambled too.
        ScrambleSettings(*resource);
        texts = ParseSettingsRecord(*resource);
    }
    // A record shorter than its lengths claim is as good as none.
    if (!texts)
        return std::nullopt;
    Settings settings;
    // High half first: 0x3FF00000 and 0 give 0x3FF0000000000000, the bit pattern of 1.0.
    settings.storedTimestamp = static_cast<std::uint64_t>(timestampHigh) << 32 | timestampLow;
    // These indexes follow kSettingsFieldNames; a new order there or in the record must be matched
    // here.
    settings.reservedText = (*texts)[0];
    settings.address = (*texts)[1];
    settings.shortcutName = (*texts)[2];
    settings.noShortcut = SettingsFlag((*texts)[3]);
    settings.reservedFlag = SettingsFlag((*texts)[4]);
    settings.clientPath = (*texts)[5];
    return settings;
}

SettingsLoadResult LoadSettings() {
    try {
        std::optional<Settings> read = Settings::Read(kSettingsResourceId, 0, 0);
        if (!read)
            return {SettingsLoadStatus::NoRecord, QStringLiteral("No settings. Please use Kitmaker.exe"), {}};
        SettingsLoadResult loaded;
        loaded.settings = std::move(*read);
        // Comes second because data.dat is found through the client path in the record; it
        // replaces the zeros passed to Read.
        loaded.settings.storedTimestamp = ReadStateFile(loaded.settings.clientPath);
        return loaded;
    } catch (const platform::Exception& e) {
        return {SettingsLoadStatus::Failed, e.Message(), {}};
    } catch (const std::exception& e) {
        return {SettingsLoadStatus::Failed, QString::fromLocal8Bit(e.what()), {}};
    } catch (...) {
        return {SettingsLoadStatus::Failed, QString(), {}};
    }
}
