#include "app/app_context.h"
#include "app/main_window.h"
#include "nexgen/console_address.h"
#include "nexgen/log_viewer_window.h"
#include "settings/connection_options_window.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

// The neXgen web commands of the main window. The console acts on the request itself, so the
// log states the expected result at once and the answer is only drained and dropped.

namespace {

// A console that never answers must not keep requests open for ever, hence the time-out.
void requestPage(QNetworkAccessManager* http, int timeoutMs, const QUrl& address)
{
    QNetworkRequest request(address);
    request.setTransferTimeout(timeoutMs);
    // Nothing is done with the answer, so a redirect is not followed either.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = http->get(request);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace

void TForm1::suiButton1Click()
{
    m_context.windows.form9->navigate(
        consolePageAddress(m_context.windows.form2->Edit1->text(), QStringLiteral("/log.html")));
    appendLog(QStringLiteral("Loaded Log viewer..."));
    m_context.windows.form9->showWindow();
}

void TForm1::suiButton2Click()
{
    requestPage(HTTP, webCommandTimeoutMs,
                consolePageAddress(m_context.windows.form2->Edit1->text(), QStringLiteral("/trayeject.html")));
    appendLog(QStringLiteral("The DVD Tray is now open."));
}

void TForm1::suiButton3Click()
{
    requestPage(HTTP, webCommandTimeoutMs,
                consolePageAddress(m_context.windows.form2->Edit1->text(), QStringLiteral("/trayclose.html")));
    appendLog(QStringLiteral("The DVD Tray is now closed."));
}

void TForm1::suiButton4Click()
{
    requestPage(HTTP, webCommandTimeoutMs,
                consolePageAddress(m_context.windows.form2->Edit1->text(), QStringLiteral("/poweroff.html")));
    appendLog(QStringLiteral("The XBOX is now turned off."));
}

void TForm1::suiButton5Click()
{
    requestPage(HTTP, webCommandTimeoutMs,
                consolePageAddress(m_context.windows.form2->Edit1->text(), QStringLiteral("/reboot.html")));
    appendLog(QStringLiteral("The XBOX is rebooting."));
}
