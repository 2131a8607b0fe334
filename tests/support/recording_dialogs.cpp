/*
 * Stands in for the user in tests: a dialog call first appends a Shown entry to `shown`, then
 * takes the front answer of the queue for its kind, or a fixed fallback when that queue is empty.
 * Recording comes first, so a cancelled dialog is still on record. Most calls return at once, but
 * choose() is a coroutine that may stay open across turns of the event loop. Constructor and
 * destructor keep a list of live objects, which settle() polls; it has no lock, so one thread must
 * do all of this.
 */
#include "recording_dialogs.h"
#include <QTimer>
#include <QScopeGuard>
#include <QCoroTimer>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPrinter>
#include <QTest>

namespace {

// Being a function-local static, the list is built on first use and so outlives even a
// RecordingDialogs with static storage, whose constructor already needed it.
QList<RecordingDialogs*>& liveDialogs()
{
    static QList<RecordingDialogs*> all;
    return all;
}

int runningAnywhere()
{
    int n = 0;
    for (const RecordingDialogs* d : liveDialogs())
        n += d->runningHandlers();
    return n;
}

} // namespace

RecordingDialogs::RecordingDialogs()
{
    liveDialogs().append(this);
}

RecordingDialogs::~RecordingDialogs()
{
    // A pointer left behind would be dereferenced by the next runningAnywhere().
    liveDialogs().removeOne(this);
}

bool settle(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (runningAnywhere() > 0 && !deadline.hasExpired())
        QTest::qWait(2);
    // Counted afresh, so handlers that end during the last wait still give true although the
    // deadline has passed.
    return runningAnywhere() == 0;
}

QStringList RecordingDialogs::errors() const
{
    QStringList list;
    for (const Shown& s : shown) {
        if (s.kind == Kind::Error)
            list << s.text;
    }
    return list;
}

QStringList RecordingDialogs::informations() const
{
    QStringList list;
    for (const Shown& s : shown) {
        if (s.kind == Kind::Information)
            list << s.text;
    }
    return list;
}

void RecordingDialogs::information(QWidget*, const QString& text)
{
    shown.append({Kind::Information, QGuiApplication::applicationDisplayName(), text, {}, {}, {}, {}});
}

void RecordingDialogs::error(QWidget*, const QString& text)
{
    shown.append({Kind::Error, QGuiApplication::applicationDisplayName(), text, {}, {}, {}, {}});
}

std::optional<QString> RecordingDialogs::openFile(QWidget*, const FileDialogOptions& options)
{
    shown.append({Kind::OpenFile, options.title, {}, {}, options, {}, {}});
    // openFile(), saveFile() and openFiles() draw on this one queue, so answers must be queued in
    // the order the dialogs appear.
    return m_files.isEmpty() ? std::nullopt : m_files.dequeue();
}

std::optional<QString> RecordingDialogs::saveFile(QWidget*, const FileDialogOptions& options)
{
    shown.append({Kind::SaveFile, options.title, {}, {}, options, {}, {}});
    return m_files.isEmpty() ? std::nullopt : m_files.dequeue();
}

std::optional<QString> RecordingDialogs::inputText(QWidget*, const QString& caption, const QString& prompt,
                                                   const QString&)
{
    // The caption is stored as both title and caption; the proposed value is not recorded.
    shown.append({Kind::Input, caption, prompt, caption, {}, {}, {}});
    return m_inputs.isEmpty() ? std::nullopt : m_inputs.dequeue();
}

bool RecordingDialogs::printSetup(QWidget*, QPrinter& printer)
{
    shown.append({Kind::Print, {}, printer.docName(), {}, {}, {}, {}});
    const QString pdf = m_prints.isEmpty() ? QString() : m_prints.dequeue();
    // No queued answer and a queued empty path both end here, with the printer unchanged.
    if (pdf.isEmpty())
        return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
}

std::optional<LoginAnswer> RecordingDialogs::login(QWidget*, const QString& prompt)
{
    shown.append({Kind::Login, QGuiApplication::applicationDisplayName(), prompt, {}, {}, {}, {}});
    return m_logins.isEmpty() ? std::nullopt : m_logins.dequeue();
}

bool RecordingDialogs::question(QWidget*, const QString& text)
{
    shown.append({Kind::Question, QGuiApplication::applicationDisplayName(), text, {}, {}, {}, {}});
    return !m_questions.isEmpty() && m_questions.dequeue();
}

QCoro::Task<ChoiceAnswer> RecordingDialogs::choose(QWidget* parent, ChoiceQuestion question)
{
    Shown s{Kind::Choice, QGuiApplication::applicationDisplayName(), question.text, {}, {}, {}, {}};
    s.choice = question;
    shown.append(s);
    mostChoicesOpen = std::max(mostChoicesOpen, ++choicesOpen);
    // Lowers the count on every way out, including an exception, and only after an awaited answer
    // has arrived.
    const auto closed = qScopeGuard([this] { --choicesOpen; });
    if (choiceDelayMs > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(choiceDelayMs);
        co_await timer;
    }
    // The question is already recorded and counted, and the queue not yet read, so the callback
    // can still queue the answer with answerChoice().
    if (whileChoosing)
        whileChoosing(question);
    if (!m_choices.isEmpty())
        co_return m_choices.dequeue();
    co_return co_await Dialogs::choose(parent, question);
}

QList<ChoiceQuestion> RecordingDialogs::choices() const
{
    QList<ChoiceQuestion> all;
    for (const Shown& s : shown)
        if (s.kind == Kind::Choice)
            all << s.choice;
    return all;
}

QStringList RecordingDialogs::openFiles(QWidget*, const FileDialogOptions& options)
{
    shown.append({Kind::OpenFiles, options.title, {}, {}, options, {}, {}});
    // A queued list wins, even an empty one, and leaves m_files untouched.
    if (!m_fileLists.isEmpty())
        return m_fileLists.dequeue();
    // One file queued with answerFile() answers a multi-file dialog too.
    if (!m_files.isEmpty()) {
        const std::optional<QString> one = m_files.dequeue();
        return one ? QStringList{*one} : QStringList();
    }
    return {};
}

std::optional<QString> RecordingDialogs::chooseFolder(QWidget*, const QString& title, const QString& start)
{
    // The start folder is recorded as file.initialName.
    FileDialogOptions options;
    options.title = title;
    options.initialName = start;
    shown.append({Kind::Folder, title, {}, {}, options, {}, {}});
    return m_folders.isEmpty() ? std::nullopt : m_folders.dequeue();
}

std::optional<QList<int>> RecordingDialogs::chooseItems(QWidget*, const QString& text, const QStringList& items,
                                                        const QList<bool>& ticked)
{
    Shown s{Kind::Items, QGuiApplication::applicationDisplayName(), text, {}, {}, {}, {}};
    QList<int> offered;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // `ticked` may be shorter than `items`: items A, B with ticked {true} record "[x] A", "[ ]
        // B" and offer {0}.
        const bool on = i < ticked.size() && ticked.at(i);
        s.items << (on ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + items.at(i);
        if (on)
            offered << int(i);
    }
    shown.append(s);
    return m_items.isEmpty() ? std::optional<QList<int>>(offered) : m_items.dequeue();
}
