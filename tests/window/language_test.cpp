// The language switch: status texts, label fonts, the pack pictures of Start and Full check, and the file
// name carried over.
#include "tests/window/WindowFixture.h"

#include "window/MainWndLanguage.h"
#include "window/MainWndViews.h"

namespace {

// Switches the window between its two languages and compares the labels and buttons with fixed
// texts and with pictures read straight from the pack. A picture's number is the language base, 0
// for English or 100 for the second language, plus an offset: Start's disabled picture is 53 or
// 153. The tag on lblStatus selects its status text, so the tests set the tag first and then call
// the click handlers directly. PackImage loads the pack anew on each call, so the expected
// pictures don't depend on what the window holds.
QImage PackImage(std::int32_t id) {
    TPngPack pack;
    EXPECT_EQ(pack.Load(platform::ResourceId::Number(1)), skin::PackError::None);
    QImage image;
    pack.GetImage(id, image);
    return image;
}

// Both pictures hold the same pixels, whatever their formats.
bool SamePixels(const QImage& a, const QImage& b) {
    return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

TEST(StatusVariablePart, FindsTheNameBehindTheText) {
    struct Case {
        const char* text;
        const char* caption;
        const char* name;
    } cases[] = {
        {"Downloading ", "Downloading data\\x.dat", "data\\x.dat"},
        {"تحميل %s", "تحميل %sdata\\x.dat", "data\\x.dat"}, // the driver appends to the text
        {"تحميل %s", "تحميل data\\x.dat", "data\\x.dat"},   // or a caption with the slot filled
        {"Checking %s now", "Checking a.dat now", "a.dat"},
        {"Downloading ", "Something else", ""},
        {"Downloading ", "Downloading ", ""},
    };
    // In the fourth row the parts around the slot, "Checking " and " now", are cut from the
    // caption and leave "a.dat". A caption that doesn't fit the text, or has nothing after it,
    // gives an empty name.
    for (const Case& c : cases)
        EXPECT_EQ(StatusVariablePart(QString::fromUtf8(c.text), QString::fromUtf8(c.caption)),
                  QString::fromUtf8(c.name))
            << c.caption;
}

using Language = WindowTest;

TEST_F(Language, StartsInEnglishWithStatusTextOneAndTheEnglishPictures) {
    EXPECT_EQ(Fg().languageBase, 0);
    EXPECT_EQ(Fg().lblStatus->text(), QStringLiteral("Checking files, please wait..."));
    EXPECT_EQ(Fg().lblStatus->font().family(), QStringLiteral("Trajan Pro"));
    // Both buttons are disabled: they show their disabled pictures.
    EXPECT_TRUE(SamePixels(Fg().FullCheckBtn->Picture().Image(), PackImage(50)));
    EXPECT_TRUE(SamePixels(Fg().StartBtn->Picture().Image(), PackImage(53)));
    EXPECT_FALSE(Fg().StartBtn->Enabled());
    EXPECT_EQ(runs, std::vector<bool>{false}) << "the creation starts one run, no full check";
}

TEST_F(Language, SwitchGivesTextsFontsAndPicturesByEnabledState) {
    SetControlTag(Fg().lblStatus, 7);
    // The fonts are changed first so that finding Trajan Pro after the switch proves the switch
    // set it, rather than that it was there from the start.
    for (QLabel* label : {Fg().lblStatus, Fg().downloadStatus, Fg().speedStatus}) {
        QFont font = label->font();
        font.setFamily(QStringLiteral("Serif"));
        label->setFont(font);
    }
    // The two buttons are left in different states so that one switch covers both choices of the
    // picture shown.
    Fg().StartBtn->SetEnabled(true); // Start enabled, Full check disabled
    // Called directly because the layout hides and disables this button; its tag of 100 there
    // equals the base expected next.
    Fg().secondlangBtnClick(Fg().secondlangBtn);
    EXPECT_EQ(Fg().languageBase, 100);
    EXPECT_EQ(Fg().lblStatus->text(), QString::fromUtf8("جميع الملفات محدثة"));
    for (QLabel* label : {Fg().lblStatus, Fg().downloadStatus, Fg().speedStatus})
        EXPECT_EQ(label->font().family(), QStringLiteral("Trajan Pro")) << label->objectName().toStdString();
    EXPECT_EQ(Fg().lblStatus->font().pixelSize(), 11);
    // Full check is disabled: its disabled picture shows; Start is enabled: its up picture (the strip).
    EXPECT_TRUE(SamePixels(Fg().FullCheckBtn->Picture().Image(), PackImage(150)));
    EXPECT_TRUE(SamePixels(Fg().StartBtn->Picture().Image(), PackImage(154)));
    // Each button has three consecutive pictures: disabled, then one shared by up and down, then
    // over. For Start these are 153, 154 and 155.
    const std::pair<TImgBtn*, int> buttons[] = {{Fg().FullCheckBtn, 150}, {Fg().StartBtn, 153}};
    for (const auto& [button, first] : buttons) {
        EXPECT_TRUE(SamePixels(button->DisPict().Image(), PackImage(first)));
        EXPECT_TRUE(SamePixels(button->UpPict().Image(), PackImage(first + 1)));
        EXPECT_TRUE(SamePixels(button->DownPict().Image(), PackImage(first + 1)));
        EXPECT_TRUE(SamePixels(button->OverPict().Image(), PackImage(first + 2)));
    }
    Fg().engBtnClick(Fg().engBtn);
    EXPECT_EQ(Fg().languageBase, 0);
    EXPECT_EQ(Fg().lblStatus->text(), QStringLiteral("All files are up to date, You may start the game"));
    EXPECT_TRUE(SamePixels(Fg().StartBtn->UpPict().Image(), PackImage(54)));
}

TEST_F(Language, SameLanguageChangesNothingAndTagZeroKeepsCaptionAndFonts) {
    Fg().lblStatus->setText(QStringLiteral("as it was"));
    // English is already the current language, so the handler must leave even this made-up caption
    // alone; a real switch would replace it with the text for the label's tag.
    Fg().engBtnClick(Fg().engBtn);
    EXPECT_EQ(Fg().lblStatus->text(), QStringLiteral("as it was"));

    // Tag 0 stands for no status text: the switch then has nothing to translate and leaves the
    // label's caption and font as they are.
    SetControlTag(Fg().lblStatus, 0);
    QFont font = Fg().lblStatus->font();
    font.setFamily(QStringLiteral("Serif"));
    Fg().lblStatus->setFont(font);
    Fg().secondlangBtnClick(Fg().secondlangBtn);
    EXPECT_EQ(Fg().languageBase, 100);
    EXPECT_EQ(Fg().lblStatus->text(), QStringLiteral("as it was"));
    EXPECT_EQ(Fg().lblStatus->font().family(), QStringLiteral("Serif"));
    // The pictures follow the language all the same.
    EXPECT_TRUE(SamePixels(Fg().StartBtn->DisPict().Image(), PackImage(153)));
}

TEST_F(Language, CarriesTheShownFileNameAcross) {
    SetControlTag(Fg().lblStatus, -4);
    Fg().lblStatus->setText(QStringLiteral("Downloading data\\x.dat"));
    Fg().secondlangBtnClick(Fg().secondlangBtn);
    // The name found behind the English text is appended to the second language's text, whose %s
    // stays unfilled. Switching back must find the name in that form too, as in the second row of
    // the StatusVariablePart cases.
    EXPECT_EQ(Fg().lblStatus->text(), QString::fromUtf8("تحميل %s") + QStringLiteral("data\\x.dat"));
    // The tag must survive the switch, since the next one uses it to find the text again.
    EXPECT_EQ(ControlTag(Fg().lblStatus), -4);
    Fg().engBtnClick(Fg().engBtn);
    EXPECT_EQ(Fg().lblStatus->text(), QStringLiteral("Downloading data\\x.dat"));
}

} // namespace
