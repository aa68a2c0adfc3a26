/*
 * Sets the status text together with a tag naming the table entry it came from.
 */
#include "engine/RunView.h"

void RunView::ShowStatus(int n) {
    fields.SetStatusText(StatusText(n)).SetStatusTag(n);
    fields.statusTextFromTag = true;
}

void RunView::ShowStatus(int n, const QString& name) {
    // The tag is negated when a name is appended: text 7 with a name is tagged -7.
    fields.SetStatusText(StatusText(n) + name).SetStatusTag(-n, name);
    fields.statusTextFromTag = true;
}
