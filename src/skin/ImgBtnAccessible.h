#pragma once

#include <QAccessibleWidget>

class TImgBtn;

// What assistive technology sees of an image button: a push button with the accessible name the window
// gave it, whose press action clicks it.
class TImgBtnAccessible : public QAccessibleWidget {
public:
    explicit TImgBtnAccessible(TImgBtn* button);

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
};

// Lets Qt's accessibility use TImgBtnAccessible for every image button; once per process is enough.
void InstallImgBtnAccessibility();
