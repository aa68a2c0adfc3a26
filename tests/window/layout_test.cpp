// The shipped layout, bad layouts, and the embedded fonts.
#include "tests/window/WindowFixture.h"

#include "platform/Exception.h"
#include "platform/Resources.h"
#include "skin/ImgBtn.h"
#include "window/MainWndFonts.h"
#include "window/MainWndLayout.h"

#include <QFontDatabase>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Takes the window layout from JSON to finished widgets and checks each stage, with the shipped
// resource and with hand-made input. ParseLayout turns the JSON into a Layout and BuildControls
// turns that into child widgets; both refuse bad input with a platform::Exception whose message
// starts with "Invalid layout: ". ShippedLayout sets the resource file once, before its first
// test, because its tests load the layout and fonts from there, while the LayoutParse and
// LayoutBuild tests bring their own data. Font failures end the process, so they are checked in
// child processes.
class ShippedLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform::SetResourceFile(StampedLauncher()); }
};

TEST_F(ShippedLayout, MatchesTheWindowTable) {
    const auto json = platform::LoadResource(platform::ResourceType::RcData,
                                             platform::ResourceId::Name(QStringLiteral("LAYOUT")));
    // Fatal, because the result is dereferenced on the next line.
    ASSERT_TRUE(json);
    const Layout layout = ParseLayout(*json);
    EXPECT_EQ(layout.size, QSize(800, 600));
    EXPECT_EQ(layout.caption, QStringLiteral("Runefall Vendaria"));
    EXPECT_TRUE(layout.centre);
    struct Row {
        const char* name;
        QRect bounds;
        int tag;
        bool enabled, visible;
        const char* onClick;
    } rows[] = {
        {"background", {0, 0, 800, 600}, 0, true, true, ""},
        {"file_progress", {166, 334, 495, 23}, 1, true, true, ""},
        {"CloseBtn", {722, 89, 38, 24}, 0, true, true, "CloseBtnClick"},
        {"total_progress", {166, 359, 495, 23}, 1, true, true, ""},
        {"MinBtn", {679, 89, 38, 24}, 0, true, true, "MinBtnClick"},
        {"WebsiteBtn", {273, 216, 54, 64}, 0, true, true, "WebsiteBtnClick"},
        {"ForumBtn", {550, 216, 60, 64}, 0, true, true, "ForumBtnClick"},
        {"FbBtn", {360, 216, 66, 64}, 0, true, true, "FbBtnClick"},
        {"CpBtn", {457, 216, 61, 64}, 0, true, true, "CpBtnClick"},
        {"downloadStatus", {461, 380, 200, 15}, 1, true, true, ""},
        {"StartBtn", {340, 406, 201, 40}, 0, false, true, "StartBtnClick"},
        {"FullCheckBtn", {682, 323, 47, 74}, 0, false, true, "FullCheckBtnClick"},
        {"lblStatus", {240, 322, 421, 15}, 1, true, true, ""},
        {"engBtn", {772, 53, 19, 12}, 0, false, false, "engBtnClick"},
        {"secondlangBtn", {772, 35, 19, 12}, 100, false, false, "secondlangBtnClick"},
        {"speedStatus", {166, 380, 75, 15}, 1, true, true, ""},
        {"LbBtn", {450, 8, 72, 64}, 0, false, false, "LbBtnClick"},
        {"Panel1", {772, 8, 752, 21}, 0, true, false, ""},
    };
    // Fatal, because the loop and the fixed indices further down would otherwise read past the end
    // of a shorter list. The rows stand in the layout's own order, so a control that moved fails
    // by name at its index.
    ASSERT_EQ(layout.controls.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const LayoutControl& c = layout.controls[i];
        const Row& r = rows[i];
        EXPECT_EQ(c.name, QLatin1String(r.name)) << "stacking order at " << i;
        EXPECT_EQ(c.bounds, r.bounds) << r.name;
        EXPECT_EQ(c.tag, r.tag) << r.name;
        EXPECT_EQ(c.enabled, r.enabled) << r.name;
        EXPECT_EQ(c.visible, r.visible) << r.name;
        EXPECT_EQ(c.onClick, QLatin1String(r.onClick)) << r.name;
        if (c.kind == QLatin1String("label")) {
            // The font is optional in a control, so its presence is checked before it is read; a
            // label in the shipped layout must have one.
            ASSERT_TRUE(c.font) << r.name;
            EXPECT_EQ(c.font->face, QStringLiteral("Trajan Pro"));
            // By the Windows convention a negative height gives the character size without the
            // internal leading; here it means 11 pixels, the size the language test finds on
            // lblStatus.
            EXPECT_EQ(c.font->height, -11);
            // The number is the same grey packed into one integer: 212 * 65536 + 212 * 256 + 212 =
            // 13948116. With three equal channels, the byte order makes no difference.
            EXPECT_EQ(c.font->color, QColor(212, 212, 212)); // 13948116
        }
    }
    // The indices are positions in the table above: 10 is StartBtn, 12 lblStatus, 9 downloadStatus
    // and 1 file_progress. Inserting or moving a control means adjusting them too.
    EXPECT_EQ(layout.controls[10].framesCount, 60u);
    EXPECT_EQ(layout.controls[10].interval, 30u);
    EXPECT_EQ(layout.controls[12].caption, QStringLiteral("Loading..."));
    EXPECT_EQ(layout.controls[9].alignment, Qt::AlignRight);
    EXPECT_EQ(layout.controls[1].max, 100);
    EXPECT_EQ(layout.controls[1].peakOffsetX, -1);
}

