#include "SimOptions.h"

#include <QtGlobal>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

constexpr int kMaxTargets = 128;
/// Slower reports would need a timer interval beyond what a timer takes.
constexpr double kMinReportRate = 0.01;
constexpr double kMaxReportRate = 1000.0;
constexpr int kMaxGarbageBytes = 4096;
constexpr int kMaxChunkSize = 65536;
constexpr int kMaxChunkGapMs = 10000;
constexpr double kMaxReplaySpeed = 1000.0;

using Apply = std::function<bool(const QString& value, SimOptions& options, QString& error)>;

struct OptionEntry
{
    QString name;      ///< long name without the dashes
    QChar shortName;   ///< single-letter alias, or null
    QString valueName; ///< empty for a flag
    QString help;
    Apply apply;
};

bool toInt(const QString& text, qint64 low, qint64 high, qint64& out, QString& error)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < low || value > high) {
        error = QStringLiteral("expects a whole number from %1 to %2, got '%3'")
                    .arg(low)
                    .arg(high)
                    .arg(text);
        return false;
    }
    out = value;
    return true;
}

bool toDouble(const QString& text, double low, double high, bool lowIncluded, double& out,
              QString& error)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    const bool aboveLow = lowIncluded ? value >= low : value > low;
    if (!ok || !std::isfinite(value) || !aboveLow || value > high) {
        error = QStringLiteral("expects a number %1 %2 and at most %3, got '%4'")
                    .arg(lowIncluded ? QStringLiteral("of at least") : QStringLiteral("above"))
                    .arg(low)
                    .arg(high)
                    .arg(text);
        return false;
    }
    out = value;
    return true;
}

/// An option that stores a whole number within [low, high] into a member.
template <typename Number> Apply intInto(Number SimOptions::*member, qint64 low, qint64 high)
{
    return [member, low, high](const QString& value, SimOptions& options, QString& error) {
        qint64 parsed = 0;
        if (!toInt(value, low, high, parsed, error))
            return false;
        options.*member = static_cast<Number>(parsed);
        return true;
    };
}

/// An option that stores a non-empty text into a member; `expected` names what it is.
Apply textInto(QString SimOptions::*member, const QString& expected)
{
    return [member, expected](const QString& value, SimOptions& options, QString& error) {
        if (value.isEmpty()) {
            error = QStringLiteral("expects %1").arg(expected);
            return false;
        }
        options.*member = value;
        return true;
    };
}

/// A flag that switches a member on.
Apply flagOn(bool SimOptions::*member)
{
    return [member](const QString&, SimOptions& options, QString&) {
        options.*member = true;
        return true;
    };
}

QString rateList()
{
    QStringList rates;
    for (int rate : supportedBaudRates())
        rates << QString::number(rate);
    return rates.join(QLatin1Char(' '));
}

