/*
 * Sends one typed line over the FTP connection that the main browser window owns, so that window
 * and its IdFTP1 must exist before Send is pressed. The constructor places a label, an edit box
 * and two buttons by hand and routes both clicks through guarded() with the program's dialogs. The
 * context is kept by reference and must outlive the window.
 */
#include "evox/send_command_window.h"

#include "app/app_context.h"
#include "browser/browser_window.h"
#include "platform/dialogs/error_display.h"
#include "platform/ftp/ftp_client.h"

namespace {

const QSize kClientSize(300, 118);

QPushButton* addButton(QWidget* window, const char* name, const QString& caption, const QRect& geometry,
                       const QString& hint)
{
    auto* button = new QPushButton(caption, window);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setAccessibleName(caption);
    button->setToolTip(hint);
    return button;
}

} // namespace

TForm8::TForm8(AppContext& context)
    : SkinnedWindow(QStringLiteral("Send Evolution-X a Command"), kClientSize, CloseButton)
    , m_context(context)
{
    setObjectName(QStringLiteral("TForm8"));
    const int top = contentTop() + 8;
    const int inner = kClientSize.width() - 16;

    Label1 = new QLabel(QStringLiteral("Command"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setGeometry(8, top, inner, 16);

    suiEdit1 = new QLineEdit(this);
    suiEdit1->setObjectName(QStringLiteral("suiEdit1"));
    suiEdit1->setGeometry(8, top + 18, inner, 21);
    suiEdit1->setAccessibleName(QStringLiteral("Command"));
    Label1->setBuddy(suiEdit1);

    // Measured up from the bottom edge: 118 - 8 - 27 = 83. Close starts at 300 - 98 = 202 and is
    // 90 wide, so it ends at 292, leaving the same 8 pixels at the right as the edit box does.
    const int buttonTop = kClientSize.height() - 8 - 27;
    suiButton1 = addButton(this, "suiButton1", QStringLiteral("Send"), QRect(8, buttonTop, 90, 27),
                           QStringLiteral("This will send the command you typed in the box to EvoX."));
    suiButton2
        = addButton(this, "suiButton2", QStringLiteral("Close"), QRect(kClientSize.width() - 98, buttonTop, 90, 27),
                    QStringLiteral("This will close this dialog."));

    connect(suiButton1, &QPushButton::clicked, this,
            [this] { guarded(*m_context.dialogs, this, [this] { suiButton1Click(); }); });
    connect(suiButton2, &QPushButton::clicked, this,
            [this] { guarded(*m_context.dialogs, this, [this] { suiButton2Click(); }); });
    centreOnScreen();
}

void TForm8::suiButton1Click()
{
    // Sent as typed, blanks included; the reply, whatever its code, is not shown.
    m_context.windows.mainForm->IdFTP1->sendRaw(suiEdit1->text());
}

void TForm8::suiButton2Click()
{
    // Only hidden, so the typed command is still in the box if the window is shown again.
    hide();
}
