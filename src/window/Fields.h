#pragma once

#include <QString>

#include <cstdint>

// Window changes collected on the driver thread and applied together on the UI thread. Each setter raises
// its pending mark and returns the record, so calls chain.
struct Fields {
    std::int64_t filePosition = 0;
    std::int64_t fileMax = 0;
    std::int64_t totalPosition = 0;
    std::int64_t totalMax = 0;
    QString statusText;
    QString downloadText;
    QString speedText;
    bool filePositionSet = false;
    bool totalPositionSet = false;
    bool fileMaxSet = false;
    bool totalMaxSet = false;
    bool statusTextSet = false;
    bool downloadTextSet = false;
    bool speedTextSet = false;

    // The status line's tag travels with its caption, so the language switch never sees one without the
    // other; the two transfer lines' visibility is a window change like any other.
    int statusTag = 0;
    QString statusName; // what follows the text of a negative tag
    bool statusTagSet = false;
    bool statusTextFromTag = false; // the pending caption is the tag's status text
    bool downloadVisible = false;
    bool downloadVisibleSet = false;
    bool speedVisible = false;
    bool speedVisibleSet = false;

    Fields& SetFilePosition(std::int64_t value);
    Fields& SetFileMax(std::int64_t value);
    Fields& SetTotalPosition(std::int64_t value);
    Fields& SetTotalMax(std::int64_t value);
    Fields& SetStatusText(const QString& text);
    Fields& SetDownloadText(const QString& text);
    Fields& SetSpeedText(const QString& text);

    Fields& SetStatusTag(int tag, const QString& name = QString());
    Fields& SetDownloadVisible(bool visible);
    Fields& SetSpeedVisible(bool visible);

    // Hands every pending change to `later` (newer values replace older ones there) and clears the marks
    // here: what the driver collected joins what waits for the UI thread.
    void MoveTo(Fields& later);
};
