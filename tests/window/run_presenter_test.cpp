/*
 * Feeds the run presenter hand-made events and checks what it writes to labels, bars, buttons and
 * the taskbar. The fixture loads the string table and binds the presenter to fakes that keep the
 * last value set and, where order or count matters, a history of calls. A test sends steps, status
 * events and progress in the order it needs, then reads the fakes directly; it may also set their
 * fields first to stage what the presenter finds there.
 */
#include "formats/StatusTexts.h"
#include "window/RunPresenter.h"

#include <QFile>

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

// Stays outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, which searches the namespace QString belongs to.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The history tells a label that was never written from one set to an empty text, which the
// caption alone cannot show.
class FakeLabel : public LabelView {
public:
    QString Caption() const override { return caption; }
    void SetCaption(const QString& text) override {
        caption = text;
        history.append(text);
    }
    int Tag() const override { return tag; }
    void SetTag(int value) override { tag = value; }
    bool Visible() const override { return visible; }
    void SetVisible(bool value) override { visible = value; }

    QString caption;
    QStringList history;
    int tag = 1;
    bool visible = false;
};

// Stores what it is given without clamping the position to the maximum, so a test sees the
// presenter's own numbers.
class FakeBar : public ProgressBarView {
public:
    std::int64_t Position() const override { return position; }
    void SetPosition(std::int64_t value) override { position = value; }
    std::int64_t Max() const override { return max; }
    void SetMax(std::int64_t value) override { max = value; }

    std::int64_t position = 0;
    std::int64_t max = 100;
};

// enabled starts as false, so a final false alone would prove nothing; the history shows whether
// the presenter switched the button off itself, and repeated calls count too.
class FakeButton : public ButtonView {
public:
    bool Enabled() const override { return enabled; }
    void SetEnabled(bool value) override {
        enabled = value;
        history.push_back(value);
    }

    bool enabled = false;
    std::vector<bool> history;
};

class FakeTaskbar : public TaskbarProgress {
public:
    void SetProgressState(State state) override { states.push_back(state); }
    void SetProgressValue(std::uint64_t completed, std::uint64_t total) override {
        values.emplace_back(completed, total);
    }

    std::vector<State> states;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> values;
};

StepEvent At(RunStep step, const QString& path = QString(), FileRoute route = FileRoute::Bz2) {
    return StepEvent{step, path, route};
}

StatusEvent Say(RunStatus status, const QString& name = QString()) {
    return StatusEvent{status, name};
}

// The window's controls as views, the shipped string table, a taskbar entry, and the presenter over them.
class Presenter : public testing::Test {
protected:
    // Uses EXPECT because the return statement inside ASSERT does not compile in a constructor.
    // Bind takes addresses, so the bound objects must outlive their use by the presenter.
    Presenter() {
        QFile table(QStringLiteral(VENDARIA_SOURCE_DIR "/resources/strings.json"));
        EXPECT_TRUE(table.open(QIODevice::ReadOnly));
        json = table.readAll();
        texts.LoadJson(json, 0);
        presenter.Bind({&status, &download, &speed, &file, &total, &start, &fullCheck, &texts, &taskbar});
    }

    FakeTaskbar& Taskbar() { return *static_cast<FakeTaskbar*>(taskbar.get()); }

    QByteArray json;
    StatusTexts texts;
    FakeLabel status, download, speed;
    FakeBar file, total;
    FakeButton start, fullCheck;
    std::unique_ptr<TaskbarProgress> taskbar = std::make_unique<FakeTaskbar>();
    // Declared last and so destroyed first, while the views, the texts and the taskbar it was
    // bound to still exist.
    RunPresenter presenter;
};

