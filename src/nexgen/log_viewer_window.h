#pragma once

#include "platform/skin/skinned_window.h"

#include <QPushButton>
#include <QUrl>

struct AppServices;
class QAuthenticator;
class QWebEngineView;

// "neXgen Log Viewer": shows the dashboard's log page in a web view.
class TForm9 : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit TForm9(AppServices& context);

    // The web view; it starts the web engine, so it exists only from the first page load on.
    QWebEngineView* HTTP = nullptr;
    QPushButton* suiButton1; // "Close"

    // Starts loading address in the web view; the page loads in the background.
    void navigate(const QUrl& address);
    void suiButton1Click();

private:
    QWebEngineView* webView();
    void pageAuthenticationRequired(const QUrl& address, QAuthenticator* authenticator);

    AppServices& m_context;
};
