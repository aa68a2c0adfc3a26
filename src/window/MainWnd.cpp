#include "window/MainWnd.h"

#include "formats/Settings.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "platform/SupportLog.h"
#include "window/MainWndFonts.h"
#include "window/MainWndLayout.h"
#include "window/MainWndSkin.h"
#include "window/MainWndTaskbar.h"
#include "window/MainWndViews.h"
#include "window/Misc.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <map>

namespace {

using Handler = void (TMainForm::*)(QObject*);

const std::map<QString, Handler>& Handlers() {
    static const std::map<QString, Handler> kHandlers{
        {QStringLiteral("CloseBtnClick"), &TMainForm::CloseBtnClick},
        {QStringLiteral("MinBtnClick"), &TMainForm::MinBtnClick},
        {QStringLiteral("WebsiteBtnClick"), &TMainForm::WebsiteBtnClick},
        {QStringLiteral("ForumBtnClick"), &TMainForm::ForumBtnClick},
        {QStringLiteral("FbBtnClick"), &TMainForm::FbBtnClick},
        {QStringLiteral("CpBtnClick"), &TMainForm::CpBtnClick},
        {QStringLiteral("LbBtnClick"), &TMainForm::LbBtnClick},
        {QStringLiteral("FullCheckBtnClick"), &TMainForm::FullCheckBtnClick},
        {QStringLiteral("StartBtnClick"), &TMainForm::StartBtnClick},
        {QStringLiteral("engBtnClick"), &TMainForm::engBtnClick},
        {QStringLiteral("secondlangBtnClick"), &TMainForm::secondlangBtnClick},
    };
    return kHandlers;
}

// Qt lets no exception cross its event loop: every handler and creation step shows its own.
template <typename Fn> void ShowingExceptions(Fn&& fn) {
    try {
        fn();
    } catch (const platform::Exception& e) {
        platform::ShowExceptionBox(e.Message());
    } catch (const std::exception& e) {
        platform::ShowExceptionBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        platform::ShowExceptionBox(QString());
    }
}

// Without its skin the window has nothing to show: the launcher ends without a word.
void LoadSkinPack(TPngPack& pack) {
    if (pack.Load(platform::ResourceId::Number(1)) != skin::PackError::None)
        platform::ExitProcess(1);
}

} // namespace

bool DragDecider::HitBackground() {
    lastHitWasDrag = false;
    return true;
}

bool DragDecider::HitForeground(const QImage& dragMask, QPoint local) {
    const bool inside = !dragMask.isNull() && dragMask.rect().contains(local);
    lastHitWasDrag = inside && dragMask.constScanLine(local.y())[local.x()] != 0;
    return lastHitWasDrag;
}

TMainForm::TMainForm(TMainForm* mainForm, MainFormOptions options)
    : QWidget(mainForm), mainForm_(mainForm), options_(std::move(options)) {}

TMainForm::~TMainForm() {
    // The fixed release order: the news panel, the driver (which waits for a run still going on), the
    // drag mask, the pack, the status texts, then the window itself.
    newsBrowser.reset();
    for (QWidget* control : stacking)
        control->removeEventFilter(this);
    driver.reset();
    dragMask.reset();
    imagePack.reset();
    statusTexts.reset();
}

TMainForm* TMainForm::CreateForm(TMainForm* mainForm, MainFormOptions options) {
    auto* window = new TMainForm(mainForm, std::move(options));
    window->LoadLayout();
    ShowingExceptions([&] { window->FormCreate(window); });
    if (window->IsBackground()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
        }
    }
    window->show();
    return window;
}

Settings& TMainForm::LauncherSettings() {
    return mainForm_ != nullptr ? mainForm_->settings_ : settings_;
}

bool TMainForm::IsBackground() const {
    return mainForm_ == nullptr;
}

DragDecider& TMainForm::Drags() {
    return mainForm_ != nullptr ? mainForm_->drags_ : drags_;
}

