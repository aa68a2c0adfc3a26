/*
 * Switches the window between languages while it is running. A language button's tag is the base
 * index of its block; the click handler saves the name shown in the status label, changes the base
 * and lets ApplyLanguage reload the texts, label fonts and button pictures.
 */
#include "window/MainWndLanguage.h"

#include "window/MainWnd.h"
#include "window/MainWndFonts.h"
#include "window/MainWndViews.h"

QString StatusVariablePart(const QString& text, const QString& caption) {
    // With the text "Loading " and the caption "Loading a.pak" this returns "a.pak".
    if (caption.startsWith(text))
        return caption.mid(text.size());
    const qsizetype slot = text.indexOf(QLatin1String("%s"));
    if (slot >= 0) {
        const QString before = text.left(slot);
        const QString after = text.mid(slot + 2);
        // The length test stops the two halves from sharing characters: for "ab%sba" the caption
        // "aba" starts and ends correctly, but 3 is less than 4.
        if (caption.size() >= before.size() + after.size() && caption.startsWith(before) &&
            caption.endsWith(after))
            return caption.mid(before.size(), caption.size() - before.size() - after.size());
    }
    return {};
}

namespace {

void SetFace(QLabel* label, const QString& face) {
    QFont font = label->font();
    font.setFamily(face);
    label->setFont(font);
}

// One pack image into the state pictures of a button, copied in place: the frame lists are left to the
// button's next cut.
void ApplyButtonPictures(TImgBtn* button, TPngPack& pack, int first) {
    QImage image;
    pack.GetImage(first, image);
    button->DisPict() = TPicture::Png(image);
    // The picture on show is replaced as well, since setting only the state's picture leaves the
    // old language visible.
    if (!button->Enabled())
        button->SetPicture(button->DisPict());
    pack.GetImage(first + 1, image);
    button->UpPict() = TPicture::Png(image);
    button->DownPict() = TPicture::Png(image);
    if (button->Enabled())
        button->SetPicture(button->UpPict());
    pack.GetImage(first + 2, image);
    button->OverPict() = TPicture::Png(image);
}

} // namespace

void TMainForm::ApplyLanguage(const QString& variablePart) {
    statusTexts->Load(languageBase);
    const QString face = FontFaceName(statusTexts->At(0));
    // A positive tag selects a complete text, a negative one the text at -n with the name behind
    // it; 0 leaves all three labels alone.
    const int n = ControlTag(lblStatus);
    if (n != 0) {
        lblStatus->setText(n > 0 ? statusTexts->At(n) : statusTexts->At(-n) + variablePart);
        SetFace(lblStatus, face);
        SetFace(downloadStatus, face);
        SetFace(speedStatus, face);
    }
    // Each button takes three images in a row: for base 100, Full check uses 150 to 152 and Start
    // 153 to 155.
    ApplyButtonPictures(FullCheckBtn, *imagePack, languageBase + 50);
    ApplyButtonPictures(StartBtn, *imagePack, languageBase + 53);
}

void TMainForm::LanguageButtonClick(QObject* sender) {
    const int base = ControlTag(sender);
    if (base == languageBase)
        return;
    QString variablePart;
    const int n = ControlTag(lblStatus);
    // The name must be taken out before ApplyLanguage, which loads the new language over the text
    // it is compared with.
    if (n < 0)
        variablePart = StatusVariablePart(statusTexts->At(-n), lblStatus->text());
    languageBase = base;
    ApplyLanguage(variablePart);
}

void TMainForm::engBtnClick(QObject* sender) {
    LanguageButtonClick(sender);
}
void TMainForm::secondlangBtnClick(QObject* sender) {
    LanguageButtonClick(sender);
}
