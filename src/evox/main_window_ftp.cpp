#include "app/app_context.h"
#include "app/main_window.h"
#include "platform/dialogs/error_display.h"
#include "platform/ftp/ftp_client.h"
#include "settings/connection_options_window.h"

#include <QFileInfo>

// The dashboard FTP connections of the main window and the EvolutionX actions.

namespace {

const QString kConnectCaption = QStringLiteral("Connect to FTP");
const QString kDisconnectCaption = QStringLiteral("Disconnect");

// One toggle for both connections: an open connection is closed (no QUIT), a closed one takes
// the options window's address and login as they read at this moment.
void toggleConnection(FtpClient& ftp, const ConnectionOptionsWindow& options)
{
    if (ftp.isOpen()) {
        ftp.closeConnection();
        return;
    }
    ftp.setHost(options.Edit1->text());
    ftp.setUser(options.Edit2->text());
    ftp.setPassword(options.Edit3->text());
    ftp.connectAndLogin();
}

void setCaption(QPushButton* button, const QString& caption)
{
    button->setText(caption);
    button->setAccessibleName(caption);
}

// The EvolutionX actions that have no implementation yet share one answer.
void stillUnderDevelopment(AppContext& context, QWidget* parent)
{
    context.dialogs->information(parent, QStringLiteral("Still Under Development!"));
}

} // namespace

void TForm1::connectFtpEvents()
{
    for (FtpClient* ftp : { evoftp, nexftp }) {
        ftp->setPort(21);
        // The console connects back to us; these two connections never use passive mode.
        ftp->setPassive(false);
        ftp->setInitialTransferType(FtpClient::TransferType::Image);
    }
    auto on = [this](FtpClient* ftp, void (FtpClient::*signal)(), void (TForm1::*handler)()) {
        connectGuarded(*m_context.dialogs, ftp, signal, this, handler);
    };
    on(evoftp, &FtpClient::connected, &TForm1::evoftpConnected);
    on(evoftp, &FtpClient::disconnected, &TForm1::evoftpDisconnected);
    on(nexftp, &FtpClient::connected, &TForm1::nexftpConnected);
    on(nexftp, &FtpClient::disconnected, &TForm1::nexftpDisconnected);
}

void TForm1::suiButton6Click()
{
    FileDialogOptions O;
    O.filter = QStringLiteral("XBOX BIOS Files (*.bin)");
    const std::optional<QString> chosen = m_context.dialogs->openFile(this, O);
    if (!chosen)
        return;
    // Only the name goes to the console; the chosen file itself is never read or sent.
    evoftp->sendRaw(QStringLiteral("FLASHBIOS ") + QFileInfo(*chosen).fileName());
}

void TForm1::suiButton7Click()
{
    stillUnderDevelopment(m_context, this);
}

void TForm1::suiButton8Click()
{
    stillUnderDevelopment(m_context, this);
}

void TForm1::suiButton14Click()
{
    stillUnderDevelopment(m_context, this);
}

void TForm1::suiButton17Click()
{
    toggleConnection(*nexftp, *m_context.windows.form2);
}

void TForm1::suiButton18Click()
{
    toggleConnection(*evoftp, *m_context.windows.form3);
}

void TForm1::suiButton19Click()
{
    evoftp->closeConnection();
    nexftp->closeConnection();
}

void TForm1::evoftpConnected()
{
    setCaption(suiButton18, kDisconnectCaption);
}

void TForm1::evoftpDisconnected()
{
    setCaption(suiButton18, kConnectCaption);
}

void TForm1::nexftpConnected()
{
    setCaption(suiButton17, kDisconnectCaption);
}

void TForm1::nexftpDisconnected()
{
    setCaption(suiButton17, kConnectCaption);
}
