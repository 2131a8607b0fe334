#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class Dialogs;
class QListWidget;
class QTextDocument;
class QWidget;

// A log box's text as its file holds it: every line ends in CR LF; an empty box gives no bytes.
QByteArray logFileBytes(const QString& boxText);
// The browser log's items, each followed by a line end: the text its file, its copy in
// "Print/Save all Logs..." and its printout all start from.
QString logItemsText(const QStringList& items);

// The texts of a list's items, top to bottom.
QStringList listItems(const QListWidget* list);

// Writes bytes to name in folder, replacing any file of that name. Throws FileError naming
// the file when it cannot be created or written.
void writeLogFile(const QString& folder, const QString& name, const QByteArray& bytes);

// Asks for a printer through the print dialog and prints text as one job named jobName,
// plain text over as many pages as it takes. A cancelled dialog prints nothing.
void printLog(Dialogs& dialogs, QWidget* parent, QTextDocument& text, const QString& jobName);
