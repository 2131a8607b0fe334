#include "shared/remote_text_editor.h"

#include "services/app_services.h"
#include "platform/dialogs/error_display.h"
#include "platform/errors.h"
#include "platform/skin/controls.h"
#include "services/console_list.h"

#include <QCloseEvent>
#include <QFile>
#include <QHideEvent>
#include <QTextDocument>
#include <utility>

namespace {

const QSize kClientSize(420, 380);

} // namespace

RemoteTextEditor::RemoteTextEditor(AppServices& context, const RemoteTextEditorValues& values)
    : SkinnedWindow(values.caption, kClientSize, CloseButton)
    , m_context(context)
    , m_values(values)
{
    const int top = contentTop() + 6;
    const int inner = kClientSize.width() - 16;

    Label1 = makeBoldLabel(this, "Label1", values.directoryLabel, QRect(8, top, inner, 16));
    suiEdit1 = makeLabelledEdit(this, "suiEdit1", Label1, QRect(8, top + 18, inner, 21));

    const int buttonTop = kClientSize.height() - 8 - 27;
    suiMemo1 = new QPlainTextEdit(this);
    suiMemo1->setObjectName(QStringLiteral("suiMemo1"));
    suiMemo1->setGeometry(8, top + 46, inner, buttonTop - 8 - (top + 46));
    suiMemo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    suiMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    suiMemo1->setAccessibleName(values.fileName);

    loadButton = makeButton(this, values.loadName, values.loadCaption, QRect(8, buttonTop, 90, 27));
    saveButton = makeButton(this, values.saveName, QStringLiteral("Save"), QRect(106, buttonTop, 90, 27));
    closeButton = makeButton(this, values.closeName, QStringLiteral("Close"),
                             QRect(kClientSize.width() - 98, buttonTop, 90, 27));

    FormCreate();
    connect(m_context.consoles, &ConsoleList::currentChanged, this, &RemoteTextEditor::followConsole);
}

void RemoteTextEditor::FormCreate()
{
    // The directory as the settings file had it at start, however late the window is first
    // opened: one saved later in the options window arrives at the next start.
    const Console* console = m_context.consoles->current();
    suiEdit1->setText(m_context.settingsAtStart.read(Console::sectionOf(m_values.section, console->id()), m_values.directoryKey));
    showCaption(*console);
}

void RemoteTextEditor::followConsole(Console* console)
{
    // A file loaded from one console goes back to that one: it is never put on another.
    if (m_loadedFrom != 0 && m_context.consoles->byId(m_loadedFrom))
        return;
    m_loadedFrom = 0;
    suiEdit1->setText(m_context.settingsAtStart.read(Console::sectionOf(m_values.section, console->id()), m_values.directoryKey));
    showCaption(*console);
}

void RemoteTextEditor::showCaption(const Console& console)
{
    setWindowTitle(m_context.consoles->count() > 1 ? QStringLiteral("%1 - %2").arg(m_values.caption, console.name())
                                                   : m_values.caption);
}

QString RemoteTextEditor::workingCopy() const
{
    return m_context.paths.privateFile(m_values.fileName);
}

void RemoteTextEditor::removeWorkingCopy() const
{
    QFile::remove(workingCopy());
    // What a failed download left behind.
    QFile::remove(workingCopy() + QStringLiteral(".part"));
}

QString RemoteTextEditor::remotePath() const
{
    // "/C" means the folder /C: the "/" before the name is added when the box has none at its end.
    QString directory = suiEdit1->text();
    if (!directory.isEmpty() && !directory.endsWith(QLatin1Char('/')))
        directory += QLatin1Char('/');
    return directory + m_values.fileName;
}

QCoro::Task<> RemoteTextEditor::load()
{
    // Once a file is loaded the window stays on its console until it is closed, as the file
    // browser stays on the console it connected to.
    Console* console = m_loadedFrom != 0 ? m_context.consoles->byId(m_loadedFrom) : nullptr;
    if (!console)
        console = m_context.consoles->current();
    const int id = console->id();
    const QString text = co_await console->session().loadTextFile(m_values.dashboard, remotePath(), workingCopy());
    suiMemo1->setPlainText(text);
    m_loadedFrom = id;
    if (const Console* from = m_context.consoles->byId(id))
        showCaption(*from);
}

QCoro::Task<> RemoteTextEditor::save()
{
    // Back to the console the text came from, whichever is current now.
    Console* console = m_loadedFrom != 0 ? m_context.consoles->byId(m_loadedFrom) : m_context.consoles->current();
    if (!console)
        throw QrError(QStringLiteral("The console this %1 came from is no longer in the list; nothing was sent.")
                          .arg(m_values.fileName));
    // The raw text: the plain text would turn no-break spaces into blanks.
    co_await console->session().saveTextFile(m_values.dashboard, remotePath(), workingCopy(),
                                             suiMemo1->document()->toRawText());
}

void RemoteTextEditor::FormHide()
{
    removeWorkingCopy();
    // Hidden, the window lets go of the console its file came from; the text and the directory
    // stay for the next showing while that console is still the current one.
    const int from = std::exchange(m_loadedFrom, 0);
    if (from != 0 && from != m_context.consoles->current()->id())
        followConsole(m_context.consoles->current());
}

void RemoteTextEditor::FormClose()
{
    removeWorkingCopy();
}

void RemoteTextEditor::hideEvent(QHideEvent* event)
{
    SkinnedWindow::hideEvent(event);
    // Minimising is no hide of the window.
    if (!event->spontaneous())
        guarded(*m_context.dialogs, this, [this] { FormHide(); });
}

void RemoteTextEditor::closeEvent(QCloseEvent* event)
{
    guarded(*m_context.dialogs, this, [this] { FormClose(); });
    SkinnedWindow::closeEvent(event);
}
