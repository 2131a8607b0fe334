/*
 * Defines the looks as tables of colours and sizes and turns each into one finished style sheet. A
 * maker function fills a SkinLook and passes it through finished(), which stores the text from
 * buildStyleSheet() in the look itself. allSkinLooks() runs the makers once and keeps the results
 * in a constant list, and the other two lookups hand out entries of that list. The frame and the
 * title bar's height, gradient and alignment are not in the sheet: SkinnedWindow and its title bar
 * read those fields directly.
 */
#include "platform/skin/skin_look.h"

namespace {

// Gives #rrggbb for the sheet: QColor(0, 61, 178) becomes #003db2. Alpha is dropped, and an
// invalid colour would come out as black, so optional colours are tested with isValid() before
// they get here.
QString rgb(const QColor& c)
{
    return c.name();
}

// The whole style sheet of a window in this look, built once per look so that applying a look
// only hands a finished string to each window.
QString buildStyleSheet(const SkinLook& l)
{
    // Each arg() call fills the lowest-numbered placeholders still open, so the calls of a chain
    // must follow the order of the numbers. Every piece ends in a line break, because
    // SkinnedWindow::restyle() appends the window's own sheet directly behind this text.
    QString s;
    s += QStringLiteral("SkinnedWindow { background: %1; }\n").arg(rgb(l.background));

    // Title bar and its buttons.
    s += QStringLiteral("QLabel#skinCaption { color: %1; background: transparent; }\n").arg(rgb(l.titleText));
    // Filled in three steps: %1 to %3 take the colours, %4 the radius, %5 and %6 the hover and
    // pressed faces. With 14px of content and a 1px border on each side a button is 16px square,
    // so a radius of 8 makes it round.
    s += QStringLiteral("#skinTitleBar QToolButton { color: %1; background: %2; border: 1px solid %3;"
                        " border-radius: %4px; min-width: 14px; max-width: 14px; min-height: 14px; max-height: 14px;"
                        " padding: 0px; font-weight: bold; }\n"
                        "#skinTitleBar QToolButton:hover { background: %5; }\n"
                        "#skinTitleBar QToolButton:pressed { background: %6; }\n")
             .arg(rgb(l.titleButtonText), rgb(l.titleButton), rgb(l.titleButtonBorder))
             .arg(l.titleButtonRadius)
             .arg(rgb(l.titleButton.lighter(125)), rgb(l.titleButton.darker(125)));

    // Adds a rule for one button by its object name, which must match the name SkinTitleBar gives
    // it. An invalid colour adds nothing, and the button keeps the titleButton face. The rule sets
    // just face and border; the glyph stays in titleButtonText.
    const auto face = [&s](const char* button, const QColor& colour) {
        if (colour.isValid())
            s += QStringLiteral("#skinTitleBar QToolButton#%1 { background: %2; border-color: %3; }\n")
                     .arg(QLatin1String(button), rgb(colour), rgb(colour.darker(115)));
    };
    face("skinMinimizeButton", l.minimizeButton);
    face("skinMaximizeButton", l.maximizeButton);

    // Menu bar and its menus.
    s += QStringLiteral("QMenuBar#skinMenuBar { background: %1; color: %2; border-bottom: 1px solid %3; }\n"
                        "QMenuBar#skinMenuBar::item { background: transparent; padding: 2px 6px; }\n"
                        "QMenuBar#skinMenuBar::item:selected { background: %4; color: %5; }\n"
                        "QMenu { background: %6; color: %7; border: 1px solid %3; }\n"
                        "QMenu::item:selected { background: %4; color: %5; }\n")
             .arg(rgb(l.menuBar), rgb(l.menuText), rgb(l.frameBorder), rgb(l.highlight), rgb(l.highlightText),
                  rgb(l.editBack), rgb(l.editText));

    // Push buttons.
    s += QStringLiteral(
             "QPushButton { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 %1, stop:1 %2);"
             " color: %3; border: 1px solid %4; border-radius: %5px; padding: 1px 4px; }\n"
             "QPushButton:hover { border-color: %6; }\n"
             "QPushButton:pressed { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 %2, stop:1 %1); }\n"
             "QPushButton:disabled { color: %7; border-color: %7; }\n")
             .arg(rgb(l.buttonTop), rgb(l.buttonBottom), rgb(l.buttonText), rgb(l.buttonBorder))
             .arg(l.buttonRadius)
             .arg(rgb(l.buttonHoverBorder), rgb(l.buttonBottom.darker(140)));

    // A window marks the button that stands out with the property accent=true.
    s += QStringLiteral("QPushButton[accent=\"true\"] { background: %1; border: 1px solid %2; }\n"
                        "QPushButton[accent=\"true\"]:pressed { background: %3; }\n")
             .arg(rgb(l.accentButton), rgb(l.accentButton.darker(160)), rgb(l.accentButton.darker(125)));

    // Group boxes and their captions. The caption sits on the frame's top line; its own opaque
    // background keeps the line from running through the text.
    const QColor captionBack = l.groupCaptionBack.isValid() ? l.groupCaptionBack : l.background;
    // margin-top moves the frame's top line down, so that the caption, placed from the margin's
    // edge, can lie across it. For DeepBlue this gives a border of 2px solid #0a2a7a with radius
    // 0px, and a caption in #001a66 on #ffd24a.
    s += QStringLiteral("QGroupBox { border: %1px solid %2; border-radius: %3px; margin-top: 7px; }\n"
                        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0px 3px;"
                        " color: %4; background: %5; }\n")
             .arg(l.groupBorderWidth)
             .arg(rgb(l.groupBorder))
             .arg(l.groupRadius)
             .arg(rgb(l.groupCaption), rgb(captionBack));

    // Edit fields, text boxes and lists.
    s += QStringLiteral(
             "QLineEdit, QPlainTextEdit, QTextEdit, QListView, QListWidget, QComboBox {"
             " background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
             " selection-background-color: %5; selection-color: %6; }\n"
             "QProgressBar { background: %1; border: 1px solid %3; border-radius: %4px; text-align: center; }\n"
             "QProgressBar::chunk { background: %5; }\n")
             .arg(rgb(l.editBack), rgb(l.editText), rgb(l.editBorder))
             .arg(l.editRadius)
             .arg(rgb(l.highlight), rgb(l.highlightText));

    // Check boxes and radio buttons: the mark is the indicator's inner square or dot.
    s += QStringLiteral("QCheckBox, QRadioButton { spacing: 4px; color: %1; }\n"
                        "QCheckBox::indicator, QRadioButton::indicator { width: 7px; height: 7px; padding: 2px;"
                        " border: 1px solid %2; background: %3; }\n"
                        "QCheckBox::indicator { border-radius: %4px; }\n"
                        "QRadioButton::indicator { border-radius: 6px; }\n"
                        "QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: %5; }\n"
                        "QCheckBox::indicator:checked { background: qlineargradient(x1:0,y1:0,x2:1,y2:1,"
                        " stop:0 %6, stop:1 %7); background-clip: content; }\n"
                        "QRadioButton::indicator:checked { background: qradialgradient(cx:0.5,cy:0.5,radius:0.5,"
                        " fx:0.5,fy:0.5, stop:0 %6, stop:0.55 %6, stop:0.65 %3); }\n")
             .arg(rgb(l.windowText), rgb(l.indicatorBorder), rgb(l.indicatorBack))
             .arg(l.checkRadius)
             .arg(rgb(l.buttonHoverBorder), rgb(l.indicatorMark), rgb(l.indicatorMark.darker(130)));
    return s;
}

// Must be the last step of a maker: the sheet is text made from the values at this moment, so a
// colour changed afterwards would reach the palette and the painted frame but not the sheet.
SkinLook finished(SkinLook look)
{
    look.controlStyleSheet = buildStyleSheet(look);
    return look;
}

// Luna blue: blue title bar with a white caption, beige window, green marks.
SkinLook makeWinXp()
{
    // Fields not set here keep the defaults of SkinLook: the title gradient runs left to right,
    // the caption is left-aligned, group frames are 1 pixel wide, and the minimize and maximize
    // buttons share titleButton.
    SkinLook l;
    l.name = QStringLiteral("WinXP");
    l.frameBorder = QColor(0, 61, 178);
    l.borderWidth = 3;
    l.background = QColor(236, 233, 216);
    l.windowText = Qt::black;
    l.titleStart = QColor(0, 88, 238);
    l.titleEnd = QColor(61, 149, 255);
    l.titleText = Qt::white;
    // 3 + 26 = 29 pixels with the border, the most a look may take above the fixed controls.
    l.titleHeight = 26;
    l.titleButton = QColor(46, 114, 233);
    l.titleButtonBorder = Qt::white;
    l.titleButtonText = Qt::white;
    l.titleButtonRadius = 3;
    l.menuBar = QColor(236, 233, 216);
    l.menuText = Qt::black;
    l.highlight = QColor(49, 106, 197);
    l.highlightText = Qt::white;
    l.buttonTop = QColor(255, 255, 255);
    l.buttonBottom = QColor(214, 208, 197);
    l.buttonBorder = QColor(0, 60, 116);
    l.buttonHoverBorder = QColor(229, 166, 50);
    l.buttonText = Qt::black;
    l.buttonRadius = 3;
    l.accentButton = QColor(0, 84, 227);
    l.groupBorder = QColor(208, 208, 191);
    l.groupRadius = 4;
    l.groupCaption = QColor(0, 70, 213);
    l.editBack = Qt::white;
    l.editBorder = QColor(127, 157, 185);
    l.editText = Qt::black;
    l.editRadius = 0;
    l.indicatorBorder = QColor(28, 81, 128);
    l.indicatorBack = Qt::white;
    // A checked box fades from this green at the top left to a darker one at the bottom right. A
    // radio dot stays solid to 0.55 of its radius, then runs into indicatorBack by 0.65.
    l.indicatorMark = QColor(33, 161, 33);
    l.checkRadius = 0;
    return finished(l);
}

// Graphite metal with lime-green accents and a dark menu bar.
SkinLook makeProtein()
{
    SkinLook l;
    l.name = QStringLiteral("Protein");
    l.frameBorder = QColor(47, 51, 55);
    l.borderWidth = 2;
    l.background = QColor(213, 216, 220);
    l.windowText = QColor(28, 31, 34);
    l.titleStart = QColor(120, 127, 135);
    l.titleEnd = QColor(40, 44, 48);
    l.titleVertical = true;
    l.titleText = QColor(214, 240, 178);
    l.titleHeight = 24;
    l.titleButton = QColor(139, 195, 74);
    l.titleButtonBorder = QColor(30, 42, 16);
    l.titleButtonText = QColor(30, 42, 16);
    l.titleButtonRadius = 2;
    // Only the bar itself is dark: the menus that drop from it take editBack and editText, so
    // menuText has to be readable on this colour alone.
    l.menuBar = QColor(74, 79, 85);
    l.menuText = QColor(240, 240, 240);
    l.highlight = QColor(124, 179, 66);
    l.highlightText = Qt::black;
    l.buttonTop = QColor(244, 245, 246);
    l.buttonBottom = QColor(170, 176, 183);
    l.buttonBorder = QColor(74, 79, 85);
    l.buttonHoverBorder = QColor(124, 179, 66);
    l.buttonText = QColor(28, 31, 34);
    l.buttonRadius = 2;
    l.accentButton = QColor(76, 122, 36);
    l.groupBorder = QColor(110, 116, 123);
    l.groupRadius = 0;
    l.groupCaption = QColor(51, 105, 30);
    l.editBack = QColor(250, 251, 251);
    l.editBorder = QColor(90, 96, 103);
    l.editText = QColor(20, 20, 20);
    l.editRadius = 2;
    l.indicatorBorder = QColor(74, 79, 85);
    l.indicatorBack = QColor(244, 245, 246);
    l.indicatorMark = QColor(124, 179, 66);
    l.checkRadius = 2;
    return finished(l);
}

// Aqua: light pinstripe grey, centred caption, a round red close button, pill-shaped blue buttons.
SkinLook makeMacOs()
{
    SkinLook l;
    l.name = QStringLiteral("MacOS");
    l.frameBorder = QColor(122, 122, 122);
    l.borderWidth = 1;
    l.background = QColor(232, 232, 232);
    l.windowText = QColor(26, 26, 26);
    l.titleStart = QColor(246, 246, 246);
    l.titleEnd = QColor(196, 196, 196);
    l.titleVertical = true;
    // SkinTitleBar::setLook() reads this for the caption label, which fills the room the buttons
    // leave; the caption is therefore centred in that room, not across the whole bar.
    l.titleCentred = true;
    l.titleText = QColor(26, 26, 26);
    // 1 + 22 = 23 pixels with the border. The title bar's layout keeps 2 pixels free above and
    // below, which leaves 18 for the 16 pixel buttons.
    l.titleHeight = 22;
    // The face of each title button without a colour of its own, so the window menu button turns
    // red as well as the close button.
    l.titleButton = QColor(255, 95, 87);
    l.titleButtonBorder = QColor(206, 60, 54);
    l.titleButtonText = QColor(122, 13, 8);
    l.titleButtonRadius = 8;
    l.minimizeButton = QColor(255, 189, 46);
    l.maximizeButton = QColor(40, 201, 64);
    l.menuBar = QColor(248, 248, 248);
    l.menuText = Qt::black;
    l.highlight = QColor(56, 117, 215);
    l.highlightText = Qt::white;
    l.buttonTop = QColor(222, 238, 255);
    l.buttonBottom = QColor(120, 178, 238);
    l.buttonBorder = QColor(74, 126, 187);
    l.buttonHoverBorder = QColor(30, 90, 200);
    l.buttonText = Qt::black;
    l.buttonRadius = 11;
    l.accentButton = QColor(30, 110, 220);
    l.groupBorder = QColor(181, 181, 181);
    l.groupRadius = 7;
    l.groupCaption = QColor(77, 77, 77);
    l.editBack = Qt::white;
    l.editBorder = QColor(142, 142, 142);
    l.editText = Qt::black;
    l.editRadius = 3;
    l.indicatorBorder = QColor(109, 143, 184);
    l.indicatorBack = QColor(246, 249, 253);
    l.indicatorMark = QColor(56, 117, 215);
    l.checkRadius = 3;
    return finished(l);
}

// Navy frame and title bar with a gold caption, steel-blue window, square controls.
SkinLook makeDeepBlue()
{
    SkinLook l;
    l.name = QStringLiteral("DeepBlue");
    l.frameBorder = QColor(6, 18, 58);
    l.borderWidth = 4;
    l.background = QColor(197, 210, 234);
    l.windowText = QColor(0, 26, 77);
    l.titleStart = QColor(0, 26, 102);
    l.titleEnd = QColor(21, 70, 184);
    l.titleText = QColor(255, 210, 74);
    // 4 + 25 = 29 pixels: with the border one pixel wider than WinXP's, the title bar has to be
    // one pixel lower to stay within the limit.
    l.titleHeight = 25;
    l.titleButton = QColor(10, 42, 122);
    l.titleButtonBorder = QColor(143, 176, 255);
    l.titleButtonText = Qt::white;
    l.titleButtonRadius = 0;
    l.menuBar = QColor(16, 48, 122);
    l.menuText = Qt::white;
    l.highlight = QColor(21, 70, 184);
    l.highlightText = Qt::white;
    l.buttonTop = QColor(233, 240, 253);
    l.buttonBottom = QColor(160, 184, 230);
    l.buttonBorder = QColor(10, 42, 122);
    l.buttonHoverBorder = QColor(255, 210, 74);
    l.buttonText = QColor(0, 26, 102);
    l.buttonRadius = 0;
    l.accentButton = QColor(21, 70, 184);
    l.groupBorder = QColor(10, 42, 122);
    l.groupBorderWidth = 2;
    l.groupRadius = 0;
    l.groupCaption = QColor(0, 26, 102);
    l.groupCaptionBack = QColor(255, 210, 74);
    l.editBack = QColor(244, 248, 255);
    l.editBorder = QColor(10, 42, 122);
    l.editText = QColor(0, 26, 102);
    l.editRadius = 0;
    l.indicatorBorder = QColor(10, 42, 122);
    l.indicatorBack = QColor(244, 248, 255);
    l.indicatorMark = QColor(10, 42, 122);
    // Squares the check boxes only; radio buttons stay round, as their 6px radius is fixed in the
    // sheet.
    l.checkRadius = 0;
    return finished(l);
}

} // namespace

const QList<SkinLook>& allSkinLooks()
{
    // Built on the first call, once even if several threads arrive together, and constant from
    // then on. WinXP must stay first, because winXpLook() takes the first entry. Each look needs a
    // name of its own, since skinLookByName() stops at the first match.
    static const QList<SkinLook> looks { makeWinXp(), makeProtein(), makeMacOs(), makeDeepBlue() };
    return looks;
}

const SkinLook& winXpLook()
{
    return allSkinLooks().constFirst();
}

// Returns the address of the entry in the static list, not of a copy, so the pointer stays good
// while the program runs and must not be deleted. Callers have to test for nullptr, which a name
// such as "winxp" gives.
const SkinLook* skinLookByName(const QString& name)
{
    for (const SkinLook& look : allSkinLooks()) {
        if (look.name == name)
            return &look;
    }
    return nullptr;
}
