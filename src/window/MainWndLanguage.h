#pragma once

#include <QString>

// The name behind a status text: caption is text followed by a name (or text with its "%s" replaced by
// one). Empty when the caption is neither.
QString StatusVariablePart(const QString& text, const QString& caption);
