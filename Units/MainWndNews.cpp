#include "Units/MainWnd.h"

// Step 8 of the foreground window's creation: the news panel (newsBrowser), hidden, at Panel1's place.
// Until the panel lands the window has none and browserReady stays false.
void TMainForm::CreateNewsPanel() {
    browserReady = false;
}
