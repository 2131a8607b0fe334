#pragma once

#include "platform/dialogs/dialogs.h"

#include <QList>
#include <functional>
#include <QQueue>
#include <QStringList>

// Answers the program's dialogs from queues and records every dialog shown.
// An open/save/input dialog with no queued answer is cancelled; a print dialog with no queued
// answer is cancelled too, and so is a login question with no queued answer.
class RecordingDialogs : public Dialogs
{
public:
    enum class Kind { Information, Error, OpenFile, SaveFile, Input, Print, Login, Question, Choice, OpenFiles, Folder, Items };
    struct Shown
    {
        Kind kind;
        QString title; // window title the box would carry
        QString text;  // message text, or the input box's or login question's prompt
        QString caption; // input box caption
        FileDialogOptions file;
        ChoiceQuestion choice; // for Kind::Choice
        QStringList items;     // for Kind::Items: each with "[x] " or "[ ] " as offered
    };

    // Queue answers. std::nullopt = the user cancels.
    void answerFile(const std::optional<QString>& path) { m_files.enqueue(path); }
    void answerInput(const std::optional<QString>& text) { m_inputs.enqueue(text); }
    // Confirms the next print dialog with the printer writing a PDF to pdfPath (empty = cancel).
    void answerPrint(const QString& pdfPath) { m_prints.enqueue(pdfPath); }
    void answerLogin(const std::optional<LoginAnswer>& answer) { m_logins.enqueue(answer); }
    // Yes (true) or No to the next question; a question with no queued answer gets No.
    void answerQuestion(bool yes) { m_questions.enqueue(yes); }
    // The button index (and check box) of the next choice; a choice with none queued is cancelled.
    void answerChoice(int button, bool checked = false) { m_choices.enqueue({button, checked}); }
    // The files of the next multi-file dialog (empty = cancel) and the next folder dialog's folder.
    void answerFiles(const QStringList& paths) { m_fileLists.enqueue(paths); }
    void answerFolder(const std::optional<QString>& path) { m_folders.enqueue(path); }
    // The items ticked at OK in the next list of check boxes (std::nullopt = cancel; none queued:
    // OK with the items as they were offered).
    void answerItems(const std::optional<QList<int>>& ticked) { m_items.enqueue(ticked); }

    RecordingDialogs();
    ~RecordingDialogs() override;
    RecordingDialogs(const RecordingDialogs&) = delete;
    RecordingDialogs& operator=(const RecordingDialogs&) = delete;

    QList<Shown> shown;
    // Runs while a choice is open, before it is answered: the user reading it (a test may run the
    // event loop here).
    std::function<void(const ChoiceQuestion&)> whileChoosing;
    QStringList errors() const;       // texts of the error boxes, in order
    QStringList informations() const; // texts of the plain boxes, in order
    QList<ChoiceQuestion> choices() const; // the choices asked, in order
    void clear() { shown.clear(); }

    void information(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    bool question(QWidget* parent, const QString& text) override;
    QCoro::Task<ChoiceAnswer> choose(QWidget* parent, ChoiceQuestion question) override;
    // Boxes of choose() open at once (the queue of questions never opens two).
    int choicesOpen = 0;
    int mostChoicesOpen = 0;
    // While set, a choice is answered only once this many ms have passed (a user reading it).
    int choiceDelayMs = 0;
    QStringList openFiles(QWidget* parent, const FileDialogOptions& options) override;
    std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& start) override;
    std::optional<QString> openFile(QWidget* parent, const FileDialogOptions& options) override;
    std::optional<QString> saveFile(QWidget* parent, const FileDialogOptions& options) override;
    std::optional<QString> inputText(QWidget* parent, const QString& caption, const QString& prompt,
                                     const QString& value) override;
    bool printSetup(QWidget* parent, QPrinter& printer) override;
    std::optional<LoginAnswer> login(QWidget* parent, const QString& prompt) override;
    std::optional<QList<int>> chooseItems(QWidget* parent, const QString& text, const QStringList& items,
                                          const QList<bool>& ticked) override;

private:
    QQueue<std::optional<QString>> m_files;
    QQueue<std::optional<QString>> m_inputs;
    QQueue<QString> m_prints;
    QQueue<std::optional<LoginAnswer>> m_logins;
    QQueue<bool> m_questions;
    QQueue<ChoiceAnswer> m_choices;
    QQueue<QStringList> m_fileLists;
    QQueue<std::optional<QString>> m_folders;
    QQueue<std::optional<QList<int>>> m_items;
};

// Handlers that talk to a server run on after the click that started them. Waits (running the
// event loop) until every handler of every RecordingDialogs has ended, errors shown; false when
// some are still running after timeoutMs.
bool settle(int timeoutMs = 30000);
