#include "services/web_commands.h"

#include "platform/text/ansi_text.h"
#include "services/console_address.h"
#include "services/console_profile.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QRegularExpression>

#include <coroutine>
#include <memory>
#include <optional>

namespace {

QString pagePath(WebCommands::Page page)
{
    switch (page) {
    case WebCommands::Page::TrayOpen:
        return QStringLiteral("/trayeject.html");
    case WebCommands::Page::TrayClose:
        return QStringLiteral("/trayclose.html");
    case WebCommands::Page::PowerOff:
        return QStringLiteral("/poweroff.html");
    case WebCommands::Page::Reboot:
        return QStringLiteral("/reboot.html");
    }
    return {};
}

// Waits for a result that a callback delivers; resumes through the event loop.
template <typename T>
struct Delivery
{
    std::optional<T> value;
    std::coroutine_handle<> waiter;
    QObject* context = nullptr;

    // Stores the result before looking for a waiter, so a result that comes ahead of the co_await
    // is found by await_ready(). The handle is taken out with exchange so that it is resumed once
    // at most, and the resume is queued so that the coroutine does not go on inside the network
    // reply's signal.
    void deliver(T result)
    {
        value = std::move(result);
        if (std::coroutine_handle<> h = std::exchange(waiter, nullptr))
            QMetaObject::invokeMethod(context, [h] { h.resume(); }, Qt::QueuedConnection);
    }
};

template <typename T>
struct AwaitDelivery
{
    std::shared_ptr<Delivery<T>> delivery;
    bool await_ready() const noexcept { return delivery->value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) const noexcept { delivery->waiter = h; }
    // Moves the result out, so a Delivery serves one await. The optional itself stays engaged, and
    // a later test of delivery->value still reads as delivered.
    T await_resume() const { return std::move(*delivery->value); }
};

struct PageResult
{
    WebCommands::Outcome outcome;
    QByteArray body;
};

} // namespace

WebCommands::WebCommands(ConsoleProfile& nexProfile, QObject* parent)
    : QObject(parent)
    , HTTP(new QNetworkAccessManager(this))
    , m_profile(nexProfile)
{
    HTTP->setObjectName(QStringLiteral("HTTP"));
}

QUrl WebCommands::address(Page page) const
{
    return consolePageAddress(m_profile.values().address, pagePath(page));
}

QUrl WebCommands::logAddress() const
{
    return consolePageAddress(m_profile.values().address, QStringLiteral("/log.html"));
}

void WebCommands::request(Page page)
{
    start(page, [this, page](const Outcome& outcome) { emit answered(page, outcome.failure, outcome.status); });
}

QCoro::Task<WebCommands::Outcome> WebCommands::send(Page page)
{
    // Shared, since both the callback kept by the reply's connections and the suspended coroutine
    // need it.
    auto delivery = std::make_shared<Delivery<Outcome>>();
    delivery->context = this;
    start(page, [delivery](Outcome outcome) { delivery->deliver(std::move(outcome)); });
    // Named, not braced inside the co_await (GCC 12, see platform/README.md).
    const AwaitDelivery<Outcome> answer{delivery};
    co_return co_await answer;
}

void WebCommands::start(Page page, std::function<void(Outcome)> done)
{
    QNetworkRequest request(address(page));
    // A console that never answers must not keep requests open for ever, hence the time-out.
    request.setTransferTimeout(timeoutMs);
    // Nothing is done with the answer, so a redirect is not followed either.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = HTTP->get(request);
    // Whatever the console sends after its status is never looked at: held in a small buffer,
    // dropped as it comes, and cut off once the status is known.
    reply->setReadBufferSize(64 * 1024);
    // Shared because report is copied into both connections below: a plain bool would be a
    // separate flag in each copy. After a status of 200 the abort makes finished() report a
    // cancelled request, and this flag drops that second outcome.
    auto reported = std::make_shared<bool>(false);
    auto report = [done = std::move(done), reported](Outcome outcome) {
        if (std::exchange(*reported, true))
            return;
        done(std::move(outcome));
    };
    connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, report] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        const int code = status.toInt();
        // A redirect such as 302 counts as success, being below 400; a 404 gives "404 Not Found"
        // when the console sends that reason.
        report({code, code < 400 ? QString()
                                 : QStringLiteral("%1 %2").arg(code).arg(
                                       reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())});
        // Cut off once this signal is over: aborting inside it makes the reply report its error twice.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    // The way out for a request that ends without a status, such as a refused connection: the
    // outcome then has status 0 and the error's text.
    connect(reply, &QNetworkReply::finished, this, [this, reply, report] {
        reply->deleteLater();
        report({0, failureText(reply)});
    });
}