void TMainForm::LoadLayout() {
    try {
        const auto json = platform::LoadResource(platform::ResourceType::RcData,
                                                 platform::ResourceId::Name(QLatin1String(kLayoutResource)));
        if (!json)
            throw platform::Exception(QStringLiteral("Invalid layout: the bundle holds no layout"));
        const Layout layout = ParseLayout(*json);
        static_cast<MainWndControls&>(*this) = BuildControls(layout, *this, [this](const QString& name) {
            const auto handler = Handlers().find(name);
            std::function<void(TImgBtn*)> run;
            if (handler != Handlers().end())
                run = [this, method = handler->second](TImgBtn* button) {
                    ShowingExceptions([&] { (this->*method)(button); });
                };
            return run;
        });
        if (parentWidget() == nullptr) {
            setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        } else {
            // Lies exactly over the main window, which owns it.
            move(0, 0);
        }
    } catch (const platform::Exception& e) {
        // Without its layout the window has nothing to show.
        platform::MessageBox(e.Message(), QStringLiteral("Error"), platform::MbIcon::Error);
        QCoreApplication::quit();
        platform::ExitProcess(1);
    }
    BindViews();
}

void TMainForm::BindViews() {
    lblStatusView_.Bind(lblStatus);
    downloadStatusView_.Bind(downloadStatus);
    speedStatusView_.Bind(speedStatus);
    fileProgressView_.Bind(file_progress);
    totalProgressView_.Bind(total_progress);
    startView_.Bind(StartBtn);
    fullCheckView_.Bind(FullCheckBtn);
    runHost_.Bind({&lblStatusView_, &downloadStatusView_, &speedStatusView_, &fileProgressView_,
                   &totalProgressView_, &startView_, &fullCheckView_, statusTexts.get(), &taskbarList});
    runHost_.SetOnEnded(
        [this](const RunOutcome& outcome) { LauncherSettings().storedTimestamp = outcome.storedTimestamp; });
}

void TMainForm::FormCreate(QObject*) {
    if (IsBackground())
        BackgroundCreate();
    else
        ForegroundCreate();
}

void TMainForm::BackgroundCreate() {
    SettingsLoadResult loaded = LoadSettings();
    if (!loaded) {
        if (loaded.status == SettingsLoadStatus::NoRecord)
            platform::MessageBox(loaded.message, kSettingsErrorCaption, platform::MbIcon::Error);
        QCoreApplication::quit();
        platform::ExitProcess(1);
    }
    settings_ = std::move(loaded.settings);
    platform::SupportLog::Write(
        QStringLiteral("address %1, client %2")
            .arg(platform::SupportLog::Address(settings_.address), settings_.clientPath));
    // Docks match the window to its entry by this ID (Wayland's app ID, and the taskbar progress).
    const QString id = LauncherDesktopId(platform::ExecutableFolder());
    QGuiApplication::setDesktopFileName(id);
    const DesktopEntryExtras extras{id, QCoreApplication::applicationName(), QString()};
    if (!settings_.noShortcut)
        CreateDesktopIcon(platform::ExecutablePath(), settings_.shortcutName, platform::ExecutableFolder(),
                          QStringLiteral("Play Vendaria"), extras);
    ComposeBackground();
    QImage picture;
    imagePack->GetImage(-1, picture);
    // The taskbar's picture where no entry names one.
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(picture)));
    if (!settings_.noShortcut) {
        InstallMenuEntry(id, platform::ExecutablePath(), settings_.shortcutName, platform::ExecutableFolder(),
                         QStringLiteral("Play Vendaria"), picture, extras.wmClass);
    }
    DestroyControls();
}

void TMainForm::ForegroundCreate() {
    LoadSkinPack(*imagePack);
    LoadEmbeddedFonts();
    ApplyLanguage(QString());
    ApplyLinks();
    ComposeForegroundRegion();
    taskbarList =
        LauncherEntryProgress::Create(LauncherAppUri(LauncherDesktopId(platform::ExecutableFolder())));
    if (taskbarList)
        taskbarList->SetProgressState(TaskbarProgress::State::NoProgress);
    StartBtn->SetEnabled(false);
    FullCheckBtn->SetEnabled(false);
    ComposeDragMask();
    CreateNewsPanel();
    StartRun(false);
}

void TMainForm::DestroyControls() {
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it)
        delete *it;
    static_cast<MainWndControls&>(*this) = MainWndControls();
    BindViews();
}

void TMainForm::StartRun(bool fullCheck) {
    if (options_.runStarter) {
        options_.runStarter(*this, fullCheck);
        return;
    }
    Settings& launcher = LauncherSettings();
    DownloadSettings settings;
    settings.address = launcher.address;
    settings.clientPath = launcher.clientPath;
    settings.fullCheck = fullCheck;
    settings.storedTimestamp = launcher.storedTimestamp;
    settings.texts = statusTexts.get();
    settings.waitForFolder = true;
    auto next = std::make_unique<TDownloaderThread>(std::move(settings), runHost_);
    driver = std::move(next);
    driver->start();
}