// The events of a run that fetched one file, as the engine sends them: the window ends with both bars
// full, the transfer lines gone, the last status shown and the buttons back.
TEST_F(Presenter, ARunEndsWithFullBarsAndTheButtonsBack) {
    presenter.Step(At(RunStep::Started));
    EXPECT_TRUE(download.visible);
    EXPECT_TRUE(speed.visible);
    EXPECT_EQ(start.history, std::vector<bool>{false});
    presenter.Status(Say(RunStatus::DownloadingList));
    EXPECT_EQ(status.tag, 8);
    EXPECT_EQ(status.caption, QStringLiteral("Downloading updates list"));
    presenter.Step(At(RunStep::List));
    // The four numbers after the phase are the file bar's position and maximum, then the total
    // bar's position and maximum.
    presenter.Progress({RunProgress::Phase::List, 0, 2500000, 0, 2500000, 0});
    RunProgress list{RunProgress::Phase::List, 1234567, 2500000, 1234567, 2500000, 1234567};
    list.speed = 2345678;
    presenter.Progress(list);
    EXPECT_EQ(file.max, 2500000);
    EXPECT_EQ(total.position, 1234567);
    // Sizes are in decimal megabytes: 1234567 / 1000000 shows as 1.2, and the speed 2345678 as
    // 2.3.
    EXPECT_EQ(download.caption, QStringLiteral("1.2 MB of 2.5 MB"));
    EXPECT_EQ(speed.caption, QStringLiteral("2.3 MB/s"));
    presenter.Status(Say(RunStatus::Cleared));
    presenter.Step(At(RunStep::ListReceived));
    EXPECT_EQ(status.caption, QString());
    EXPECT_EQ(status.tag, 8) << "a cleared caption keeps its text's number";
    EXPECT_FALSE(download.visible);
    EXPECT_FALSE(speed.visible);

    presenter.Step(At(RunStep::Checking));
    presenter.Status(Say(RunStatus::Checking));
    // -1 marks a value that is not known: the check gives no figures for the file bar, only 0 and
    // then 3 of 3 for the total.
    presenter.Progress({RunProgress::Phase::Check, -1, -1, 0, 3, 0});
    presenter.Progress({RunProgress::Phase::Check, -1, -1, 3, 3, 0});
    EXPECT_EQ(total.position, 3);
    EXPECT_EQ(total.max, 3);
    presenter.Status(Say(RunStatus::Cleared));

    presenter.Step(At(RunStep::Fetching));
    presenter.Progress({RunProgress::Phase::Fetch, -1, -1, 0, 20000000, 0});
    presenter.Status(Say(RunStatus::Downloading, QStringLiteral("data\\a.dat")));
    presenter.Step(At(RunStep::File, QStringLiteral("data\\a.dat"), FileRoute::Bz2));
    RunProgress fetch{RunProgress::Phase::Fetch, 5000000, 20000000, 4000000, 20000000, 4000000};
    fetch.speed = 999;
    presenter.Progress(fetch);
    // The tag is the number of the text shown, negated when a name follows it: -4 is text 4 with
    // the file's name appended.
    EXPECT_EQ(status.tag, -4);
    EXPECT_EQ(status.caption, QStringLiteral("Downloading data\\a.dat"));
    EXPECT_EQ(file.position, 5000000);
    EXPECT_EQ(total.position, 4000000);
    EXPECT_EQ(download.caption, QStringLiteral("4 MB of 20 MB (20%)"));
    EXPECT_EQ(speed.caption, QStringLiteral("999 B/s"));
    // A new transfer clears the speed until its first sample.
    RunProgress restarted{RunProgress::Phase::Fetch, 0, 100, 4000000, 20000000, 4000000};
    restarted.speed = RunProgress::kSpeedRestarted;
    presenter.Progress(restarted);
    EXPECT_EQ(speed.caption, QString());
    presenter.Status(Say(RunStatus::Complete));

    presenter.Step(At(RunStep::Ended));
    presenter.Ended(RunOutcome{RunEnd::Updated, {}, 0, 0, {}});
    // The last progress left the file bar at 0 of 100 and the total at 4000000 of 20000000, so 1
    // of 1 can only come from the end of the run.
    EXPECT_EQ(file.position, 1);
    EXPECT_EQ(file.max, 1);
    EXPECT_EQ(total.position, 1);
    EXPECT_EQ(total.max, 1);
    EXPECT_FALSE(download.visible);
    EXPECT_FALSE(speed.visible);
    EXPECT_EQ(download.caption, QString());
    EXPECT_EQ(status.tag, 6);
    EXPECT_EQ(status.caption, texts.At(6));
    EXPECT_EQ(start.history, (std::vector<bool>{false, true}));
    EXPECT_EQ(fullCheck.history, (std::vector<bool>{false, true}));
    // ASSERT keeps front() and back() off an empty list. Two entries also mean that the state did
    // not change between the phases.
    ASSERT_EQ(Taskbar().states.size(), 2u);
    EXPECT_EQ(Taskbar().states.front(), TaskbarProgress::State::Normal);
    EXPECT_EQ(Taskbar().states.back(), TaskbarProgress::State::NoProgress);
}

