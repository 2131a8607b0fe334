#pragma once

#include "platform/questions.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;
class QPrinter;

struct FileDialogOptions
{
    QString title;        // empty: the system's default title
    QString filter;       // Qt form: "XBOX BIOS Files (*.bin)"
    QString initialName;  // file name the dialog starts with
    bool confirmOverwrite = true; // save dialogs: ask before replacing a file
};

struct LoginAnswer
{
    QString user;
    QString password;
};

// The one way the program asks or tells the user anything in a dialog. The program shows
// Qt's dialogs; tests answer from a queue and record what was shown.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // A plain box with one OK button and no icon, titled with the application title.
    virtual void information(QWidget* parent, const QString& text) = 0;
    // An error box (error icon, one OK). The text arrives ready to show.
    virtual void error(QWidget* parent, const QString& text) = 0;
    // A question with Yes and No, titled with the application title; true for Yes. No is the
    // default, and what a seam that does not ask answers.
    virtual bool question(QWidget* parent, const QString& text);
    // A question with buttons of its own, opened without a nested event loop: the answer comes
    // when the box is closed. The cancel button, unchecked, in a seam that does not ask.
    virtual QCoro::Task<ChoiceAnswer> choose(QWidget* parent, ChoiceQuestion question);
    virtual std::optional<QString> openFile(QWidget* parent, const FileDialogOptions& options) = 0;
    // Several existing files at once; empty when cancelled (also in a seam that does not ask).
    virtual QStringList openFiles(QWidget* parent, const FileDialogOptions& options);
    // An existing folder, starting in `start`; std::nullopt when cancelled.
    virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& start);
    virtual std::optional<QString> saveFile(QWidget* parent, const FileDialogOptions& options) = 0;
    virtual std::optional<QString> inputText(QWidget* parent, const QString& caption, const QString& prompt,
                                             const QString& value) = 0;
    // The print dialog for printer; true when the user confirmed.
    virtual bool printSetup(QWidget* parent, QPrinter& printer) = 0;
    // A web page's login question (user name and hidden password); prompt names the site.
    // Without an answer the login is cancelled, which is also what a seam that does not ask gives.
    virtual std::optional<LoginAnswer> login(QWidget* parent, const QString& prompt);
    // A list of check boxes, one per item, ticked where `ticked` says, with OK and Cancel: the
    // indices ticked at OK, in order. std::nullopt when cancelled, which is also what a seam that
    // does not ask gives.
    virtual std::optional<QList<int>> chooseItems(QWidget* parent, const QString& text, const QStringList& items,
                                                  const QList<bool>& ticked);

    // Handlers that run as coroutines report their errors here when they end; while the program
    // ends, what they report is no longer shown.
    int runningHandlers() const { return m_runningHandlers; }
    void handlerStarted() { ++m_runningHandlers; }
    void handlerEnded() { --m_runningHandlers; }
    bool isEnding() const { return m_ending; }
    void setEnding() { m_ending = true; }

private:
    int m_runningHandlers = 0;
    bool m_ending = false;
};

// Qt's own dialogs.
class QtDialogs : public Dialogs
{
public:
    void information(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    bool question(QWidget* parent, const QString& text) override;
    QCoro::Task<ChoiceAnswer> choose(QWidget* parent, ChoiceQuestion question) override;
    std::optional<QString> openFile(QWidget* parent, const FileDialogOptions& options) override;
    QStringList openFiles(QWidget* parent, const FileDialogOptions& options) override;
    std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& start) override;
    std::optional<QString> saveFile(QWidget* parent, const FileDialogOptions& options) override;
    std::optional<QString> inputText(QWidget* parent, const QString& caption, const QString& prompt,
                                     const QString& value) override;
    bool printSetup(QWidget* parent, QPrinter& printer) override;
    std::optional<LoginAnswer> login(QWidget* parent, const QString& prompt) override;
    std::optional<QList<int>> chooseItems(QWidget* parent, const QString& text, const QStringList& items,
                                          const QList<bool>& ticked) override;
};
