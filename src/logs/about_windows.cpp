/*
 * Builds the program's picture about box and the two dashboard about windows. The picture box is a
 * plain frameless widget that hides itself on a click. The dashboard windows share one base class
 * that does the whole layout and click handling; the two subclasses supply only an object name, a
 * size, the text lines and a web address. The context is held by reference in both kinds and must
 * outlive them, as the click handlers use its dialogs.
 */
#include "logs/about_windows.h"

#include "services/app_services.h"
#include "logs/web_sites.h"
#include "platform/dialogs/error_display.h"
#include "platform/skin/controls.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>

TForm10::TForm10(AppServices& context)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    , m_context(context)
{
    setObjectName(QStringLiteral("TForm10"));
    setWindowTitle(QStringLiteral("About..."));
    setFixedSize(453, 338);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    // One pixel wider and two taller than the fixed window, so the label covers it completely and
    // the surplus is cut off at the right and bottom.
    Image1->setGeometry(0, 0, 454, 340);
    Image1->setPixmap(QPixmap(QStringLiteral(":/images/about.jpg")));
    Image1->setAccessibleName(QStringLiteral("About Quorvane Remote 2"));
    // QLabel has no clicked signal, so the click is picked up in eventFilter() instead.
    Image1->installEventFilter(this);
    // Without a primary screen the position is left to the window system. On an available area of
    // 1920 x 1040 at 0,0 the centre is 959,519; minus the window's own centre 226,168 this puts
    // the top left corner at 733,351.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool TForm10::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on the release of whichever mouse button was pressed. Returning true ends the event
    // here, so the label does not handle it as well.
    if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
        guarded(*m_context.dialogs, this, [this] { Image1Click(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm10::Image1Click()
{
    hide();
}

void TForm10::showWindow()
{
    // show() does nothing for a window that is already visible, so the next two calls are what
    // bring one forward from behind others.
    show();
    raise();
    activateWindow();
}

DashboardAboutWindow::DashboardAboutWindow(AppServices& context, const QString& objectName, const QSize& clientSize,
                                           const QStringList& lines, const QString& webAddress)
    : SkinnedWindow(QStringLiteral("About...."), clientSize, CloseButton)
    , m_context(context)
    , m_webAddress(webAddress)
{
    setObjectName(objectName);
    const int top = contentTop() + 6;
    suiMemo1 = new QPlainTextEdit(this);
    suiMemo1->setObjectName(QStringLiteral("suiMemo1"));
    // Centred across the window: a client width of 294 puts the box at (294 - 273) / 2 = 10, a
    // width of 290 at 8. The buttons take their positions from the box and so must be made after
    // it.
    suiMemo1->setGeometry((clientSize.width() - 273) / 2, top, 273, 241);
    suiMemo1->setPlainText(lines.join(QLatin1Char('\n')));
    suiMemo1->setAccessibleName(QStringLiteral("About"));
    const int buttonTop = top + 241 + 6;
    suiButton1 = makeButton(this, "suiButton1", QStringLiteral("Web-Site"), QRect(suiMemo1->x(), buttonTop, 80, 27));
    // Lines up with the right edge of the box: with the box at 10 the button runs from 203 to 283,
    // which is 10 + 273.
    suiButton2
        = makeButton(this, "suiButton2", QStringLiteral("Close"), QRect(suiMemo1->x() + 273 - 80, buttonTop, 80, 27));
    connectGuarded(*m_context.dialogs, suiButton1, &QPushButton::clicked, this, &DashboardAboutWindow::suiButton1Click);
    connectGuarded(*m_context.dialogs, suiButton2, &QPushButton::clicked, this, &DashboardAboutWindow::suiButton2Click);
    // Long lines wrap at the box's edge for reading; the text itself keeps its lines.
    suiMemo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The selector names the object, so the font rule depends on the objectName set above and does
    // not reach other widgets.
    setOwnStyleSheet(QStringLiteral("QPlainTextEdit#suiMemo1 { font-family: 'MS Sans Serif'; font-size: 8pt; }"));
    centreOnScreen();
}

void DashboardAboutWindow::suiButton1Click()
{
    // The browser's success is not the program's business.
    QDesktopServices::openUrl(QUrl(m_webAddress));
}

void DashboardAboutWindow::suiButton2Click()
{
    // Goes through the close event, unlike the plain hide() of the picture window.
    close();
}

// Each entry becomes one line of the box. Sentences are broken by hand across entries, so a change
// of wording may need the neighbouring entries broken anew.
TForm12::TForm12(AppServices& context)
    : DashboardAboutWindow(context, QStringLiteral("TForm12"), QSize(294, 316),
                           {
                               QStringLiteral("- FTP Server; connect with a standard ftp client from your "),
                               QStringLiteral("PC, and copy files to / from your XBOX as you like."),
                               QStringLiteral("- Telnet Server; Telnet to your xbox"),
                               QStringLiteral("- Copy games and applications directly to the XBOX "),
                               QStringLiteral("Harddisk and run them from there."),
                               QStringLiteral("- Create backups of all your original games."),
                               QStringLiteral("- Integrated configurable menu system, to launch all your "),
                               QStringLiteral("favorite games and applications on HD"),
                               QStringLiteral("- Flash the BIOS on the XBOX console, for easy bios "),
                               QStringLiteral("upgrades."),
                               QStringLiteral("- Replace the original M$ dashbord, or run from a cd/dvd"),
                               QStringLiteral("- Easy network setup, set static IP for your XBOX or use "),
                               QStringLiteral("DHCP server."),
                               QStringLiteral("- Upgrade your harddisk, format/partition easily from "),
                               QStringLiteral("EvolutionX, and take advantage of cheap 80G+ "),
                               QStringLiteral("harddisks instead of the original 8G"),
                               QStringLiteral("EvolutionX will run on all modded boxes, but in order to "),
                               QStringLiteral("use all features the EvolutionX BIOS have to be used."),
                           },
                           evolutionXWebSite())
{
}

TForm13::TForm13(AppServices& context)
    : DashboardAboutWindow(context, QStringLiteral("TForm13"), QSize(290, 313),
                           {
                               QStringLiteral("No info at this moment until the NEW version of neXgen "),
                               QStringLiteral("is going to be released."),
                           },
                           nexgenWebSite())
{
}