TEST(LayoutParse, RejectsBadLayoutsWithTheReason) {
    // Opens the window object and the controls array; each case that uses it adds its controls and
    // closes both with "]}", so the JSON itself is well formed and the refusal comes from the one
    // bad value.
    const char* head = R"({"window":{"width":800,"height":600},"controls":[)";
    struct Case {
        std::string json;
        const char* reason;
    } cases[] = {
        {"{", "offset"},
        {"[]", "must be an object"},
        {R"({"controls":[]})", "\"window\""},
        {R"({"window":{"width":800},"controls":[]})", "required"},
        {std::string(head) + R"({"name":"a","kind":"sprite"}]})", "unknown kind"},
        {std::string(head) + R"({"kind":"label"}]})", "no name"},
        {std::string(head) + R"({"name":"a","kind":"label"},{"name":"a","kind":"label"}]})", "two controls"},
        {std::string(head) + R"({"name":"a","kind":"label","left":1.5}]})", "whole number"},
        {std::string(head) + R"({"name":"a","kind":"label","font":{"color":"red"}}]})", "#rrggbb"},
        {std::string(head) + R"({"name":"a","kind":"label","pictures":{"Bar":"X"}}]})", "has no picture"},
        {std::string(head) + R"({"name":"a","kind":"imageButton","framesCount":-1}]})", "whole number"},
        {std::string(head) + R"({"name":"a","kind":"label","visible":"no"}]})", "true or false"},
    };
    // The reason is matched as a fragment, so wording around it may change. Some fragments serve
    // several cases: a "left" of 1.5 and a "framesCount" of -1 are both refused as not being a
    // usable whole number.
    for (const Case& c : cases) {
        try {
            ParseLayout(QByteArray::fromStdString(c.json));
            // Reached if nothing was thrown. The failure isn't fatal, so the remaining cases still
            // run.
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const platform::Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Invalid layout: "))) << e.what();
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.reason))) << e.what() << " for " << c.json;
        }
    }
}

