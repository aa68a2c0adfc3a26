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

TMainForm* MainForm = nullptr;
TMainForm* MainFormFG = nullptr;
bool lastHitWasDrag = false;

namespace {

TMainForm::RunStarter runStarter;
TMainForm::WindowMover windowMover;

using Handler = void (TMainForm::*)(QObject*);

const std::map<QString, Handler>& Handlers() {
    static const std::map<QString, Handler> handlers{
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
    return handlers;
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

TPicture LoadPicture(const QString& resource, const QString& control) {
    const auto bytes =
        platform::LoadResource(platform::ResourceType::RcData, platform::ResourceId::Name(resource));
    if (!bytes)
        throw platform::Exception(
            QStringLiteral("Invalid layout: picture \"%1\" of \"%2\" is not in the bundle")
                .arg(resource, control));
    TPicture picture;
    if (!picture.LoadFromData(*bytes))
        throw platform::Exception(
            QStringLiteral("Invalid layout: picture \"%1\" of \"%2\" is no image").arg(resource, control));
    return picture;
}

QFont ControlFont(const LayoutFont& font, const QFont& base) {
    QFont f = base;
    if (!font.face.isEmpty())
        f.setFamily(font.face);
    if (font.height < 0)
        f.setPixelSize(-font.height);
    else if (font.height > 0)
        f.setPixelSize(font.height);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Without its skin the window has nothing to show: the launcher ends without a word.
void LoadSkinPack(TPngPack& pack) {
    if (pack.Load(platform::ResourceId::Number(1)) != skin::PackError::None)
        platform::ExitProcess(1);
}

} // namespace

// Creates the controls of the layout on a window and wires their handlers.
class MainWndLayoutBuilder {
public:
    explicit MainWndLayoutBuilder(TMainForm& window) : w_(window) {}

    void Build(const Layout& layout) {
        w_.setFixedSize(layout.size);
        w_.setWindowTitle(layout.caption);
        w_.setFont(ControlFont(layout.font, w_.font()));
        for (const LayoutControl& c : layout.controls)
            w_.controls_.push_back(Create(c));
        const std::pair<const char*, void*> required[] = {
            {"background", w_.background},
            {"downloadStatus", w_.downloadStatus},
            {"file_progress", w_.file_progress},
            {"CloseBtn", w_.CloseBtn},
            {"total_progress", w_.total_progress},
            {"MinBtn", w_.MinBtn},
            {"WebsiteBtn", w_.WebsiteBtn},
            {"ForumBtn", w_.ForumBtn},
            {"FbBtn", w_.FbBtn},
            {"CpBtn", w_.CpBtn},
            {"engBtn", w_.engBtn},
            {"secondlangBtn", w_.secondlangBtn},
            {"StartBtn", w_.StartBtn},
            {"FullCheckBtn", w_.FullCheckBtn},
            {"lblStatus", w_.lblStatus},
            {"speedStatus", w_.speedStatus},
            {"Panel1", w_.Panel1},
            {"LbBtn", w_.LbBtn},
        };
        for (const auto& [name, control] : required) {
            if (control == nullptr)
                throw platform::Exception(
                    QStringLiteral("Invalid layout: the control \"%1\" is missing").arg(QLatin1String(name)));
        }
    }

private:
    template <typename T> T* Claim(T*& member, T* control, const LayoutControl& c) {
        if (member != nullptr)
            throw platform::Exception(QStringLiteral("Invalid layout: \"%1\" twice").arg(c.name));
        member = control;
        return control;
    }

    template <typename T> void Bind(const LayoutControl& c, const char* name, T*& member, T* control) {
        if (c.name == QLatin1String(name))
            Claim(member, control, c);
    }

    [[noreturn]] void WrongKind(const LayoutControl& c) {
        throw platform::Exception(
            QStringLiteral("Invalid layout: \"%1\" cannot be a %2").arg(c.name, c.kind));
    }

    QWidget* Create(const LayoutControl& c) {
        QWidget* control = nullptr;
        if (c.kind == QLatin1String("image") || c.kind == QLatin1String("label"))
            control = CreateLabel(c);
        else if (c.kind == QLatin1String("panel"))
            control = CreatePanel(c);
        else if (c.kind == QLatin1String("progressBar"))
            control = CreateBar(c);
        else
            control = CreateButton(c);
        control->setObjectName(c.name);
        SetControlTag(control, c.tag);
        if (!c.visible)
            control->hide();
        if (!c.onClick.isEmpty()) {
            auto* button = qobject_cast<TImgBtn*>(control);
            const auto handler = Handlers().find(c.onClick);
            if (button == nullptr || handler == Handlers().end())
                throw platform::Exception(
                    QStringLiteral("Invalid layout: \"%1\" cannot run \"%2\"").arg(c.name, c.onClick));
            TMainForm* window = &w_;
            const Handler method = handler->second;
            QObject::connect(button, &TImgBtn::clicked, window, [window, method, button] {
                ShowingExceptions([&] { (window->*method)(button); });
            });
        }
        return control;
    }

    QWidget* CreateLabel(const LayoutControl& c) {
        auto* label = new QLabel(&w_);
        label->setGeometry(c.bounds);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setAutoFillBackground(false);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(c.alignment | Qt::AlignVCenter);
        label->setLayoutDirection(Qt::LeftToRight);
        if (c.font) {
            label->setFont(ControlFont(*c.font, w_.font()));
            if (c.font->color) {
                QPalette palette = label->palette();
                palette.setColor(QPalette::WindowText, *c.font->color);
                label->setPalette(palette);
            }
        }
        label->setText(c.caption);
        const auto picture = c.pictures.find(QStringLiteral("Picture"));
        if (picture != c.pictures.end()) {
            const TPicture p = LoadPicture(picture->second, c.name);
            label->setPixmap(QPixmap::fromImage(p.Image()));
            if (c.autoSize)
                label->resize(p.Image().size());
        }
        if (c.kind == QLatin1String("image")) {
            Bind(c, "background", w_.background, label);
        } else {
            Bind(c, "downloadStatus", w_.downloadStatus, label);
            Bind(c, "lblStatus", w_.lblStatus, label);
            Bind(c, "speedStatus", w_.speedStatus, label);
        }
        if (c.name == QLatin1String("background") && c.kind != QLatin1String("image"))
            WrongKind(c);
        return label;
    }

    QWidget* CreatePanel(const LayoutControl& c) {
        auto* panel = new QWidget(&w_);
        panel->setGeometry(c.bounds);
        panel->setAccessibleName(c.caption);
        Bind(c, "Panel1", w_.Panel1, panel);
        return panel;
    }

    QWidget* CreateBar(const LayoutControl& c) {
        auto* bar = new TGlowProgressBar(&w_);
        bar->setGeometry(c.bounds);
        bar->SetProgressDirection(static_cast<TProgressDirection>(c.direction));
        for (const auto& [property, resource] : c.pictures) {
            const QImage image = LoadPicture(resource, c.name).Image();
            if (property == QLatin1String("Background"))
                bar->SetBackground(image);
            else if (property == QLatin1String("Bar"))
                bar->SetBar(image);
            else if (property == QLatin1String("Decoration"))
                bar->SetDecoration(image);
            else
                bar->SetPeak(image);
        }
        bar->SetPeakX(c.peakOffsetX);
        bar->SetPeakY(c.peakOffsetY);
        bar->SetDecorX(c.decorationOffsetX);
        bar->SetDecorY(c.decorationOffsetY);
        if (c.min)
            bar->SetMin(*c.min);
        if (c.max)
            bar->SetMax(*c.max);
        if (c.position)
            bar->SetPosition(*c.position);
        Bind(c, "file_progress", w_.file_progress, bar);
        Bind(c, "total_progress", w_.total_progress, bar);
        return bar;
    }

    QWidget* CreateButton(const LayoutControl& c) {
        auto* button = new TImgBtn(&w_);
        // Connected before the pictures are given: giving them cuts them.
        QObject::connect(
            button, &TImgBtn::FrameSizeMismatch, button,
            [](const QString& text, const QString& caption) { platform::MessageBox(text, caption); });
        button->setGeometry(c.bounds);
        button->setAccessibleName(c.caption);
        // Every button of the window takes the size of the picture it shows.
        button->SetAutoSize(true);
        button->SetFramesCount(c.framesCount);
        button->SetInterval(c.interval);
        for (const auto& [property, resource] : c.pictures) {
            const TPicture picture = LoadPicture(resource, c.name);
            if (property == QLatin1String("Picture"))
                button->SetPicture(picture);
            else if (property == QLatin1String("OverPict"))
                button->SetOverPict(&picture);
            else if (property == QLatin1String("DownPict"))
                button->SetDownPict(&picture);
            else if (property == QLatin1String("UpPict"))
                button->SetUpPict(&picture);
            else
                button->SetDisPict(&picture);
        }
        if (!c.enabled)
            button->SetEnabled(false);
        Bind(c, "CloseBtn", w_.CloseBtn, button);
        Bind(c, "MinBtn", w_.MinBtn, button);
        Bind(c, "WebsiteBtn", w_.WebsiteBtn, button);
        Bind(c, "ForumBtn", w_.ForumBtn, button);
        Bind(c, "FbBtn", w_.FbBtn, button);
        Bind(c, "CpBtn", w_.CpBtn, button);
        Bind(c, "engBtn", w_.engBtn, button);
        Bind(c, "secondlangBtn", w_.secondlangBtn, button);
        Bind(c, "StartBtn", w_.StartBtn, button);
        Bind(c, "FullCheckBtn", w_.FullCheckBtn, button);
        Bind(c, "LbBtn", w_.LbBtn, button);
        return button;
    }

    TMainForm& w_;
};

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {}

TMainForm::~TMainForm() {
    // The fixed release order: the news panel, the driver (which waits for a run still going on), the
    // drag mask, the pack, the status texts, then the window itself.
    newsBrowser.reset();
    for (QWidget* control : controls_)
        control->removeEventFilter(this);
    driver.reset();
    dragMask.reset();
    imagePack.reset();
    statusTexts.reset();
    if (MainFormFG == this)
        MainFormFG = nullptr;
    if (MainForm == this)
        MainForm = nullptr;
}

TMainForm* TMainForm::CreateForm(TMainForm*& reference, QWidget* parent) {
    auto* window = new TMainForm(parent);
    reference = window;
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
    return MainForm != nullptr ? MainForm->settings_ : settings_;
}

bool TMainForm::IsBackground() const {
    return MainForm == this;
}

void TMainForm::LoadLayout() {
    try {
        const auto json = platform::LoadResource(platform::ResourceType::RcData,
                                                 platform::ResourceId::Name(QLatin1String(kLayoutResource)));
        if (!json)
            throw platform::Exception(QStringLiteral("Invalid layout: the bundle holds no layout"));
        const Layout layout = ParseLayout(*json);
        MainWndLayoutBuilder(*this).Build(layout);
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
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
        delete *it;
    controls_.clear();
    background = downloadStatus = lblStatus = speedStatus = nullptr;
    file_progress = total_progress = nullptr;
    CloseBtn = MinBtn = WebsiteBtn = ForumBtn = FbBtn = CpBtn = engBtn = secondlangBtn = StartBtn =
        FullCheckBtn = LbBtn = nullptr;
    Panel1 = nullptr;
    BindViews();
}

void TMainForm::StartRun(bool fullCheck) {
    if (runStarter) {
        runStarter(*this, fullCheck);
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

void TMainForm::SetRunStarter(RunStarter starter) {
    runStarter = std::move(starter);
}
void TMainForm::SetWindowMover(WindowMover mover) {
    windowMover = std::move(mover);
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
    for (QWidget* control : controls_) {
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
    if (MainForm != nullptr && MainForm != this)
        MainForm->ShapeAround(ControlsRegion(false));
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
    for (QWidget* control : controls_)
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
    for (QWidget* control : controls_) {
        if (control->isHidden() || ControlTag(control) == 0 || qobject_cast<TImgBtn*>(control) != nullptr)
            continue;
        painter.fillRect(control->geometry(), Qt::white);
    }
}

bool TMainForm::HitTest(QPoint globalPosition) {
    if (!isEnabled())
        return false;
    if (IsBackground()) {
        lastHitWasDrag = false;
        return true;
    }
    const QPoint local = mapFromGlobal(globalPosition);
    const bool inside = dragMask && !dragMask->isNull() && dragMask->rect().contains(local);
    lastHitWasDrag = inside && dragMask->constScanLine(local.y())[local.x()] != 0;
    return lastHitWasDrag;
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
    if (windowMover) {
        windowMover(top, event->globalPosition().toPoint());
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
