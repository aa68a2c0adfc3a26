#include "window/Fields.h"

#include <utility>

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
    statusTextFromTag = false;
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

Fields& Fields::SetStatusTag(int tag, const QString& name) {
    statusTag = tag;
    statusName = name;
    statusTagSet = true;
    return *this;
}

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

void Fields::MoveTo(Fields& later) {
    if (std::exchange(filePositionSet, false))
        later.SetFilePosition(filePosition);
    if (std::exchange(fileMaxSet, false))
        later.SetFileMax(fileMax);
    if (std::exchange(totalPositionSet, false))
        later.SetTotalPosition(totalPosition);
    if (std::exchange(totalMaxSet, false))
        later.SetTotalMax(totalMax);
    if (std::exchange(statusTextSet, false)) {
        later.SetStatusText(statusText);
        later.statusTextFromTag = statusTextFromTag;
    }
    if (std::exchange(downloadTextSet, false))
        later.SetDownloadText(downloadText);
    if (std::exchange(speedTextSet, false))
        later.SetSpeedText(speedText);
    if (std::exchange(statusTagSet, false))
        later.SetStatusTag(statusTag, statusName);
    if (std::exchange(downloadVisibleSet, false))
        later.SetDownloadVisible(downloadVisible);
    if (std::exchange(speedVisibleSet, false))
        later.SetSpeedVisible(speedVisible);
}
