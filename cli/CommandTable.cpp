#include "CommandTable.h"

#include "Configuration.h"
#include "ExitStatus.h"
#include "LinkLog.h"
#include "ModuleFacts.h"
#include "MqttCommand.h"
#include "Subcommands.h"

#include <QStringList>

namespace companion {

using namespace exitstatus;

namespace {

const cmdline::OptionDef kBaudOption{
    QStringLiteral("baud"), QChar('b'), QStringLiteral("RATE"),
    QStringLiteral("the port's baud rate, one of the module's 13 (default: the "
                   "window's, from %1 of its %2, else %3)")
        .arg(config::kCommBaudrate.path(), QLatin1String(config::kFileName),
             QString::number(facts::kDefaultBaud))};
const cmdline::OptionDef kWaitOption{
    QStringLiteral("wait"), QChar(), QStringLiteral("MS"),
    QStringLiteral("how long to wait for the module's answer (default 2000)")};
const cmdline::OptionDef kLogOption{
    QStringLiteral("log"), QChar(), QString(),
    QStringLiteral("write the frame log into the window's log tree (log/ of its working "
                   "folder), as the window does")};
const cmdline::OptionDef kVerboseOption{
    QStringLiteral("verbose"), QChar(), QString(),
    QStringLiteral("show every frame-log line on standard error")};
const cmdline::OptionDef kJsonOption{QStringLiteral("json"), QChar(), QString(),
                                     QStringLiteral("JSON output instead of text")};

QList<cmdline::OptionDef> portOptions(const QList<cmdline::OptionDef>& own = {}, bool waits = true)
{
    QList<cmdline::OptionDef> options = own;
    options << kBaudOption;
    if (waits)
        options << kWaitOption;
    return options + QList<cmdline::OptionDef>{kLogOption, kVerboseOption};
}

QString keyPaths(const config::Key* first, const config::Key* last)
{
    QStringList paths;
    for (const config::Key* key = first; key != last; ++key)
        paths << key->path();
    return paths.join(QStringLiteral(", "));
}

QString allKeyPaths()
{
    return keyPaths(config::kAllKeys.data(), config::kAllKeys.data() + config::kAllKeys.size());
}

QString axisKeyPaths()
{
    return keyPaths(config::kAxisKeys.data(), config::kAxisKeys.data() + config::kAxisKeys.size());
}

/// `table` with the statuses that every subcommand can end with added to each row: a
/// failed write of its results (6), and the three signals, which end each in order.
QList<Subcommand> withSharedStatuses(QList<Subcommand> table)
{
    for (Subcommand& sub : table) {
        if (!sub.statuses.contains(kFileFailed))
            sub.statuses << kFileFailed;
        sub.statuses << kHungUp << kInterrupted << kTerminated;
    }
    return table;
}

} // namespace

const QList<cmdline::OptionDef>& modulePortOptions()
{
    static const QList<cmdline::OptionDef> options = {kBaudOption, kWaitOption, kLogOption,
                                                      kVerboseOption};
    return options;
}

const QList<cmdline::OptionDef>& standardOptions()
{
    static const QList<cmdline::OptionDef> options = {
        {QStringLiteral("help"), QChar('h'), QString(), QStringLiteral("show this text and exit"),
         true},
        {QStringLiteral("version"), QChar('V'), QString(),
         QStringLiteral("show the version and exit"), true},
    };
    return options;
}

const QList<RefusedOption>& refusedOptions()
{
    static const QList<RefusedOption> options = {
        {QStringLiteral("mqtt"), QStringLiteral("password"),
         QStringLiteral("a password on the command line can be read by every user (ps) and "
                        "stays in the shell's history; use --password-file FILE or $%1")
             .arg(QLatin1String(kMqttPasswordVariable))},
    };
    return options;
}

const QList<Subcommand>& subcommands()
{
    static const QList<Subcommand> table = withSharedStatuses({
        {QStringLiteral("ports"),
         QStringLiteral("ports [--json]"),
         QStringLiteral("List the serial devices with their stable names, USB identity and "
                        "whether this user can open them."),
         {kJsonOption},
         0,
         0,
         false,
         runPorts,
         {kOk, kUsage}},
        {QStringLiteral("doctor"),
         QStringLiteral("doctor [PORT] [--baud RATE] [--wait MS]"),
         QStringLiteral("Check one port (or every listed port): does it exist, may this user "
                        "open it, does another process hold or lock it; then send the area "
                        "query at each of the 13 baud rates (the given or configured one first) "
                        "and report the rate at which the module answers, its areas and its "
                        "show type."),
         portOptions({{QStringLiteral("wait"), QChar(), QStringLiteral("MS"),
                       QStringLiteral("the wait at each rate (default 250 ms plus the time the "
                                      "answer takes on the line at that rate)")}},
                     false),
         0,
         -1,
         true,
         runDoctor,
         {kOk, kUsage, kPortFailed, kSilent}},
        {QStringLiteral("areas"),
         QStringLiteral("areas PORT"),
         QStringLiteral("Print the module's three areas."),
         portOptions(),
         1,
         1,
         true,
         runAreas,
         {kOk, kUsage, kPortFailed, kSilent}},
        {QStringLiteral("set-area"),
         QStringLiteral("set-area PORT N --from X,Y --to X,Y [--type T]"),
         QStringLiteral("Set area N (1 to 3) active with type T (0 detection, the default, or "
                        "1 exclusion) over the rectangle of two opposite corners in metres (x %1 "
                        "to %2, y %3 to %4).")
             .arg(facts::kAreaXMin)
             .arg(facts::kAreaXMax)
             .arg(facts::kAreaYMin)
             .arg(facts::kAreaYMax),
         portOptions({{QStringLiteral("from"), QChar(), QStringLiteral("X,Y"),
                       QStringLiteral("one corner, in metres")},
                      {QStringLiteral("to"), QChar(), QStringLiteral("X,Y"),
                       QStringLiteral("the opposite corner, in metres")},
                      {QStringLiteral("type"), QChar(), QStringLiteral("T"),
                       QStringLiteral("area type: 0 or detection (default), 1 or exclusion; "
                                      "the window's names for them in its language also "
                                      "do")}}),
         2,
         2,
         true,
         runSetArea,
         {kOk, kRefused, kUsage, kPortFailed, kSilent}},
        {QStringLiteral("cancel-area"),
         QStringLiteral("cancel-area PORT N"),
         QStringLiteral("Cancel area N (1 to 3)."),
         portOptions(),
         2,
         2,
         true,
         runCancelArea,
         {kOk, kRefused, kUsage, kPortFailed, kSilent}},
        {QStringLiteral("cancel-all"),
         QStringLiteral("cancel-all PORT"),
         QStringLiteral("Cancel all three areas."),
         portOptions(),
         1,
         1,
         true,
         runCancelAll,
         {kOk, kRefused, kUsage, kPortFailed, kSilent}},
        {QStringLiteral("show-type"),
         QStringLiteral("show-type PORT [N]"),
         QStringLiteral("Print the module's target show type, or set it to N (1 targets only, "
                        "2 targets and areas, 3 neither of the window's two modes: the window "
                        "sends 3 when it shows neither, and what the module then does is its "
                        "own)."),
         portOptions(),
         1,
         2,
         true,
         runShowType,
         {kOk, kRefused, kUsage, kPortFailed, kSilent}},
        {QStringLiteral("baud"),
         QStringLiteral("baud PORT NEW"),
         QStringLiteral("Change the module's baud rate to NEW, reopen the port at NEW and check "
                        "that the module answers there; if it does not, check the old rate and "
                        "say at which rate the module is now."),
         portOptions(),
         2,
         2,
         true,
         runBaud,
         {kOk, kRefused, kUsage, kPortFailed, kSilent, kBaudUnconfirmed}},
        {QStringLiteral("targets"),
         QStringLiteral("targets PORT [--json] [--count N] [--duration S] [--record FILE] "
                        "[--follow]"),
         QStringLiteral("Print the module's target reports, one line per target (CSV with a "
                        "header, or JSON lines): receive time (ISO 8601 with its UTC offset), "
                        "report number, target number, x and y in metres, area occupancy bits "
                        "reported with the report. Runs until --count reports, --duration "
                        "seconds, or SIGINT."),
         portOptions({kJsonOption,
                      {QStringLiteral("count"), QChar(), QStringLiteral("N"),
                       QStringLiteral("stop after N target reports")},
                      {QStringLiteral("duration"), QChar(), QStringLiteral("S"),
                       QStringLiteral("stop after S seconds")},
                      {QStringLiteral("record"), QChar(), QStringLiteral("FILE"),
                       QStringLiteral("also write the received bytes to FILE as a log that "
                                      "'rv7350-sim --replay FILE' plays back and log2csv reads")},
                      {QStringLiteral("follow"), QChar(), QString(),
                       QStringLiteral("when the device goes away, wait for the same device (USB "
                                      "serial number, else vendor:product and by-path name, "
                                      "else the typed link once it is made again; a bare "
                                      "node such as /dev/pts/N is not followed), reopen it "
                                      "when no other program holds it, at the same rate, tell "
                                      "the gap on standard error (in JSON lines also as a gap "
                                      "object) and go on")}},
                     false),
         1,
         1,
         true,
         runTargets,
         {kOk, kUsage, kPortFailed, kSilent, kFileFailed}},
        {QStringLiteral("mqtt"),
         QStringLiteral("mqtt PORT --broker URL [--id ID] [--prefix P] [--discovery P | "
                        "--no-discovery] [--rate HZ] [--mqtt5] [--cafile FILE] [--insecure] "
                        "[--user NAME] [--password-file FILE]"),
         QStringLiteral("Publish the module's presence to an MQTT broker until ended by a "
                        "signal: each active detection area's occupancy and the room's as ON or "
                        "OFF (retained, on change), the targets as JSON at most HZ times a second, "
                        "the areas as read back, the availability (online, offline also as the "
                        "broker's last will), and Home Assistant discovery configs. It reads the "
                        "areas back at start and after every reopen and sends the module no "
                        "other command. A lost device is followed as 'targets --follow' follows "
                        "it; a lost broker is tried again, 1 s to 60 s apart, while the line is "
                        "still read. The user name may come from $%1 and the password from $%2 "
                        "instead; a password is never taken on the command line.")
             .arg(QLatin1String(kMqttUserVariable), QLatin1String(kMqttPasswordVariable)),
         portOptions({{QStringLiteral("broker"), QChar(), QStringLiteral("URL"),
                       QStringLiteral("mqtt://HOST[:PORT] (default port 1883) or "
                                      "mqtts://HOST[:PORT] (TLS, default port 8883); required")},
                      {QStringLiteral("id"), QChar(), QStringLiteral("ID"),
                       QStringLiteral("the module's id in the topics (default: from the "
                                      "adapter's USB serial number, else from the device path; "
                                      "characters outside A-Z a-z 0-9 _ - become _, letters "
                                      "lower-case)")},
                      {QStringLiteral("prefix"), QChar(), QStringLiteral("P"),
                       QStringLiteral("the topics' prefix (default rv7350): P/ID/...")},
                      {QStringLiteral("discovery"), QChar(), QStringLiteral("P"),
                       QStringLiteral("Home Assistant's discovery prefix (default "
                                      "homeassistant)")},
                      {QStringLiteral("no-discovery"), QChar(), QString(),
                       QStringLiteral("send no discovery configs")},
                      {QStringLiteral("rate"), QChar(), QStringLiteral("HZ"),
                       QStringLiteral("the most targets messages a second, above 0 and at most "
                                      "100 (default 2); the newest report wins")},
                      {QStringLiteral("mqtt5"), QChar(), QString(),
                       QStringLiteral("speak MQTT 5 (default 3.1.1)")},
                      {QStringLiteral("cafile"), QChar(), QStringLiteral("FILE"),
                       QStringLiteral("trust the broker's certificate by the CAs in FILE "
                                      "instead of the system's")},
                      {QStringLiteral("insecure"), QChar(), QString(),
                       QStringLiteral("insecure: skip the check that the broker's certificate "
                                      "names its host (the certificate itself is still "
                                      "checked)")},
                      {QStringLiteral("user"), QChar(), QStringLiteral("NAME"),
                       QStringLiteral("the user name for the broker (default $%1)")
                           .arg(QLatin1String(kMqttUserVariable))},
                      {QStringLiteral("password-file"), QChar(), QStringLiteral("FILE"),
                       QStringLiteral("read the password from the first line of FILE, which "
                                      "must be this user's or root's and not readable by group "
                                      "or others (default $%1)")
                           .arg(QLatin1String(kMqttPasswordVariable))}}),
         1,
         1,
         true,
         runMqtt,
         {kOk, kUsage, kPortFailed, kFileFailed, kAuthRefused, kBrokerUnreachable, kTlsFailed}},
        {QStringLiteral("log2csv"),
         QStringLiteral("log2csv INPUT... [--json]"),
         QStringLiteral("Turn the \"%1\" lines of the tool's log (a log file, a day "
                        "folder, the log folder, a --record file, or - for standard input) into "
                        "the lines that 'targets' prints, frames split across reads joined as "
                        "the link joins them. An input without log lines is an error.")
             .arg(QLatin1String(linklog::kReceivedWord)),
         {kJsonOption},
         1,
         -1,
         false,
         runLog2Csv,
         {kOk, kUsage, kFileFailed}},
        {QStringLiteral("report"),
         QStringLiteral("report INPUT... -o FILE.html [--json FILE] [--lang cn|en] [--tracks] "
                        "[--gap MS] [--from TIME] [--to TIME] [--scale log|linear] [--images DIR]"),
         QStringLiteral("Read a recorded session once (the window's log folder, a day folder, log "
                        "files or a --record file) and write one self-contained HTML page: "
                        "where the targets were, when each area was occupied, how healthy the "
                        "link was, and a summary, also as JSON."),
         {{QStringLiteral("output"), QChar('o'), QStringLiteral("FILE"),
           QStringLiteral("the page to write")},
          {QStringLiteral("json"), QChar(), QStringLiteral("FILE"),
           QStringLiteral("also write the summary as JSON to FILE")},
          {QStringLiteral("lang"), QChar(), QStringLiteral("cn|en"),
           QStringLiteral("the page's language (default: %1 of the window's %2, else cn)")
               .arg(config::kLanguageIndex.path(), QLatin1String(config::kFileName))},
          {QStringLiteral("tracks"), QChar(), QString(),
           QStringLiteral("also draw the target tracks, thinned")},
          {QStringLiteral("gap"), QChar(), QStringLiteral("MS"),
           QStringLiteral("list report gaps longer than MS (default 5 times the median report "
                          "interval)")},
          {QStringLiteral("from"), QChar(), QStringLiteral("TIME"),
           QStringLiteral("leave out what was logged before TIME: ISO 8601 "
                          "(2026-03-01T10:00, with an offset such as +01:00 or Z, else in the "
                          "local zone, TZ overriding it) or relative to the input's last stamp "
                          "(-24h, -30m, -2d, -1h30m)")},
          {QStringLiteral("to"), QChar(), QStringLiteral("TIME"),
           QStringLiteral("leave out what was logged at TIME or later (as --from)")},
          {QStringLiteral("scale"), QChar(), QStringLiteral("log|linear"),
           QStringLiteral("the density map's colour scale (default: linear)")},
          {QStringLiteral("images"), QChar(), QStringLiteral("DIR"),
           QStringLiteral("also write each picture as DIR/NAME.png and DIR/NAME.svg, NAME one of "
                          "density, occupancy-area1, occupancy-area2, occupancy-area3, targets, "
                          "occupancy-hourly-room, occupancy-hourly-area1, occupancy-hourly-area2, "
                          "occupancy-hourly-area3, report-rate, link-health, events")}},
         1,
         -1,
         false,
         runReport,
         {kOk, kUsage, kFileFailed, kEmptyWindow}},
        {QStringLiteral("config"),
         QStringLiteral("config [KEY [VALUE]] [--file PATH | --folder DIR]"),
         QStringLiteral("Print the window's %1 (the file in use, then each key with its stored "
                        "and its effective value), print the effective value of KEY alone, or "
                        "check VALUE and store it as KEY, every other key kept. The keys, as "
                        "the file names them: %2. The rules: %3 0 or 1, %4 not blank, %5 one "
                        "of the module's 13 rates, %6 finite numbers of metres, %7 a whole "
                        "number of MiB (0 for no floor).")
             .arg(QLatin1String(config::kFileName), allKeyPaths(), config::kLanguageIndex.path(),
                  config::kCommPort.path(), config::kCommBaudrate.path(), axisKeyPaths(),
                  config::kLogKeepFreeMib.path()),
         {{QStringLiteral("file"), QChar(), QStringLiteral("PATH"),
           QStringLiteral("read or write PATH (it need not exist yet) instead of the window's "
                          "%1")
               .arg(QLatin1String(config::kFileName))},
          {QStringLiteral("folder"), QChar(), QStringLiteral("DIR"),
           QStringLiteral("read or write the %1 in DIR").arg(QLatin1String(config::kFileName))}},
         0,
         2,
         false,
         runConfig,
         {kOk, kUsage, kFileFailed}},
    });
    return table;
}

} // namespace companion