// An exception ends a run without its end step: the buttons stay off.
TEST_F(Presenter, ARunWithoutItsEndStepLeavesTheButtonsOff) {
    // The outcome alone must not enable the buttons; RunStep::Ended does that, and it is not sent
    // here.
    presenter.Step(At(RunStep::Started));
    presenter.Ended(RunOutcome{RunEnd::Failed, {}, 0, 0, {}});
    EXPECT_EQ(start.history, std::vector<bool>{false});
    EXPECT_FALSE(fullCheck.enabled);
}

// The caption is read in the language shown when the status arrives, so tag and caption never disagree;
// a table without the busy text still says why the run waits.
TEST_F(Presenter, CaptionsAreReadInTheLanguageShown) {
    // The reload reaches the presenter without another Bind because it was bound to texts by
    // address.
    texts.LoadJson(json, 100);
    presenter.Status(Say(RunStatus::Downloading, QStringLiteral("data\\a.dat")));
    EXPECT_EQ(status.tag, -4);
    EXPECT_EQ(status.caption, texts.At(4) + QStringLiteral("data\\a.dat"));
    presenter.Status(Say(RunStatus::UpToDate));
    EXPECT_EQ(status.tag, 7);
    EXPECT_EQ(status.caption, texts.At(7));
    // This table has no entry 14, so the caption must come from a text that the presenter can show
    // without the table, while the tag still says 14.
    StatusTexts old;
    old.LoadJson(R"({"0": "Tahoma", "1": "one"})", 0);
    presenter.Bind({&status, &download, &speed, &file, &total, &start, &fullCheck, &old, &taskbar});
    presenter.Status(Say(RunStatus::FolderBusy));
    EXPECT_EQ(status.tag, 14);
    EXPECT_EQ(status.caption, QStringLiteral("Another update of this folder is running"));
}

// A manifest reply without its length leaves the bars' maxima as they were and reads its text against
// them; the taskbar's value follows the total bar, the position going first against the maximum as it
// stood then.
TEST_F(Presenter, ValuesNotKnownLeaveWhatShows) {
    // Differs from the fake's initial 100 and from -1, so an overwritten maximum would show; the
    // 2.0 MB in the caption is this value.
    total.max = 2000000;
    presenter.Progress({RunProgress::Phase::List, 400000, -1, 400000, -1, 400000});
    EXPECT_EQ(file.max, 100);
    EXPECT_EQ(total.max, 2000000);
    EXPECT_EQ(download.caption, QStringLiteral("0.4 MB of 2.0 MB"));
    EXPECT_TRUE(speed.history.isEmpty()) << "no speed sample, no speed text";
    ASSERT_EQ(Taskbar().values.size(), 1u);
    // Position 50 is reported against the 100 set here because the new maximum of 200 is applied
    // after it; the next event's 60 then meets 200.
    total.max = 100;
    presenter.Progress({RunProgress::Phase::Fetch, -1, -1, 50, 200, 50});
    EXPECT_EQ(Taskbar().values.back(), std::make_pair(std::uint64_t{50}, std::uint64_t{100}));
    presenter.Progress({RunProgress::Phase::Fetch, -1, -1, 60, 200, 60});
    EXPECT_EQ(Taskbar().values.back(), std::make_pair(std::uint64_t{60}, std::uint64_t{200}));
}

} // namespace
