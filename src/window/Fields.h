#pragma once

#include <QString>

#include <cstdint>

// Window changes of one event of a run, applied together on the UI thread in the fixed order. Each setter
// raises its pending mark and returns the record, so calls chain.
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
    bool statusTagSet = false;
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

    Fields& SetStatusTag(int tag);
    Fields& SetDownloadVisible(bool visible);
    Fields& SetSpeedVisible(bool visible);
};
