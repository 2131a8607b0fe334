/*
 * Lays out a small fixed-size dialog with one text field and two buttons, and passes the typed
 * text to the connection given by setConnection(), which has to be called before the first Send
 * because the pointer starts out null.
 */
#include "browser/send_command_window.h"

#include "services/app_services.h"
#include "platform/dialogs/error_display.h"
#include "platform/ftp/ftp_client.h"
#include "platform/skin/controls.h"

namespace {

const QSize kClientSize(300, 118);

} // namespace

TForm8::TForm8(AppServices& context)
    : SkinnedWindow(QStringLiteral("Send Evolution-X a Command"), kClientSize, CloseButton)
    , m_context(context)
{
    setObjectName(QStringLiteral("TForm8"));
    const int top = contentTop() + 8;
    const int inner = kClientSize.width() - 16;

    Label1 = makeBoldLabel(this, "Label1", QStringLiteral("Command"), QRect(8, top, inner, 16));
    suiEdit1 = makeLabelledEdit(this, "suiEdit1", Label1, QRect(8, top + 18, inner, 21));

    // Measured from the bottom: 118 - 8 - 27 puts the buttons at 83, with a margin of 8 below
    // them.
    const int buttonTop = kClientSize.height() - 8 - 27;
    suiButton1 = makeButton(this, "suiButton1", QStringLiteral("Send"), QRect(8, buttonTop, 90, 27),
                            QStringLiteral("This will send the command you typed in the box to EvoX."));
    suiButton2
        = makeButton(this, "suiButton2", QStringLiteral("Close"), QRect(kClientSize.width() - 98, buttonTop, 90, 27),
                     QStringLiteral("This will close this dialog."));

    connectGuarded(*m_context.dialogs, suiButton1, &QPushButton::clicked, this, &TForm8::suiButton1Click);
    connectGuarded(*m_context.dialogs, suiButton2, &QPushButton::clicked, this, &TForm8::suiButton2Click);
    centreOnScreen();
}

QCoro::Task<> TForm8::suiButton1Click()
{
    // Sent as typed, blanks included; the reply, whatever its code, is not shown.
    co_await m_connection->sendRaw(suiEdit1->text());
}

void TForm8::suiButton2Click()
{
    // The window is hidden, not destroyed, so the typed text is still there when it is shown
    // again.
    hide();
}
