/*
 * Gathers the activity log and the browser log in one window to print or save them together. Get
 * Logs pulls both texts through two callbacks into the boxes; Print and Save then work from the
 * boxes, not from the live logs. The boxes therefore stay empty until Get Logs is pressed, and
 * edits made in them reach the printout and the files.
 */
#include "logs/all_logs_window.h"

#include "services/app_services.h"
#include "shared/log_files.h"
#include "platform/dialogs/error_display.h"
#include "platform/skin/controls.h"

#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 440;

// The group must have its geometry before this call, as the box is sized from it: a group 404 wide
// gets a box of 388.
QPlainTextEdit* makeLogBox(QGroupBox* group, const char* name, const QString& caption)
{
    auto* box = new QPlainTextEdit(group);
    box->setObjectName(QLatin1String(name));
    box->setAccessibleName(caption);
    box->setGeometry(8, 18, group->width() - 16, group->height() - 26);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    return box;
}

} // namespace

TForm15::TForm15(AppServices& context)
    : SkinnedWindow(QStringLiteral("Print/Save all Logs..."), QSize(kWidth, kHeight), CloseButton)
    , m_context(context)
{
    setObjectName(QStringLiteral("TForm15"));
    const int top = contentTop() + 4;
    const int buttonTop = kHeight - 8 - 27;
    // Splits the space above the buttons in two, less a gap of 8 above them and 6 between the
    // groups. With top at 34 and buttonTop at 405 each group is 357 / 2 = 178 high, and the second
    // ends at 396.
    const int groupHeight = (buttonTop - 8 - top - 6) / 2;

    suiGroupBox1 = new QGroupBox(QStringLiteral("FTP Log"), this);
    suiGroupBox1->setObjectName(QStringLiteral("suiGroupBox1"));
    suiGroupBox1->setGeometry(8, top, kWidth - 16, groupHeight);
    suiMemo1 = makeLogBox(suiGroupBox1, "suiMemo1", QStringLiteral("FTP Log"));
    suiGroupBox2 = new QGroupBox(QStringLiteral("Main Log"), this);
    suiGroupBox2->setObjectName(QStringLiteral("suiGroupBox2"));
    suiGroupBox2->setGeometry(8, top + groupHeight + 6, kWidth - 16, groupHeight);
    suiMemo2 = makeLogBox(suiGroupBox2, "suiMemo2", QStringLiteral("Main Log"));

    auto button = [this, buttonTop](const char* name, const QString& caption, int left, void (TForm15::*handler)()) {
        QPushButton* b = makeButton(this, name, caption, QRect(left, buttonTop, 80, 27));
        connectGuarded(*m_context.dialogs, b, &QPushButton::clicked, this, handler);
        return b;
    };
    suiButton4 = button("suiButton4", QStringLiteral("Get Logs"), 8, &TForm15::suiButton4Click);
    suiButton1 = button("suiButton1", QStringLiteral("Print"), 96, &TForm15::suiButton1Click);
    suiButton3 = button("suiButton3", QStringLiteral("Save"), 184, &TForm15::suiButton3Click);
    suiButton2 = button("suiButton2", QStringLiteral("Close"), kWidth - 8 - 80, &TForm15::suiButton2Click);

    RichEdit1 = new QTextDocument(this);
    centreOnScreen();
}

void TForm15::suiButton4Click()
{
    // A callback that was never set gives an empty box; calling an empty std::function would
    // throw.
    suiMemo1->setPlainText(activityLogText ? activityLogText() : QString());
    suiMemo2->setPlainText(browserLogText ? browserLogText() : QString());
}

void TForm15::appendToPrintBuffer(const QString& text)
{
    // The text's own last line break would only add an empty line.
    QString lines = text;
    // Takes off one line break only, so blank lines at the end of a log survive: "a\n\n" becomes
    // "a\n".
    if (lines.endsWith(QLatin1Char('\n')))
        lines.chop(1);
    QTextCursor cursor(RichEdit1);
    cursor.movePosition(QTextCursor::End);
    // The very first text goes into the document's existing empty block; a new block there would
    // start the printout with a blank line.
    if (!RichEdit1->isEmpty())
        cursor.insertBlock();
    cursor.insertText(lines);
}

// An empty box still adds an empty line under its heading. With an empty FTP box and "a" in the
// other, the first press leaves four lines in the buffer and the second eight, all of which are
// handed to printLog().
void TForm15::suiButton1Click()
{
    appendToPrintBuffer(QStringLiteral("-----FTP LOG-----"));
    appendToPrintBuffer(suiMemo1->toPlainText());
    appendToPrintBuffer(QStringLiteral("-----MAIN LOG-----"));
    appendToPrintBuffer(suiMemo2->toPlainText());
    printLog(*m_context.dialogs, this, *RichEdit1, QStringLiteral("Log File"));
}

void TForm15::suiButton3Click()
{
    const QString folder = m_context.paths.workingDir();
    writeLogFile(folder, QStringLiteral("log.log"), logFileBytes(suiMemo1->toPlainText()));
    writeLogFile(folder, QStringLiteral("log2.log"), logFileBytes(suiMemo2->toPlainText()));
    // Comes last, so an exception from either write skips the success message.
    m_context.dialogs->information(this, QStringLiteral("Logs saved to \"log.log\" and \"log2.log\""));
}

void TForm15::suiButton2Click()
{
    close();
}
