#pragma once

#include "engine/DownloaderThread.h"
#include "formats/Links.h"
#include "formats/Settings.h"
#include "formats/StatusTexts.h"
#include "skin/GlowProgressBar.h"
#include "skin/ImgBtn.h"
#include "skin/PngPack.h"
#include "window/MainWndLaunch.h"
#include "window/MainWndLayout.h"
#include "window/MainWndViews.h"
#include "window/RunPresenter.h"
#include "window/TaskbarProgress.h"

#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TMainForm;

// Whether a press drags the window: the background drags wherever it is hit, the foreground where its
// drag mask is not black. The two windows share one decider, which keeps the last hit test's answer.
struct DragDecider {
    bool HitBackground();
    bool HitForeground(const QImage& dragMask, QPoint local);

    bool lastHitWasDrag = false;
};

// What whoever creates a window may put in place of the real thing (tests and the offscreen platform).
struct MainFormOptions {
    // How a run is started; empty: the real driver.
    std::function<void(TMainForm& window, bool fullCheck)> runStarter;
    // How a drag moves the window (offscreen platforms move none); empty: the system's move.
    std::function<void(QWidget* window, QPoint globalPosition)> windowMover;
    // The news plugin file to load; empty: the launcher's lib/ folder, then its own.
    QString newsPlugin;
};

// The launcher window. Two of them make up what the player sees: the main window (MainForm), top-level,
// which shows the translucent skin, and the foreground (MainFormFG), a frameless child lying exactly over
// it that carries every control, owns the status texts and runs the update driver. Whoever creates them
// owns them (the launcher's app object).
class TMainForm : public QWidget, public MainWndControls {
    Q_OBJECT

public:
    // A window without a layout; CreateForm loads it. Without mainForm this is the main window, else the
    // foreground lying over mainForm.
    explicit TMainForm(TMainForm* mainForm = nullptr, MainFormOptions options = {});
    ~TMainForm() override;

    // What the application does for each window: the role comes first, so the creation handler knows it,
    // then the layout, FormCreate and the window shown. An exception from FormCreate is shown in the
    // standard exception box; the window is shown all the same.
    static TMainForm* CreateForm(TMainForm* mainForm, MainFormOptions options = {});

    bool IsBackground() const;
    // The stamped settings and data.dat's value, read by the main window as it is created; the run writes the
    // new value here on the UI thread as it ends.
    Settings& LauncherSettings();

    // The window's own members; released in the destructor in the fixed order.
    std::unique_ptr<TaskbarProgress> taskbarList;
    std::unique_ptr<StatusTexts> statusTexts = std::make_unique<StatusTexts>();
    std::int32_t languageBase = 0;
    std::unique_ptr<TPngPack> imagePack = std::make_unique<TPngPack>();
    std::unique_ptr<QImage> dragMask = std::make_unique<QImage>();
    Settings settings_;
    RunPresenter runHost_;
    std::unique_ptr<TDownloaderThread> driver;
    std::unique_ptr<QWidget> newsBrowser;
    bool browserReady = false;
    // The stamped addresses of the link buttons, by link name; a button without one is hidden.
    LinkTable links;

    // The creation handler of both roles.
    void FormCreate(QObject* sender);

    // Click handlers, wired by the layout.
    void CloseBtnClick(QObject* sender);
    void MinBtnClick(QObject* sender);
    void WebsiteBtnClick(QObject* sender);
    void ForumBtnClick(QObject* sender);
    void FbBtnClick(QObject* sender);
    void CpBtnClick(QObject* sender);
    void LbBtnClick(QObject* sender);
    void FullCheckBtnClick(QObject* sender);
    void StartBtnClick(QObject* sender);
    void engBtnClick(QObject* sender);
    void secondlangBtnClick(QObject* sender);

    // Texts, label fonts and the pack pictures of Start and Full check for languageBase; variablePart goes
    // behind a status text whose tag is negative.
    void ApplyLanguage(const QString& variablePart);

    // Skin composition steps.
    void ComposeBackground();
    void ComposeForegroundRegion(); // first half: region, skin picture, colour key
    void ComposeDragMask();         // second half
    // The background's shape where nothing blends: its opaque skin and the foreground's region, so a
    // visible control is never cut away. No change where windows blend.
    void ShapeAround(const QRegion& controls);

    // The hit test at a screen position: true when a press there drags the window (the caption answer).
    // Sets the decider's lastHitWasDrag. A disabled window gives no answer (false, nothing set).
    bool HitTest(QPoint globalPosition);
    // The decider the two windows share.
    DragDecider& Drags();

    // The controls in stacking order, bottom first.
    const std::vector<QWidget*>& Controls() const { return stacking; }
    // The skin as the background window paints it: premultiplied colour.
    const QImage& SkinImage() const { return skin_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadLayout();
    void BackgroundCreate();
    void ForegroundCreate();
    void CreateNewsPanel();
    void NewsPageCompleted();
    void StartRun(bool fullCheck);
    void LanguageButtonClick(QObject* sender);
    void ApplyLinks();
    void OpenLink(const QString& name);
    void DestroyControls();
    void BindViews();
    // The visible controls less the see-through pixels of their button pictures.
    QRegion ControlsRegion(bool withNewsPlace) const;
    void Reshape();

    // Empty for the main window.
    TMainForm* const mainForm_;
    const MainFormOptions options_;
    DragDecider drags_;
    LaunchTokens launchTokens_;
    QImage skin_;
    // The opaque skin, kept where nothing blends and the window is cut to it.
    std::optional<QRegion> opaqueShape_;
    bool manualDrag_ = false;
    QPoint dragOffset_;

    // The engine's views of the controls that a run changes.
    LabelControl lblStatusView_;
    LabelControl downloadStatusView_;
    LabelControl speedStatusView_;
    ProgressBarControl fileProgressView_;
    ProgressBarControl totalProgressView_;
    ButtonControl startView_;
    ButtonControl fullCheckView_;
};