// What the builder hands back: every control the window knows by name, in the layout's stacking order, as
// children of the window, with the click handlers the window gave; a layout the window cannot use is
// refused with the reason.
TEST(LayoutBuild, ReturnsEveryNamedControlAndRefusesWhatTheWindowCannotUse) {
    // The order differs on purpose from the shipped layout, where downloadStatus comes tenth
    // instead of second: the builder has to follow the layout it is given and not a fixed order.
    // The got array below must list the controls in this same order, since the two are compared by
    // index.
    const std::pair<const char*, const char*> named[] = {{"background", "image"},
                                                         {"downloadStatus", "label"},
                                                         {"file_progress", "progressBar"},
                                                         {"CloseBtn", "imageButton"},
                                                         {"total_progress", "progressBar"},
                                                         {"MinBtn", "imageButton"},
                                                         {"WebsiteBtn", "imageButton"},
                                                         {"ForumBtn", "imageButton"},
                                                         {"FbBtn", "imageButton"},
                                                         {"CpBtn", "imageButton"},
                                                         {"engBtn", "imageButton"},
                                                         {"secondlangBtn", "imageButton"},
                                                         {"StartBtn", "imageButton"},
                                                         {"FullCheckBtn", "imageButton"},
                                                         {"lblStatus", "label"},
                                                         {"speedStatus", "label"},
                                                         {"Panel1", "panel"},
                                                         {"LbBtn", "imageButton"}};
    // Builds the smallest layout the builder accepts: every required name with its kind and a box,
    // without pictures, fonts or handlers. Each call returns a new one, so a change made for one
    // case can't reach the next.
    const auto complete = [&] {
        Layout layout;
        layout.size = QSize(800, 600);
        for (const auto& [name, kind] : named) {
            LayoutControl c;
            c.name = QLatin1String(name);
            c.kind = QLatin1String(kind);
            c.bounds = QRect(0, 0, 10, 10);
            layout.controls.push_back(c);
        }
        return layout;
    };
    // The name must be present, since the search result is dereferenced without a check. The
    // reference points into the layout's own list and is good until that list changes.
    const auto at = [&](Layout& layout, const char* name) -> LayoutControl& {
        return *std::find_if(layout.controls.begin(), layout.controls.end(),
                             [&](const LayoutControl& c) { return c.name == QLatin1String(name); });
    };
    std::vector<TImgBtn*> clicked;
    // An empty function means that the window has no such handler, which the builder must refuse.
    // The handler it does return keeps a reference to clicked, so clicked is declared outside the
    // blocks in which the windows live and outlasts their buttons.
    const ClickHandlerLookup handlers = [&](const QString& name) -> std::function<void(TImgBtn*)> {
        if (name != QLatin1String("StartBtnClick"))
            return {};
        return [&clicked](TImgBtn* button) { clicked.push_back(button); };
    };

    {
        Layout layout = complete();
        at(layout, "StartBtn").onClick = QStringLiteral("StartBtnClick");
        QWidget window;
        // The controls are children of window and are deleted with it, so the pointers in c are
        // good only inside this block.
        const MainWndControls c = BuildControls(layout, window, handlers);
        const QWidget* got[] = {
            c.background, c.downloadStatus, c.file_progress, c.CloseBtn,    c.total_progress, c.MinBtn,
            c.WebsiteBtn, c.ForumBtn,       c.FbBtn,         c.CpBtn,       c.engBtn,         c.secondlangBtn,
            c.StartBtn,   c.FullCheckBtn,   c.lblStatus,     c.speedStatus, c.Panel1,         c.LbBtn};
        // Fatal, because the loop indexes the stacking list by the length of named.
        ASSERT_EQ(c.stacking.size(), std::size(named));
        for (std::size_t i = 0; i < std::size(named); ++i) {
            ASSERT_NE(got[i], nullptr) << named[i].first;
            EXPECT_EQ(got[i]->objectName(), QLatin1String(named[i].first));
            EXPECT_EQ(got[i]->parentWidget(), &window);
            EXPECT_EQ(c.stacking[i], got[i]) << "stacking order at " << i;
        }
        EXPECT_EQ(window.size(), QSize(800, 600));
        // Both buttons are pressed but only StartBtn was given a handler name. FullCheckBtn shows
        // that a button with an empty onClick is accepted and does nothing, unlike one naming an
        // unknown handler, which is refused below.
        c.StartBtn->Press();
        c.FullCheckBtn->Press();
        EXPECT_EQ(clicked, std::vector<TImgBtn*>{c.StartBtn});
    }

    // Each case spoils a complete layout in one way. Index 17 is the last entry, LbBtn. The label
    // case names a handler that does exist, so its refusal has to come from the kind of control
    // and not from the lookup.
    struct Case {
        const char* what;
        std::function<void(Layout&)> change;
        const char* reason;
    } cases[] = {
        {"a control missing", [&](Layout& l) { l.controls.erase(l.controls.begin() + 17); },
         "\"LbBtn\" is missing"},
        {"a control twice", [&](Layout& l) { l.controls.push_back(at(l, "StartBtn")); },
         "\"StartBtn\" twice"},
        {"the background as a label", [&](Layout& l) { at(l, "background").kind = QStringLiteral("label"); },
         "cannot be a label"},
        {"a handler the window lacks",
         [&](Layout& l) { at(l, "MinBtn").onClick = QStringLiteral("Nothing"); }, "cannot run \"Nothing\""},
        {"a handler on a label",
         [&](Layout& l) { at(l, "lblStatus").onClick = QStringLiteral("StartBtnClick"); }, "cannot run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout = complete();
        c.change(layout);
        // A new window for each case, so controls created before a refusal can't affect the next
        // one.
        QWidget window;
        try {
            BuildControls(layout, window, handlers);
            ADD_FAILURE() << "built";
        } catch (const platform::Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Invalid layout: "))) << e.what();
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.reason))) << e.what();
        }
    }
}

TEST_F(ShippedLayout, FontSpecificationSplitsAtTheFirstBar) {
    EXPECT_EQ(FontResourceName(QStringLiteral("TrajanPro|Trajan Pro")), QStringLiteral("TrajanPro"));
    EXPECT_EQ(FontFaceName(QStringLiteral("TrajanPro|Trajan Pro")), QStringLiteral("Trajan Pro"));
    // Only the first bar separates: "a" is the resource and everything after it, further bars
    // included, is the face. Without a bar, the resource name is empty.
    EXPECT_EQ(FontFaceName(QStringLiteral("a|b|c")), QStringLiteral("b|c"));
    EXPECT_EQ(FontResourceName(QStringLiteral("NoBar")), QString());
    LoadEmbeddedFonts();
    // The layout's labels ask for this family by name, so the loaded font has to register under
    // exactly this one.
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Trajan Pro")));
}

TEST_F(ShippedLayout, FontFailuresShowTheirBoxAndExitOne) {
    // This style starts the test binary again for each check instead of only forking, which
    // matters when the process may already have other threads, as a Qt program can. The child runs
    // the suite's setup again and so has the resource file set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoadFontResource(QStringLiteral("NOSUCHFONT")), testing::ExitedWithCode(1),
                "\\[FindResource\\] Failure");
    // An empty name fails at the same stage as an unknown one. LAYOUT, in contrast, is found, as
    // the first test shows, and so gets as far as the font loader, which is why the next check
    // expects a different message.
    EXPECT_EXIT(LoadFontResource(QString()), testing::ExitedWithCode(1), "\\[FindResource\\] Failure");
    // A resource that is no font file.
    EXPECT_EXIT(LoadFontResource(QStringLiteral("LAYOUT")), testing::ExitedWithCode(1),
                "\\[AddFontMemResourceEx\\] Failure");
}

} // namespace
