#include "Help.h"

#include "CommandTable.h"

#include <QStringList>

namespace companion {

namespace {

QString statusText()
{
    return QStringLiteral("Exit status:\n"
                          "  0  done (doctor: a module answered)\n"
                          "  1  the module refused (answered with a failure result)\n"
                          "  2  bad command line\n"
                          "  3  the port cannot be opened, or it was lost\n"
                          "  4  no answer from the module within the wait\n"
                          "  5  the module took the new baud rate but does not answer at it\n"
                          "  6  a file cannot be read or written\n");
}

constexpr int kHelpWidth = 88;
constexpr int kOptionColumn = 23;

QString optionText(const QList<cmdline::OptionSpec>& options)
{
    QString text = QStringLiteral("Options:\n");
    for (const cmdline::OptionSpec& option : options + standardOptions())
        text += cmdline::optionLine(cmdline::optionLeft(option), option.help, kOptionColumn,
                                    kHelpWidth);
    return text;
}

} // namespace

QString mainHelp()
{
    QString text = QStringLiteral("Usage: rv7350 SUBCOMMAND [ARGUMENTS] [OPTIONS]\n"
                                  "The RV7350 radar module from the command line.\n\n"
                                  "Subcommands:\n");
    for (const Subcommand& sub : subcommands())
        text += QStringLiteral("  %1\n").arg(sub.synopsis);
    text += QStringLiteral("\nPORT is a device path (/dev/ttyUSB0, a /dev/serial/by-id name, a "
                           "symlink) or a name such as ttyUSB0.\n"
                           "Results go to standard output, messages to standard error.\n"
                           "'rv7350 SUBCOMMAND --help' describes one subcommand.\n\n");
    return text + statusText();
}

QString subHelp(const Subcommand& sub)
{
    return QStringLiteral("Usage: rv7350 %1\n%2\n\n")
               .arg(sub.synopsis, cmdline::wrapText(sub.summary, 0, kHelpWidth)) +
           optionText(sub.options) + QLatin1Char('\n') + statusText();
}

} // namespace companion
