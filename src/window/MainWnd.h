#pragma once

#include "engine/DownloaderThread.h"
#include "formats/Links.h"
#include "formats/Settings.h"
#include "formats/StatusTexts.h"
#include "skin/GlowProgressBar.h"
#include "skin/ImgBtn.h"
#include "skin/PngPack.h"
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

// The launcher window. Two of them make up what the player sees: MainForm, the top-level window that
// shows the translucent skin, and MainFormFG, a frameless child lying exactly over it that carries every
// control, owns the status texts and runs the update driver.
class TMainForm : public QWidget {
    Q_OBJECT

public:
    // Builds a window without a layout; CreateForm loads it.
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // What the application does for each window: stores the reference first, so the creation handler
    // learns the window's role, then loads the layout, runs FormCreate and shows the window. An exception
    // from FormCreate is shown in the standard exception box; the window is shown all the same.
    static TMainForm* CreateForm(TMainForm*& reference, QWidget* parent);

    bool IsBackground() const;
    // The stamped settings and data.dat's value, read by the main window as it is created; the run writes the
    // new value here on the UI thread as it ends.
    Settings& LauncherSettings();

    // Controls of the layout, in member order.
    QLabel* background = nullptr;
    QLabel* downloadStatus = nullptr;
    TGlowProgressBar* file_progress = nullptr;
    TImgBtn* CloseBtn = nullptr;
    TGlowProgressBar* total_progress = nullptr;
    TImgBtn* MinBtn = nullptr;
    TImgBtn* WebsiteBtn = nullptr;
    TImgBtn* ForumBtn = nullptr;
    TImgBtn* FbBtn = nullptr;
    TImgBtn* CpBtn = nullptr;
    TImgBtn* engBtn = nullptr;
    TImgBtn* secondlangBtn = nullptr;
    TImgBtn* StartBtn = nullptr;
    TImgBtn* FullCheckBtn = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* speedStatus = nullptr;
    QWidget* Panel1 = nullptr;
    TImgBtn* LbBtn = nullptr;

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
    // Sets lastHitWasDrag. A disabled window gives no answer (false, lastHitWasDrag unchanged).
    bool HitTest(QPoint globalPosition);

    // The controls in stacking order, bottom first.
    const std::vector<QWidget*>& Controls() const { return controls_; }
    // The skin as the background window paints it: premultiplied colour.
    const QImage& SkinImage() const { return skin_; }

    // Replaces how a run is started (tests use it to run none); empty restores the real driver.
    using RunStarter = std::function<void(TMainForm& window, bool fullCheck)>;
    static void SetRunStarter(RunStarter starter);
    // Replaces how a drag moves the window (offscreen platforms move none); empty restores the default.
    using WindowMover = std::function<void(QWidget* window, QPoint globalPosition)>;
    static void SetWindowMover(WindowMover mover);
    // The news plugin file to load; empty restores the search of the launcher's lib/ folder, then its own.
    static void SetNewsPlugin(const QString& file);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class MainWndLayoutBuilder;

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

    inline static QString newsPluginFile_;

    std::vector<QWidget*> controls_;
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

// The application's two windows; MainFormFG is empty while MainForm is being created.
extern TMainForm* MainForm;
extern TMainForm* MainFormFG;
// Whether the last hit test of either window answered "drag".
extern bool lastHitWasDrag;
