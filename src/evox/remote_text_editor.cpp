#include "evox/remote_text_editor.h"

#include "app/app_context.h"
#include "app/main_window.h"
#include "platform/dialogs/error_display.h"
#include "platform/errors.h"
#include "platform/ftp/ftp_client.h"
#include "platform/skin/controls.h"
#include "platform/text/ansi_text.h"
#include "settings/settings_file.h"

#include <QCloseEvent>
#include <QFile>
#include <QHideEvent>
#include <QTextDocument>

namespace {

const QSize kClientSize(420, 380);

// Every line break of the file (CR, LF or CR LF) becomes one line of the box. The bytes are the
// console's ANSI text, Windows-1252, in which every byte has a character of its own, so whatever
// the file holds comes back unchanged.
QString textFromFile(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '\r') {
            if (i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
                ++i;
            text += QLatin1Char('\n');
        } else {
            text += ansi::windows1252Char(uchar(c));
        }
    }
    return text;
}

// The box's lines joined by CR LF, nothing after the last; a line break typed with Shift+Enter
// is one as well. The raw text is read because the plain text turns no-break spaces into
// blanks. A character that Windows-1252 cannot hold stops the save: writing "?" instead would
// change the user's text without a word.
QByteArray fileFromBox(const QPlainTextEdit& box)
{
    const QString text = box.document()->toRawText();
    QByteArray bytes;
    bytes.reserve(text.size());
    int line = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            bytes += "\r\n";
            ++line;
            continue;
        }
        const int byte = ansi::windows1252Byte(c);
        if (byte >= 0) {
            bytes += char(byte);
            continue;
        }
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const QString character = text.mid(i, pair ? 2 : 1);
        const char32_t code = pair ? QChar::surrogateToUcs4(c, text.at(i + 1)) : c.unicode();
        throw QrError(QStringLiteral("The character \"%1\" (U+%2) in line %3 cannot be saved: the file holds "
                                     "Windows-1252 text, which has no such character. Nothing was saved.")
                          .arg(character, QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper())
                          .arg(line));
    }
    return bytes;
}

} // namespace

RemoteTextEditor::RemoteTextEditor(AppContext& context, const RemoteTextEditorValues& values)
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
}

void RemoteTextEditor::FormCreate()
{
    // Read once: a directory saved later in the options window arrives at the next start.
    const SettingsFile settings(m_context.paths.settingsFile, m_context.paths.secretKeyDir);
    suiEdit1->setText(settings.read(m_values.section, m_values.directoryKey));
}

QString RemoteTextEditor::workingCopy() const
{
    return m_context.paths.privateFile(m_values.fileName);
}

QString RemoteTextEditor::remotePath() const
{
    // Joined as typed: the directory is expected to end with its own slash.
    return suiEdit1->text() + m_values.fileName;
}

FtpClient& RemoteTextEditor::connection() const
{
    return *(m_context.windows.form1->*m_values.connection);
}

void RemoteTextEditor::load()
{
    const QString local = workingCopy();
    // A copy that cannot go makes the download refuse with "Destination file already exists."
    QFile::remove(local);
    connection().retrieveToFile(remotePath(), local);
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(file.errorString());
    suiMemo1->setPlainText(textFromFile(file.readAll()));
}

void RemoteTextEditor::save()
{
    const QString local = workingCopy();
    const QString remote = remotePath();
    // Encoded first: a text that cannot be saved leaves the working copy as it was.
    const QByteArray bytes = fileFromBox(*suiMemo1);
    {
        QFile file(local);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileError(file.errorString());
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw FileError(file.errorString());
    }
    connection().storeFromFile(local, remote);
    QFile::remove(local);
}

void RemoteTextEditor::onClick(QPushButton* button, std::function<void()> handler)
{
    connect(button, &QPushButton::clicked, this, [this, handler] { guarded(*m_context.dialogs, this, handler); });
}

void RemoteTextEditor::FormHide()
{
    QFile::remove(workingCopy());
}

void RemoteTextEditor::FormClose()
{
    QFile::remove(workingCopy());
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
