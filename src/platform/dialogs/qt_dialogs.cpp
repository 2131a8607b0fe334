/*
 * Shows the program's messages and questions as Qt widgets, and gives the base class the answers
 * of a seam that asks nobody: No, cancelled, an empty list, or the question's cancel button. Most
 * of the Qt versions build a dialog on the stack, block in exec() and turn a cancelled dialog into
 * std::nullopt or an empty result. choose() differs: it is a coroutine around a box on the heap,
 * so it has to cope with the box vanishing while it waits. No state is kept between calls.
 */
#include "platform/dialogs/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QCoroSignal>
#include <QPrintDialog>
#include <QPrinter>
#include <QVBoxLayout>

namespace {

// Qt falls back to the plain application name when no display name was set.
QString title()
{
    return QGuiApplication::applicationDisplayName();
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, title(), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText); // server replies and settings values are text, never markup
    box.exec();
}

} // namespace

void QtDialogs::information(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::NoIcon, text);
}

void QtDialogs::error(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::Critical, text);
}

bool Dialogs::question(QWidget*, const QString&)
{
    return false;
}

bool QtDialogs::question(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title(), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Enter picks No. Esc or closing the window also gives No, because it is the box's only button
    // with a rejecting role, so only a deliberate Yes returns true.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::openFile(QWidget* parent, const FileDialogOptions& options)
{
    QFileDialog dialog(parent, options.title, QString(), options.filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!options.initialName.isEmpty())
        dialog.selectFile(options.initialName);
    // An accepted dialog without a selection counts as cancelled, so constFirst() below never runs
    // on an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

// Ends without waiting, so the task is already finished when the caller gets it.
QCoro::Task<ChoiceAnswer> Dialogs::choose(QWidget*, ChoiceQuestion question)
{
    co_return ChoiceAnswer{question.cancelIndex(), false};
}

// The question comes by value because the coroutine outlives the call: its own copy is still there
// after the wait, where a reference to a caller's temporary would not be. The parent is only used
// before the wait.
QCoro::Task<ChoiceAnswer> QtDialogs::choose(QWidget* parent, ChoiceQuestion question)
{
    // open(), not exec(): whatever else runs goes on while the user reads, and nothing resumes
    // inside the box.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title(), question.text, QMessageBox::NoButton, parent);
    box->setTextFormat(Qt::PlainText); // names come from servers and disks
    if (!question.details.isEmpty())
        box->setDetailedText(question.details);
    // Kept in the order of question.buttons, so a position in this list is the index that goes
    // into the answer.
    QList<QAbstractButton*> buttons;
    for (const QString& caption : std::as_const(question.buttons))
        buttons << box->addButton(caption, QMessageBox::AcceptRole);
    const int cancel = question.cancelIndex();
    // A message box shown without buttons would get an OK from Qt, which matches no index. The box
    // was never opened, so it can be deleted directly; without that it would stay until its parent
    // goes, or for good without one.
    if (buttons.isEmpty()) {
        delete box;
        co_return ChoiceAnswer{};
    }
    // value() falls back to the first button when the index is out of range: with three buttons, a
    // defaultButton of 5 or -1 selects button 0.
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.value(question.defaultButton, buttons.constFirst())));
    // All buttons have the accept role, so Qt has no rejecting one to find by itself; the button
    // for Esc and for closing the window must be named.
    box->setEscapeButton(buttons.value(cancel));
    QCheckBox* check = nullptr;
    if (!question.checkBox.isEmpty()) {
        check = new QCheckBox(question.checkBox, box);
        box->setCheckBox(check);
    }
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    // The box may have been destroyed during the wait, for instance together with its parent; the
    // QPointer is null then. The check box went with it, so neither may be touched.
    if (!box)
        co_return ChoiceAnswer{cancel, false};
    // indexOf() gives -1 when no listed button was clicked, and the cancel index takes its place.
    const int index = int(buttons.indexOf(box->clickedButton()));
    const ChoiceAnswer answer{index >= 0 ? index : cancel, check && check->isChecked()};
    // The coroutine can be resumed from inside the box's own finished signal, so the box is only
    // destroyed once control is back in the event loop. The answer was copied out before.
    box->deleteLater();
    co_return answer;
}

