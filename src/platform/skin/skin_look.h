#pragma once

#include <QColor>
#include <QList>
#include <QString>

// One look of the skinned windows, as data: the frame, its title bar and menu bar are drawn
// from the colours, the controls inside are dressed by the style sheet built from them.
// Every look keeps borderWidth + titleHeight within the 29 pixels of "WinXP": the windows place
// their controls at fixed positions below that.
struct SkinLook
{
    QString name; // the stored name: "WinXP", "Protein", "MacOS", "DeepBlue"

    // Frame and window area.
    QColor frameBorder;
    int borderWidth = 3;
    QColor background;
    QColor windowText;

    // Title bar: a gradient from titleStart to titleEnd, left to right or top to bottom.
    QColor titleStart;
    QColor titleEnd;
    bool titleVertical = false;
    bool titleCentred = false;
    QColor titleText;
    int titleHeight = 26;
    QColor titleButton; // face of the title-bar buttons
    QColor titleButtonBorder;
    QColor titleButtonText;
    int titleButtonRadius = 3;
    // Faces of the minimize and maximize buttons when they differ from titleButton.
    QColor minimizeButton;
    QColor maximizeButton;

    QColor menuBar;
    QColor menuText;
    QColor highlight; // selected menu item, selected text, progress
    QColor highlightText;

    // Push buttons: a top-to-bottom gradient.
    QColor buttonTop;
    QColor buttonBottom;
    QColor buttonBorder;
    QColor buttonHoverBorder;
    QColor buttonText;
    int buttonRadius = 3;
    // Face of a button that stands out from the others (class "accent"); dark enough for white text.
    QColor accentButton;

    // Group boxes; an invalid captionBack puts the caption on the window's background. Either way
    // the caption hides the frame line it sits on.
    QColor groupBorder;
    int groupBorderWidth = 1;
    int groupRadius = 4;
    QColor groupCaption;
    QColor groupCaptionBack;

    // Edit fields, text boxes and lists.
    QColor editBack;
    QColor editBorder;
    QColor editText;
    int editRadius = 0;

    // Check box and radio button indicators.
    QColor indicatorBorder;
    QColor indicatorBack;
    QColor indicatorMark;
    int checkRadius = 0;

    // Buttons, check boxes, radio buttons, group boxes, edits, text boxes, menus: built from the
    // colours above when the look is made.
    QString controlStyleSheet;
};

const SkinLook& winXpLook();
// Every look the program knows, "WinXP" first.
const QList<SkinLook>& allSkinLooks();
// The look stored under name, or nullptr when the name is none of them (exact, case-sensitive).
const SkinLook* skinLookByName(const QString& name);
