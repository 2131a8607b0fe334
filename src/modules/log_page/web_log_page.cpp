#include "nexgen/log_page_view.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QObject>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

namespace {

class WebLogPageView : public QWebEngineView, public LogPageView
{
public:
    WebLogPageView(QWidget* parent, LogPageView::LoginQuestion loginQuestion)
        : QWebEngineView(parent)
        , m_loginQuestion(std::move(loginQuestion))
    {
        connect(page(), &QWebEnginePage::authenticationRequired, this,
                [this](const QUrl& address, QAuthenticator* authenticator) {
                    const std::optional<LoginAnswer> answer
                        = m_loginQuestion ? m_loginQuestion(address.host(), authenticator->realm()) : std::nullopt;
                    if (!answer) {
                        *authenticator = QAuthenticator(); // a null authenticator cancels the request
                        return;
                    }
                    authenticator->setUser(answer->user);
                    authenticator->setPassword(answer->password);
                });
    }

    QWidget* widget() override { return this; }
    void load(const QUrl& address) override { QWebEngineView::load(address); }
    void toPlainText(const std::function<void(const QString&)>& done) override { page()->toPlainText(done); }

private:
    LogPageView::LoginQuestion m_loginQuestion;
};

} // namespace

class WebLogPageViewFactory : public QObject, public LogPageViewFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QR_LOG_PAGE_VIEW_FACTORY_IID)
    Q_INTERFACES(LogPageViewFactory)
public:
    LogPageView* create(QWidget* parent, const QRect& geometry, LogPageView::LoginQuestion loginQuestion) override
    {
        // The engine shares OpenGL contexts. Asking for that before the application exists would
        // make every start pay for a shared context (about 120 ms with software rendering), so it
        // is set up here, at the first page.
        if (!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts))
            QtWebEngineQuick::initialize();
        auto* view = new WebLogPageView(parent, std::move(loginQuestion));
        view->setGeometry(geometry);
        view->show();
        return view;
    }
};

#include "web_log_page.moc"