QStringList Dialogs::openFiles(QWidget*, const FileDialogOptions&)
{
    return {};
}

QStringList QtDialogs::openFiles(QWidget* parent, const FileDialogOptions& options)
{
    QFileDialog dialog(parent, options.title, QString(), options.filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (!options.initialName.isEmpty())
        dialog.setDirectory(options.initialName);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

std::optional<QString> Dialogs::chooseFolder(QWidget*, const QString&, const QString&)
{
    return std::nullopt;
}

std::optional<QString> QtDialogs::chooseFolder(QWidget* parent, const QString& caption, const QString& start)
{
    QFileDialog dialog(parent, caption, start);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    // Qt honours this option only in Directory mode, so it depends on the line above.
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtDialogs::saveFile(QWidget* parent, const FileDialogOptions& options)
{
    QFileDialog dialog(parent, options.title, QString(), options.filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile also accepts a name that does not exist yet, which a new file needs.
    dialog.setFileMode(QFileDialog::AnyFile);
    // The Qt option is the negative of ours: confirmOverwrite = true leaves it off, and Qt asks
    // before an existing file is chosen.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !options.confirmOverwrite);
    if (!options.initialName.isEmpty())
        dialog.selectFile(options.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtDialogs::inputText(QWidget* parent, const QString& caption, const QString& prompt,
                                            const QString& value)
{
    // Tells a cancelled dialog from an empty text confirmed with OK; the latter is returned as an
    // empty string, not as std::nullopt.
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

bool QtDialogs::printSetup(QWidget* parent, QPrinter& printer)
{
    // Works on the caller's own printer object: the settings confirmed by the user end up there,
    // and only the yes or no is returned.
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

std::optional<LoginAnswer> Dialogs::login(QWidget*, const QString&)
{
    return std::nullopt;
}

std::optional<LoginAnswer> QtDialogs::login(QWidget* parent, const QString& prompt)
{
    // Everything created below belongs to this dialog and is destroyed with it on return, so plain
    // new needs no matching delete.
    QDialog dialog(parent);
    dialog.setWindowTitle(title());
    auto* form = new QFormLayout(&dialog);
    // The prompt names the site with the realm the server sent: text, never markup.
    auto* question = new QLabel(QObject::tr("The site %1 asks for a user name and password.").arg(prompt), &dialog);
    question->setObjectName(QStringLiteral("question"));
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    form->addRow(question);
    auto* user = new QLineEdit(&dialog);
    auto* password = new QLineEdit(&dialog);
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QObject::tr("User name:"), user);
    form->addRow(QObject::tr("Password:"), password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // A button box only emits signals; without these two connections its buttons would not end
    // exec().
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The texts are copied while the line edits still exist. Empty fields are not refused: OK with
    // nothing typed gives two empty strings.
    return LoginAnswer{user->text(), password->text()};
}

std::optional<QList<int>> Dialogs::chooseItems(QWidget*, const QString&, const QStringList&, const QList<bool>&)
{
    return std::nullopt;
}

std::optional<QList<int>> QtDialogs::chooseItems(QWidget* parent, const QString& text, const QStringList& items,
                                                 const QList<bool>& ticked)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(title());
    auto* form = new QVBoxLayout(&dialog);
    auto* label = new QLabel(text, &dialog);
    label->setTextFormat(Qt::PlainText); // names the user typed
    label->setWordWrap(true);
    form->addWidget(label);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("items"));
    // Rows are appended in order and the list is not sorted, so a row number equals the index in
    // items. The loop at the end relies on that.
    for (qsizetype i = 0; i < items.size(); ++i) {
        auto* item = new QListWidgetItem(items.at(i), list);
        // Setting the flags afresh drops selecting, editing and dragging; a row can only be
        // ticked.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // A ticked list shorter than items is allowed, and the remaining rows start unticked:
        // three items with {true} tick only the first.
        item->setCheckState(i < ticked.size() && ticked.at(i) ? Qt::Checked : Qt::Unchecked);
    }
    form->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Filled in ascending order: ticking the first and third of three gives {0, 2}. OK with
    // nothing ticked gives an empty list, which differs from the std::nullopt of a cancel.
    QList<int> chosen;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->checkState() == Qt::Checked)
            chosen << i;
    }
    return chosen;
}
