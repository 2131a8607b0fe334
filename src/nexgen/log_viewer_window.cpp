#include "nexgen/log_viewer_window.h"

#include "services/app_services.h"
#include "platform/dialogs/error_display.h"
#include "platform/skin/controls.h"

#include <QAuthenticator>
#include <QWebEnginePage>
#include <QWebEngineView>

TForm9::TForm9(AppServices& context)
    : SkinnedWindow(QStringLiteral("neXgen Log Viewer"), QSize(549, 442), CloseButton)
    , m_context(context)
{
    setObjectName(QStringLiteral("TForm9"));
    suiButton1 = makeButton(this, "suiButton1", QStringLiteral("Close"), QRect(8, 408, 80, 27));
    connectGuarded(*m_context.dialogs, suiButton1, &QPushButton::clicked, this, &TForm9::suiButton1Click);
    centreOnScreen();
}

QWebEngineView* TForm9::webView()
{
    if (!HTTP) {
        HTTP = new QWebEngineView(this);
        HTTP->setObjectName(QStringLiteral("HTTP"));
        HTTP->setAccessibleName(QStringLiteral("neXgen Log"));
        HTTP->setGeometry(8, 40, 529, 361);
        connect(HTTP->page(), &QWebEnginePage::authenticationRequired, this,
                [this](const QUrl& address, QAuthenticator* authenticator) {
                    guarded(*m_context.dialogs, this,
                            [&] { pageAuthenticationRequired(address, authenticator); });
                });
        HTTP->show();
    }
    return HTTP;
}

void TForm9::navigate(const QUrl& address)
{
    webView()->load(address);
}

void TForm9::pageAuthenticationRequired(const QUrl& address, QAuthenticator* authenticator)
{
    // The user answers the console's question; the program has no credentials to offer.
    const QString prompt = authenticator->realm().isEmpty()
                               ? address.host()
                               : QStringLiteral("%1 (%2)").arg(address.host(), authenticator->realm());
    const std::optional<LoginAnswer> answer = m_context.dialogs->login(this, prompt);
    if (!answer) {
        *authenticator = QAuthenticator(); // a null authenticator cancels the request
        return;
    }
    authenticator->setUser(answer->user);
    authenticator->setPassword(answer->password);
}

void TForm9::suiButton1Click()
{
    close();
}
