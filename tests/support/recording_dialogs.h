#pragma once

#include "platform/dialogs/dialogs.h"

#include <QList>
#include <QQueue>
#include <QStringList>

// Answers the program's dialogs from queues and records every dialog shown.
// An open/save/input dialog with no queued answer is cancelled; a print dialog with no queued
// answer is cancelled too, and so is a login question with no queued answer.
class RecordingDialogs : public Dialogs
{
public:
    enum class Kind { Information, Error, OpenFile, SaveFile, Input, Print, Login, Question };
    struct Shown
    {
        Kind kind;
        QString title; // window title the box would carry
        QString text;  // message text, or the input box's or login question's prompt
        QString caption; // input box caption
        FileDialogOptions file;
    };

    // Queue answers. std::nullopt = the user cancels.
    void answerFile(const std::optional<QString>& path) { m_files.enqueue(path); }
    void answerInput(const std::optional<QString>& text) { m_inputs.enqueue(text); }
    // Confirms the next print dialog with the printer writing a PDF to pdfPath (empty = cancel).
    void answerPrint(const QString& pdfPath) { m_prints.enqueue(pdfPath); }
    void answerLogin(const std::optional<LoginAnswer>& answer) { m_logins.enqueue(answer); }
    // Yes (true) or No to the next question; a question with no queued answer gets No.
    void answerQuestion(bool yes) { m_questions.enqueue(yes); }

    RecordingDialogs();
    ~RecordingDialogs() override;
    RecordingDialogs(const RecordingDialogs&) = delete;
    RecordingDialogs& operator=(const RecordingDialogs&) = delete;

    QList<Shown> shown;
    QStringList errors() const;       // texts of the error boxes, in order
    QStringList informations() const; // texts of the plain boxes, in order
    void clear() { shown.clear(); }

    void information(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    bool question(QWidget* parent, const QString& text) override;
    std::optional<QString> openFile(QWidget* parent, const FileDialogOptions& options) override;
    std::optional<QString> saveFile(QWidget* parent, const FileDialogOptions& options) override;
    std::optional<QString> inputText(QWidget* parent, const QString& caption, const QString& prompt,
                                     const QString& value) override;
    bool printSetup(QWidget* parent, QPrinter& printer) override;
    std::optional<LoginAnswer> login(QWidget* parent, const QString& prompt) override;

private:
    QQueue<std::optional<QString>> m_files;
    QQueue<std::optional<QString>> m_inputs;
    QQueue<QString> m_prints;
    QQueue<std::optional<LoginAnswer>> m_logins;
    QQueue<bool> m_questions;
};

// Handlers that talk to a server run on after the click that started them. Waits (running the
// event loop) until every handler of every RecordingDialogs has ended, errors shown; false when
// some are still running after timeoutMs.
bool settle(int timeoutMs = 30000);
