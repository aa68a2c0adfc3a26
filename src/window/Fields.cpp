/*
 * Collects window changes as values paired with marks. The mark is what tells a deliberate zero,
 * false or empty text from a field nobody touched. Calling a setter again replaces the value, and
 * no setter lowers a mark.
 */
#include "window/Fields.h"

Fields& Fields::SetFilePosition(std::int64_t value) {
    filePosition = value;
    filePositionSet = true;
    return *this;
}

Fields& Fields::SetFileMax(std::int64_t value) {
    fileMax = value;
    fileMaxSet = true;
    return *this;
}

Fields& Fields::SetTotalPosition(std::int64_t value) {
    totalPosition = value;
    totalPositionSet = true;
    return *this;
}

Fields& Fields::SetTotalMax(std::int64_t value) {
    totalMax = value;
    totalMaxSet = true;
    return *this;
}

Fields& Fields::SetStatusText(const QString& text) {
    statusText = text;
    statusTextSet = true;
    return *this;
}

Fields& Fields::SetDownloadText(const QString& text) {
    downloadText = text;
    downloadTextSet = true;
    return *this;
}

Fields& Fields::SetSpeedText(const QString& text) {
    speedText = text;
    speedTextSet = true;
    return *this;
}

// Marks the tag alone; the caption has its own mark and needs its own SetStatusText call.
Fields& Fields::SetStatusTag(int tag) {
    statusTag = tag;
    statusTagSet = true;
    return *this;
}

// False with the mark raised is a change to hidden; without the mark it is just the default.
Fields& Fields::SetDownloadVisible(bool visible) {
    downloadVisible = visible;
    downloadVisibleSet = true;
    return *this;
}

Fields& Fields::SetSpeedVisible(bool visible) {
    speedVisible = visible;
    speedVisibleSet = true;
    return *this;
}