const std::vector<OptionEntry>& optionTable()
{
    static const std::vector<OptionEntry> table = {
        {QStringLiteral("link"), QChar(), QStringLiteral("PATH"),
         QStringLiteral("Also make a symlink PATH to the device (replaces an old symlink, never "
                        "a file); removed again at exit."),
         textInto(&SimOptions::linkPath, QStringLiteral("a path"))},
        {QStringLiteral("baud"), QChar('b'), QStringLiteral("RATE"),
         QStringLiteral("The module's baud rate at start (default 9600). One of: %1.")
             .arg(rateList()),
         [](const QString& value, SimOptions& options, QString& error) {
             bool ok = false;
             const int rate = value.toInt(&ok, 10);
             if (!ok || !supportedBaudRates().contains(rate)) {
                 error = QStringLiteral("expects one of %1, got '%2'").arg(rateList(), value);
                 return false;
             }
             options.baud = rate;
             return true;
         }},
        {QStringLiteral("show-type"), QChar(), QStringLiteral("N"),
         QStringLiteral("The module's target show type at start, 1 to 3 (default 2). With 1 "
                        "the module sends no target-in-area reports."),
         intInto(&SimOptions::showType, 1, 3)},
        {QStringLiteral("rate"), QChar('r'), QStringLiteral("HZ"),
         QStringLiteral("Target reports per second, 0 or %1 to %2 (default 10); 0 sends none.")
             .arg(kMinReportRate)
             .arg(kMaxReportRate),
         [](const QString& value, SimOptions& options, QString& error) {
             if (!toDouble(value, 0.0, kMaxReportRate, true, options.reportRate, error))
                 return false;
             if (options.reportRate > 0 && options.reportRate < kMinReportRate) {
                 error = QStringLiteral("expects 0 or at least %1, got '%2'")
                             .arg(kMinReportRate)
                             .arg(value);
                 return false;
             }
             return true;
         }},
        {QStringLiteral("targets"), QChar('t'), QStringLiteral("N"),
         QStringLiteral("Targets in each report, 0 to %1 (default 3).").arg(kMaxTargets),
         intInto(&SimOptions::targets, 0, kMaxTargets)},
        {QStringLiteral("seed"), QChar('s'), QStringLiteral("N"),
         QStringLiteral("Seed of the target paths and the garbage bytes, 0 to 4294967295 "
                        "(default 1). The same seed gives the same reports."),
         intInto(&SimOptions::seed, 0, std::numeric_limits<std::uint32_t>::max())},
        {QStringLiteral("refuse"), QChar(), QString(),
         QStringLiteral("Fault: answer every command that has a result with result 0 and "
                        "change nothing (queries are still answered)."),
         flagOn(&SimOptions::refuse)},
        {QStringLiteral("garbage"), QChar(), QStringLiteral("N"),
         QStringLiteral("Fault: send N junk bytes (never 0xFF, so never a header) before every "
                        "frame, 0 to %1 (default 0).")
             .arg(kMaxGarbageBytes),
         intInto(&SimOptions::garbageBytes, 0, kMaxGarbageBytes)},
        {QStringLiteral("bad-checksum"), QChar(), QStringLiteral("N"),
         QStringLiteral("Fault: every N-th frame sent (answers and reports alike) carries a "
                        "wrong checksum; 1 spoils all (default 0: none)."),
         intInto(&SimOptions::badChecksumEvery, 0, std::numeric_limits<int>::max())},
        {QStringLiteral("chunk"), QChar(), QStringLiteral("N"),
         QStringLiteral("Fault: write every burst in pieces of at most N bytes, with a pause "
                        "of --chunk-gap between them; 0 to %1 (default 0: whole).")
             .arg(kMaxChunkSize),
         intInto(&SimOptions::chunkSize, 0, kMaxChunkSize)},
        {QStringLiteral("chunk-gap"), QChar(), QStringLiteral("MS"),
         QStringLiteral("Pause between the pieces of a chunked burst, 0 to %1 ms (default 5).")
             .arg(kMaxChunkGapMs),
         intInto(&SimOptions::chunkGapMs, 0, kMaxChunkGapMs)},
        {QStringLiteral("hangup-after"), QChar(), QStringLiteral("MS"),
         QStringLiteral("Fault: close the device MS milliseconds after the tool first opened "
                        "it (the tool sees a lost port), then exit with status 0."),
         intInto(&SimOptions::hangupAfterMs, 0, std::numeric_limits<int>::max())},
        {QStringLiteral("replay"), QChar(), QStringLiteral("FILE"),
         QStringLiteral("Replay: send the bytes of the \"RecvData:\" lines of the tool's log "
                        "FILE again, at their recorded pace, instead of live reports. The "
                        "replay runs while the device is open and pauses while it is closed; "
                        "commands are not answered."),
         textInto(&SimOptions::replayFile, QStringLiteral("a file"))},
        {QStringLiteral("speed"), QChar(), QStringLiteral("FACTOR"),
         QStringLiteral("Replay FACTOR times faster than recorded, above 0 and at most %1 "
                        "(default 1).")
             .arg(kMaxReplaySpeed),
         [](const QString& value, SimOptions& options, QString& error) {
             return toDouble(value, 0.0, kMaxReplaySpeed, false, options.replaySpeed, error);
         }},
        {QStringLiteral("verbose"), QChar('v'), QString(),
         QStringLiteral("Report every frame and event on standard error."),
         flagOn(&SimOptions::verbose)},
        {QStringLiteral("help"), QChar('h'), QString(), QStringLiteral("Show this text and exit."),
         nullptr},
        {QStringLiteral("version"), QChar(), QString(),
         QStringLiteral("Show the version and exit."), nullptr},
    };
    return table;
}

