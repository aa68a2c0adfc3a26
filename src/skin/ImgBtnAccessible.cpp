/*
 * Hooks image buttons into Qt's accessibility: a factory wraps a TImgBtn in an interface that
 * reads its pressed state live and routes the press action to TImgBtn::Press.
 */
#include "skin/ImgBtnAccessible.h"

#include "skin/ImgBtn.h"

namespace {

QAccessibleInterface* ImgBtnFactory(const QString& className, QObject* object) {
    // The name test is what makes the static_cast valid; for anything else the null result lets Qt
    // try its other factories.
    if (className == QLatin1String("TImgBtn") && object != nullptr && object->isWidgetType())
        return new TImgBtnAccessible(static_cast<TImgBtn*>(object));
    return nullptr;
}

} // namespace

TImgBtnAccessible::TImgBtnAccessible(TImgBtn* button) : QAccessibleWidget(button, QAccessible::Button) {}

QAccessible::State TImgBtnAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    const auto* button = static_cast<const TImgBtn*>(widget());
    s.pressed = button->Pressed();
    return s;
}

QStringList TImgBtnAccessible::actionNames() const {
    return {pressAction()};
}

void TImgBtnAccessible::doAction(const QString& actionName) {
    if (actionName == pressAction())
        static_cast<TImgBtn*>(widget())->Press();
}

void InstallImgBtnAccessibility() {
    // The static's initialiser runs on the first call only, so repeated calls don't register the
    // factory again.
    static const bool kInstalled = [] {
        QAccessible::installFactory(ImgBtnFactory);
        return true;
    }();
    (void)kInstalled;
}
