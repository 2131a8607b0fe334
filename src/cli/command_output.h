#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Where a command writes: stdout carries results only, stderr everything else. The program
// gives the process's own two; a test gives buffers and reads what the command printed.
class CommandOutput
{
public:
    // terminal: whether that side is a terminal (text from the console then loses its control
    // characters, and progress shows by default).
    CommandOutput(QIODevice* out, bool outTerminal, QIODevice* err, bool errTerminal);

    // The process's stdout and stderr.
    static CommandOutput& standard();

    // Where answers to questions are read: a terminal's descriptor, or -1 (no questions asked).
    void setInput(int fd) { m_inFd = fd; }
    int inputTerminal() const { return m_inFd; }
    bool outIsTerminal() const { return m_outTerminal; }
    bool errIsTerminal() const { return m_errTerminal; }

    // Text as it stands on stdout.
    void out(const QString& text);
    void outLine(const QString& text);
    // A line of the console's text on stdout.
    void consoleLine(const QString& text);
    // A message on stderr: one line, after the program's name.
    void errLine(const QString& text);
    // Bytes as they stand on stderr (the progress line, a question).
    void errBytes(const QByteArray& bytes);
    // Text from the console as the stream shows it: on a terminal, control characters (a
    // server's escape sequences among them) as "?", as ls does; a pipe or file gets the text as
    // it came.
    QString forOut(const QString& text) const;
    QString forErr(const QString& text) const;

private:
    QIODevice* m_out;
    QIODevice* m_err;
    bool m_outTerminal;
    bool m_errTerminal;
    int m_inFd = -1;
};