void TMainForm::ComposeBackground() {
    LoadSkinPack(*imagePack);
    QImage picture;
    imagePack->GetImage(-1, picture);
    setFixedSize(picture.size());
    skin_ = PremultiplySkin(picture);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without a compositor nothing blends: a translucent pixel would come out dark, whatever lies behind.
    // The window keeps only its opaque skin, in its own colours, and the desktop shows everywhere else.
    if (!WindowsBlend()) {
        skin_ = SolidSkin(picture);
        opaqueShape_ = OpaquePixels(picture);
        setMask(*opaqueShape_);
    }
    update();
}

void TMainForm::ShapeAround(const QRegion& controls) {
    if (opaqueShape_)
        setMask(*opaqueShape_ + controls);
}

QRegion TMainForm::ControlsRegion(bool withNewsPlace) const {
    QRegion region;
    // The foreground keeps the news panel's place, where the page shows once loaded; the shape takes the
    // page only while it shows.
    if (withNewsPlace)
        region += Panel1->geometry();
    else if (newsBrowser && !newsBrowser->isHidden())
        region += newsBrowser->geometry();
    for (QWidget* control : stacking) {
        if (control == background || control->isHidden())
            continue;
        region += control->geometry();
        if (auto* button = qobject_cast<TImgBtn*>(control)) {
            const TPicture& shown = button->Picture();
            if (shown.IsPng() && shown.Image().hasAlphaChannel())
                region -= TransparentPixels(shown.Image(), control->pos());
        }
    }
    return region;
}

void TMainForm::Reshape() {
    setMask(ControlsRegion(true));
    // The foreground lies at the background's origin: the same coordinates in both.
    if (mainForm_ != nullptr)
        mainForm_->ShapeAround(ControlsRegion(false));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->parentWidget() == this)
        Reshape();
    return QWidget::eventFilter(watched, event);
}

void TMainForm::ComposeForegroundRegion() {
    LoadSkinPack(*imagePack);
    QImage picture;
    imagePack->GetImage(-1, picture);
    background->setPixmap(QPixmap::fromImage(picture));
    background->resize(picture.size());
    Reshape();
    // A control shown or hidden later changes both windows' shapes.
    for (QWidget* control : stacking)
        if (control != background)
            control->installEventFilter(this);
    // The window's colour is white and keyed out: the foreground paints no background of its own, so
    // everywhere outside its controls the main window shows through.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TMainForm::ComposeDragMask() {
    *dragMask = QImage(size(), QImage::Format_Grayscale8);
    dragMask->fill(0);
    QPainter painter(dragMask.get());
    for (QWidget* control : stacking) {
        if (control->isHidden() || ControlTag(control) == 0 || qobject_cast<TImgBtn*>(control) != nullptr)
            continue;
        painter.fillRect(control->geometry(), Qt::white);
    }
}

bool TMainForm::HitTest(QPoint globalPosition) {
    if (!isEnabled())
        return false;
    if (IsBackground())
        return Drags().HitBackground();
    return dragMask && Drags().HitForeground(*dragMask, mapFromGlobal(globalPosition));
}

void TMainForm::paintEvent(QPaintEvent*) {
    if (!IsBackground() || skin_.isNull())
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, skin_);
}

void TMainForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !HitTest(event->globalPosition().toPoint())) {
        // The foreground is a window of its own to the player: what it does not drag, its controls
        // had, and nothing falls through to the main window beneath.
        if (IsBackground())
            event->ignore();
        return;
    }
    event->accept();
    QWidget* top = window();
    if (options_.windowMover) {
        options_.windowMover(top, event->globalPosition().toPoint());
        return;
    }
    if (top->windowHandle() != nullptr && top->windowHandle()->startSystemMove())
        return;
    // No window manager to move it: follow the mouse ourselves.
    manualDrag_ = true;
    dragOffset_ = event->globalPosition().toPoint() - top->pos();
}

void TMainForm::mouseMoveEvent(QMouseEvent* event) {
    if (!manualDrag_) {
        event->ignore();
        return;
    }
    window()->move(event->globalPosition().toPoint() - dragOffset_);
}

void TMainForm::mouseReleaseEvent(QMouseEvent* event) {
    if (!manualDrag_) {
        event->ignore();
        return;
    }
    manualDrag_ = false;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Closing the foreground window alone only hides it.
    if (!IsBackground()) {
        event->ignore();
        hide();
        return;
    }
    QWidget::closeEvent(event);
}