const OptionEntry* findLong(const QString& name)
{
    for (const OptionEntry& entry : optionTable()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

const OptionEntry* findShort(QChar letter)
{
    for (const OptionEntry& entry : optionTable()) {
        if (!entry.shortName.isNull() && entry.shortName == letter)
            return &entry;
    }
    return nullptr;
}

/// `left` padded to the help column, then `help` wrapped at word boundaries.
QString wrapped(const QString& left, const QString& help)
{
    constexpr int kHelpColumn = 30;
    constexpr int kLineWidth = 96;
    QString out = left.leftJustified(kHelpColumn - 1) + QLatin1Char(' ');
    int column = out.size();
    if (left.size() >= kHelpColumn - 1) {
        out = left + QLatin1Char('\n') + QString(kHelpColumn, QLatin1Char(' '));
        column = kHelpColumn;
    }
    bool first = true;
    for (const QString& word : help.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!first && column + 1 + word.size() > kLineWidth) {
            out += QLatin1Char('\n') + QString(kHelpColumn, QLatin1Char(' '));
            column = kHelpColumn;
        } else if (!first) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out + QLatin1Char('\n');
}

} // namespace

const QList<int>& supportedBaudRates()
{
    static const QList<int> rates = {2400,  4800,   9600,   19200,  38400,  43000, 56000,
                                     57600, 115200, 230400, 256000, 460800, 921600};
    return rates;
}

ParseOutcome parseOptions(const QStringList& arguments, SimOptions& options, QString& message)
{
    bool replaySpeedGiven = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const OptionEntry* entry = nullptr;
        QString value;
        bool valueInline = false;
        if (argument.startsWith(QLatin1String("--")) && argument.size() > 2) {
            QString name = argument.mid(2);
            const int equals = name.indexOf(QLatin1Char('='));
            if (equals >= 0) {
                value = name.mid(equals + 1);
                name = name.left(equals);
                valueInline = true;
            }
            entry = findLong(name);
        } else if (argument.size() == 2 && argument.at(0) == QLatin1Char('-')) {
            entry = findShort(argument.at(1));
        }
        if (!entry) {
            message = QStringLiteral("unknown argument '%1'").arg(argument);
            return ParseOutcome::Error;
        }
        if (entry->name == QLatin1String("help"))
            return ParseOutcome::Help;
        if (entry->name == QLatin1String("version"))
            return ParseOutcome::Version;

        const QString shown = QStringLiteral("--") + entry->name;
        if (entry->valueName.isEmpty()) {
            if (valueInline) {
                message = QStringLiteral("%1 takes no value").arg(shown);
                return ParseOutcome::Error;
            }
        } else if (!valueInline) {
            if (i + 1 >= arguments.size()) {
                message = QStringLiteral("%1 needs a value (%2)").arg(shown, entry->valueName);
                return ParseOutcome::Error;
            }
            value = arguments.at(++i);
        }
        QString error;
        if (!entry->apply(value, options, error)) {
            message = QStringLiteral("%1 %2").arg(shown, error);
            return ParseOutcome::Error;
        }
        if (entry->name == QLatin1String("speed"))
            replaySpeedGiven = true;
    }
    if (replaySpeedGiven && options.replayFile.isEmpty()) {
        message = QStringLiteral("--speed only applies to --replay");
        return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}

QString usageText()
{
    QString text = QStringLiteral(
        "Usage: rv7350-sim [OPTION]...\n"
        "Stands in for an RV7350 radar module on a pseudo-terminal.\n"
        "\n"
        "Prints the device path of the pseudo-terminal as the first line of standard output;\n"
        "open that device with the tool. The module answers every command, keeps its three\n"
        "areas, show type and baud rate, and sends target reports (0x07) and target-in-area\n"
        "reports (0x08) while the device is open. When the tool's port runs at another rate\n"
        "than the module, each side receives what such a mismatch makes of the line.\n"
        "SIGINT or SIGTERM ends it (status 0) after removing the --link symlink.\n"
        "\n"
        "Options:\n");
    for (const OptionEntry& entry : optionTable()) {
        QString left = QStringLiteral("  ");
        left += entry.shortName.isNull() ? QStringLiteral("    ")
                                         : QStringLiteral("-%1, ").arg(entry.shortName);
        left += QStringLiteral("--") + entry.name;
        if (!entry.valueName.isEmpty())
            left += QLatin1Char(' ') + entry.valueName;
        text += wrapped(left, entry.help);
    }
    text += QStringLiteral("\nExit status: 0 on a signal or after --hangup-after, 1 when the "
                           "device cannot be set up,\n2 for a bad command line or a --replay file "
                           "without \"RecvData:\" lines.\n");
    return text;
}

QStringList optionNames()
{
    QStringList names;
    for (const OptionEntry& entry : optionTable())
        names << QStringLiteral("--") + entry.name;
    return names;
}