QCoro::Task<WebCommands::PageText> WebCommands::logPage()
{
    QNetworkRequest request(logAddress());
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = HTTP->get(request);
    auto delivery = std::make_shared<Delivery<PageResult>>();
    delivery->context = this;
    auto body = std::make_shared<QByteArray>();
    // The page is kept only up to the limit: a console that sends for ever is cut off there.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, delivery] {
        body->append(reply->readAll());
        // The result is delivered before the abort: abort() emits finished(), whose handler must
        // find the value set, or it would report a time-out instead. A page of exactly 16 MiB
        // still passes this test.
        if (body->size() > MaxLogPageBytes && !delivery->value) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            delivery->deliver(
                {{status, QStringLiteral("The log page is larger than %1 MiB").arg(MaxLogPageBytes / (1024 * 1024))}, {}});
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, delivery] {
        reply->deleteLater();
        if (delivery->value)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.isValid() ? status.toInt() : 0;
        if (code >= 400) {
            delivery->deliver({{code, QStringLiteral("%1 %2").arg(code).arg(
                                          reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())},
                               {}});
            return;
        }
        body->append(reply->readAll());
        delivery->deliver({{code, failureText(reply)}, *body});
    });
    const AwaitDelivery<PageResult> page{delivery};
    const PageResult result = co_await page;
    // A page that broke off halfway, by the time-out for instance, is a failure as well, and its
    // partial text is not returned.
    if (!result.outcome.succeeded())
        co_return PageText{result.outcome, {}};
    co_return PageText{result.outcome, pageText(ansi::fromUtf8OrWindows1252(result.body))};
}

// The order of the steps matters. Comments and the head, script and style elements go first with
// their content, since dropping the tags alone would leave that content as text. Tags that end a
// line become line breaks before the rest are dropped. References are resolved last, so that
// "&lt;b&gt;" shows as "<b>" and is not removed as a tag.
QString WebCommands::pageText(const QString& html)
{
    using RE = QRegularExpression;
    const auto opts = RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption;
    QString text = html;
    text.remove(RE(QStringLiteral("<!--.*?-->"), opts));
    // The \1 ties the closing tag to the opening one, and the \b keeps "<header>" from being taken
    // for "<head>".
    text.remove(RE(QStringLiteral("<(head|script|style)\\b.*?</\\1\\s*>"), opts));
    text.replace(RE(QStringLiteral("\r\n?"), opts), QStringLiteral("\n"));
    text.replace(RE(QStringLiteral("<(br|hr)\\b[^>]*>"), opts), QStringLiteral("\n"));
    text.replace(RE(QStringLiteral("</(p|div|tr|li|h[1-6]|pre|table|title)\\s*>"), opts), QStringLiteral("\n"));
    text.remove(RE(QStringLiteral("<[^>]*>"), opts));
    // Character references, the named ones a page of text uses and every numbered one.
    static const QList<std::pair<QString, QString>> named{
        {QStringLiteral("&lt;"), QStringLiteral("<")},     {QStringLiteral("&gt;"), QStringLiteral(">")},
        {QStringLiteral("&quot;"), QStringLiteral("\"")}, {QStringLiteral("&apos;"), QStringLiteral("'")},
        {QStringLiteral("&nbsp;"), QStringLiteral(" ")},   {QStringLiteral("&amp;"), QStringLiteral("&")}};
    QString out;
    out.reserve(text.size());
    // One pass over the text, so a result is not resolved again: "&amp;lt;" becomes "&lt;" and
    // stays that way.
    static const RE reference(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]+);"));
    qsizetype from = 0;
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        const QString name = m.captured(1);
        // The reference as written is the fallback: an unknown name or an unusable number stays in
        // the text.
        QString replacement = m.captured(0);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            // Zero, numbers above 0x10FFFF and the surrogates 0xD800 to 0xDFFF stand for no
            // character. "&#65;" and "&#x41;" both give "A".
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                const char32_t c = code;
                replacement = QString::fromUcs4(&c, 1);
            }
        } else {
            for (const auto& [entity, character] : named) {
                if (m.captured(0).compare(entity, Qt::CaseInsensitive) == 0)
                    replacement = character;
            }
        }
        out += replacement;
    }
    out += QStringView(text).mid(from);
    // Blank lines around the text come from the markup, not from the log.
    while (out.startsWith(QLatin1Char('\n')))
        out.remove(0, 1);
    // Blanks are cut at the end only; at the start they may be the first line's indentation.
    while (out.endsWith(QLatin1Char('\n')) || out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

QString WebCommands::failureText(QNetworkReply* reply) const
{
    switch (reply->error()) {
    case QNetworkReply::NoError:
        return {};
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Host not found");
    // The abort in start() ends in this case too, but an outcome has been reported by then and
    // this text is dropped. Dividing by 1000.0 keeps fractions: 1500 ms reads as 1.5.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        // The transfer time-out cancels the request.
        return QStringLiteral("No answer within %1 seconds").arg(timeoutMs / 1000.0);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The console closed the connection without an answer");
    default:
        return reply->errorString();
    }
}
