#include "SimOptions.h"

#include "LinkLog.h"
#include "ModuleFacts.h"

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

using Entry = OptionEntry<SimOptions>;

QString rateList()
{
    QStringList rates;
    for (int rate : supportedBaudRates())
        rates << QString::number(rate);
    return rates.join(QLatin1Char(' '));
}

const std::vector<Entry>& optionTable()
{
    static const std::vector<Entry> table = {
        {QStringLiteral("link"), QChar(), QStringLiteral("PATH"),
         QStringLiteral("Also make a symlink PATH to the device; removed again at exit. PATH "
                        "must not exist: nothing there is replaced, not even a stale symlink."),
         cli::textInto(&SimOptions::linkPath, QStringLiteral("a path"))},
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
         cli::intInto(&SimOptions::showType, facts::ShowTargetsOnly, facts::ShowUnnamed)},
        {QStringLiteral("rate"), QChar('r'), QStringLiteral("HZ"),
         QStringLiteral("Target reports per second, 0 or %1 to %2 (default 10); 0 sends none.")
             .arg(kMinReportRate)
             .arg(kMaxReportRate),
         [](const QString& value, SimOptions& options, QString& error) {
             if (!cli::toDouble(value, 0.0, kMaxReportRate, true, options.reportRate, error))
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
         cli::intInto(&SimOptions::targets, 0, kMaxTargets)},
        {QStringLiteral("seed"), QChar('s'), QStringLiteral("N"),
         QStringLiteral("Seed of the target paths and the garbage bytes, 0 to 4294967295 "
                        "(default 1). The same seed gives the same reports."),
         cli::intInto(&SimOptions::seed, 0, std::numeric_limits<std::uint32_t>::max())},
        {QStringLiteral("refuse"), QChar(), QString(),
         QStringLiteral("Fault: answer every command that has a result with result 0 and "
                        "change nothing (queries are still answered)."),
         cli::flagOn(&SimOptions::refuse)},
        {QStringLiteral("garbage"), QChar(), QStringLiteral("N"),
         QStringLiteral("Fault: send N junk bytes (never 0xFF, so never a header) before every "
                        "frame, 0 to %1 (default 0).")
             .arg(kMaxGarbageBytes),
         cli::intInto(&SimOptions::garbageBytes, 0, kMaxGarbageBytes)},
        {QStringLiteral("bad-checksum"), QChar(), QStringLiteral("N"),
         QStringLiteral("Fault: every N-th frame sent (answers and reports alike) carries a "
                        "wrong checksum; 1 spoils all (default 0: none)."),
         cli::intInto(&SimOptions::badChecksumEvery, 0, std::numeric_limits<int>::max())},
        {QStringLiteral("chunk"), QChar(), QStringLiteral("N"),
         QStringLiteral("Fault: write every burst in pieces of at most N bytes, with a pause "
                        "of --chunk-gap between them; 0 to %1 (default 0: whole).")
             .arg(kMaxChunkSize),
         cli::intInto(&SimOptions::chunkSize, 0, kMaxChunkSize)},
        {QStringLiteral("chunk-gap"), QChar(), QStringLiteral("MS"),
         QStringLiteral("Pause between the pieces of a chunked burst, 0 to %1 ms (default 5).")
             .arg(kMaxChunkGapMs),
         cli::intInto(&SimOptions::chunkGapMs, 0, kMaxChunkGapMs)},
        {QStringLiteral("hangup-after"), QChar(), QStringLiteral("MS"),
         QStringLiteral("Fault: close the device MS milliseconds after the tool first opened "
                        "it (the tool sees a lost port), then exit with status 0."),
         cli::intInto(&SimOptions::hangupAfterMs, 0, std::numeric_limits<int>::max())},
        {QStringLiteral("replay"), QChar(), QStringLiteral("FILE"),
         QStringLiteral("Replay: send the bytes of the \"%1\" lines of the tool's log "
                        "FILE again, at their recorded pace, instead of live reports. The "
                        "replay runs while the device is open and pauses while it is closed; "
                        "commands are not answered.")
             .arg(QLatin1String(linklog::kReceivedWord)),
         cli::textInto(&SimOptions::replayFile, QStringLiteral("a file"))},
        {QStringLiteral("speed"), QChar(), QStringLiteral("FACTOR"),
         QStringLiteral("Replay FACTOR times faster than recorded, above 0 and at most %1 "
                        "(default 1).")
             .arg(kMaxReplaySpeed),
         cli::numberInto(&SimOptions::replaySpeed, 0.0, kMaxReplaySpeed, false)},
        {QStringLiteral("verbose"), QChar('v'), QString(),
         QStringLiteral("Report every frame and event on standard error."),
         cli::flagOn(&SimOptions::verbose)},
        {QStringLiteral("help"), QChar('h'), QString(), QStringLiteral("Show this text and exit."),
         nullptr, ParseOutcome::Help},
        {QStringLiteral("version"), QChar('V'), QString(),
         QStringLiteral("Show the version and exit."), nullptr, ParseOutcome::Version},
    };
    return table;
}

} // namespace

const QList<int>& supportedBaudRates()
{
    static const QList<int> rates(facts::kBaudRates.begin(), facts::kBaudRates.end());
    return rates;
}

ParseOutcome parseOptions(const QStringList& arguments, SimOptions& options, QString& message)
{
    QStringList given;
    const ParseOutcome outcome = cli::parse(optionTable(), arguments, options, message, &given);
    if (outcome == ParseOutcome::Run && given.contains(QLatin1String("speed")) &&
        options.replayFile.isEmpty()) {
        message = QStringLiteral("--speed only applies to --replay");
        return ParseOutcome::Error;
    }
    return outcome;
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
    text += cli::optionLines(optionTable());
    text += QStringLiteral("\nExit status: 0 on a signal or after --hangup-after, 1 when the "
                           "device cannot be set up\nor the --link path exists, 2 for a bad "
                           "command line or a --replay file without\n\"%1\" lines.\n")
                .arg(QLatin1String(linklog::kReceivedWord));
    return text;
}

QStringList optionNames()
{
    QStringList names;
    for (const Entry& entry : optionTable())
        names << QStringLiteral("--") + entry.name;
    return names;
}
