#pragma once

#include "platform/skin/skin_look.h"

#include <QWidget>

class QMenuBar;
class QToolButton;
class SkinTitleBar;

// A top-level window drawn by the program itself: a coloured frame, its own title bar with the
// caption and the title-bar buttons the window asks for, a menu bar inside the frame when the
// window has one, and controls placed at fixed positions in the window's area (the title bar
// and menu bar lie inside that area, as the controls' positions expect).
class SkinnedWindow : public QWidget
{
    Q_OBJECT
public:
    enum TitleButton {
        MinimizeButton = 0x1,
        MaximizeButton = 0x2,
        CloseButton = 0x4,
        SystemMenuButton = 0x8,
    };
    Q_DECLARE_FLAGS(TitleButtons, TitleButton)

    SkinnedWindow(const QString& caption, const QSize& clientSize, TitleButtons buttons, QWidget* parent = nullptr);

    QMenuBar* menuBar(); // created on first use, under the title bar
    QWidget* titleBar() const;
    int contentTop() const; // first row below the title bar (and the menu bar)

    void applyLook(const SkinLook& look);
    const SkinLook& look() const { return m_look; }
    // Style sheet lines of the window itself (colours and fonts its controls always keep),
    // applied after the look's.
    void setOwnStyleSheet(const QString& sheet);

    // Visible, raised, activated, not modal. A visible window is only brought to the front.
    void showWindow();
    void centreOnScreen();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutChrome();
    void restyle();

    SkinTitleBar* m_titleBar = nullptr;
    QWidget* m_menuHolder = nullptr; // the menu bar's parent, as wide as the frame's inside
    QMenuBar* m_menuBar = nullptr;
    SkinLook m_look;
    QString m_ownSheet;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SkinnedWindow::TitleButtons)
