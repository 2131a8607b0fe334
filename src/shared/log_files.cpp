/*
 * Turns log text into file bytes, writes them, and prints a document page by page. The text
 * helpers use bare line feeds, and logFileBytes turns these into CR LF as the last step before
 * writing. Failures in writing or printing are thrown, while a cancelled print dialog simply
 * returns.
 */
#include "shared/log_files.h"

#include "platform/dialogs/dialogs.h"
#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QAbstractTextDocumentLayout>
#include <QPrinter>
#include <QTextDocument>
#include <memory>

QByteArray logFileBytes(const QString& boxText)
{
    if (boxText.isEmpty())
        return {};
    QString text = boxText;
    // The box keeps no break after its last line; the file ends every line.
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    // Done after the final line feed is added, so that one is converted too: "a\nb" becomes
    // "a\r\nb\r\n". The text must not hold CR LF already, or its CR would be doubled.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text.toLocal8Bit();
}

QString logItemsText(const QStringList& items)
{
    QString text;
    for (const QString& item : items)
        text += item + QLatin1Char('\n');
    return text;
}

QStringList listItems(const QListWidget* list)
{
    QStringList lines;
    lines.reserve(list->count());
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

void writeLogFile(const QString& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // Written bytes may still sit in QFile's buffer, so a full disk can show up only at the flush.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw FileError(QStringLiteral("Cannot write file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    file.close();
}

void printLog(Dialogs& dialogs, QWidget* parent, QTextDocument& text, const QString& jobName)
{
    QPrinter printer;
    printer.setDocName(jobName);
    if (!dialogs.printSetup(parent, printer))
        return;

    // Laid out afresh for the printer's pages, so the on-screen buffer keeps its own layout.
    const std::unique_ptr<QTextDocument> pages(text.clone());
    // Set before the page size, so that text is measured at the printer's resolution and not the
    // screen's.
    pages->documentLayout()->setPaintDevice(&printer);
    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    pages->setPageSize(page.size());
    QPainter painter;
    if (!painter.begin(&printer))
        throw QrError(QStringLiteral("Printing of \"%1\" could not start").arg(jobName));
    for (int i = 0; i < pages->pageCount(); ++i) {
        if (i > 0)
            printer.newPage();
        // The document is one tall strip. With pages 1000 high, page index 2 covers 2000 to 3000
        // and is shifted up by 2000 to land on the sheet.
        const QRectF clip(0, i * page.height(), page.width(), page.height());
        painter.save();
        painter.translate(0, -clip.top());
        pages->drawContents(&painter, clip);
        painter.restore();
    }
    // Some failures show only when the job is closed, so both the painter and the printer are
    // asked.
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        throw QrError(QStringLiteral("Printing of \"%1\" failed").arg(jobName));
}
