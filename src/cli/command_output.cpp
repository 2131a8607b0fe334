#include "cli/command_output.h"

#include "platform/text/ansi_text.h"

#include <QFile>

#include <unistd.h>

namespace {

const QLatin1String ProgramName("quorvane-remote-cli");

QString readable(bool terminal, const QString& text)
{
    return terminal ? ansi::withoutControls(text, ansi::Layout::Keep) : text;
}

} // namespace

CommandOutput::CommandOutput(QIODevice* out, bool outTerminal, QIODevice* err, bool errTerminal)
    : m_out(out)
    , m_err(err)
    , m_outTerminal(outTerminal)
    , m_errTerminal(errTerminal)
{
}

CommandOutput& CommandOutput::standard()
{
    // Unbuffered: each write reaches its descriptor at once, so that stdout and stderr keep
    // their order on one terminal, and a Ctrl-C that ends the process loses nothing written.
    static QFile out;
    static QFile err;
    static const bool opened = out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered)
        && err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    Q_UNUSED(opened);
    static CommandOutput standard(&out, ::isatty(STDOUT_FILENO) == 1, &err, ::isatty(STDERR_FILENO) == 1);
    if (::isatty(STDIN_FILENO) == 1)
        standard.setInput(STDIN_FILENO);
    return standard;
}

QString CommandOutput::forOut(const QString& text) const
{
    return readable(m_outTerminal, text);
}

QString CommandOutput::forErr(const QString& text) const
{
    return readable(m_errTerminal, text);
}

void CommandOutput::out(const QString& text)
{
    m_out->write(text.toUtf8());
}

void CommandOutput::outLine(const QString& text)
{
    out(text + QLatin1Char('\n'));
}

void CommandOutput::consoleLine(const QString& text)
{
    out(forOut(text) + QLatin1Char('\n'));
}

void CommandOutput::errLine(const QString& text)
{
    // One line each, so that a script's grep sees the whole message ("Socket Error # 111" and its text).
    const QString oneLine = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    errBytes(QStringLiteral("%1: %2\n").arg(ProgramName, forErr(oneLine)).toUtf8());
}

void CommandOutput::errBytes(const QByteArray& bytes)
{
    m_err->write(bytes);
}
