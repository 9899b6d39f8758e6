// The command-line parser shared by the companion and the helper programs, and its word
// wrapper for the help texts.

#include "CommandLine.h"

#include <QTest>

namespace {

const QList<cmdline::OptionDef> kOptions = {
    {"baud", 'b', "RATE", "the rate"},           {"from", QChar(), "X,Y", "a corner"},
    {"json", QChar(), QString(), "JSON output"}, {"verbose", 'v', QString(), "more"},
    {"help", 'h', QString(), "this text", true},
};

/// The options as "name=value", in the order given.
QStringList givenOf(const cmdline::ParsedLine& parsed)
{
    QStringList given;
    for (const cmdline::ParsedLine::Given& option : parsed.options)
        given << option.name + '=' + option.value;
    return given;
}

} // namespace

class CliArgsTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void lastValueCounts();
    void optionLine_data();
    void optionLine();
};

void CliArgsTest::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("positionalsAllowed");
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("positionals");
    QTest::addColumn<QString>("error");

    QTest::newRow("flag") << QStringList{"--json"} << true << QStringList{"json="} << QStringList()
                          << QString();
    QTest::newRow("value as next word") << QStringList{"--baud", "57600"} << true
                                        << QStringList{"baud=57600"} << QStringList() << QString();
    QTest::newRow("value after =") << QStringList{"--baud=57600"} << true
                                   << QStringList{"baud=57600"} << QStringList() << QString();
    QTest::newRow("empty value after =")
        << QStringList{"--baud="} << true << QStringList{"baud="} << QStringList() << QString();
    QTest::newRow("short with value") << QStringList{"-b", "57600"} << true
                                      << QStringList{"baud=57600"} << QStringList() << QString();
    QTest::newRow("short with the value attached")
        << QStringList{"-b9600", "-b-3"} << true << QStringList{"baud=9600", "baud=-3"}
        << QStringList() << QString();
    QTest::newRow("short flag") << QStringList{"-v"} << true << QStringList{"verbose="}
                                << QStringList() << QString();
    QTest::newRow("value that starts with a dash")
        << QStringList{"--from", "-1.5,4", "-b", "-3"} << true
        << QStringList{"from=-1.5,4", "baud=-3"} << QStringList() << QString();
    QTest::newRow("positionals between options")
        << QStringList{"areas", "--json", "/dev/ttyUSB0", "-b", "9600", "2"} << true
        << QStringList{"json=", "baud=9600"} << QStringList{"areas", "/dev/ttyUSB0", "2"}
        << QString();
    QTest::newRow("-- ends the options")
        << QStringList{"-v", "--", "--json", "-b", "--"} << true << QStringList{"verbose="}
        << QStringList{"--json", "-b", "--"} << QString();
    QTest::newRow("a lone dash is positional")
        << QStringList{"-"} << true << QStringList() << QStringList{"-"} << QString();
    QTest::newRow("negative numbers are positional")
        << QStringList{"XYAXIS/X1", "-8", "-.5", "-v", "-1e3"} << true << QStringList{"verbose="}
        << QStringList{"XYAXIS/X1", "-8", "-.5", "-1e3"} << QString();
    QTest::newRow("no positionals, a negative number is refused")
        << QStringList{"-8"} << false << QStringList() << QStringList() << "unknown argument '-8'";
    QTest::newRow("help ends the parse")
        << QStringList{"-v", "-h", "--no-such", "-b"} << true << QStringList{"verbose=", "help="}
        << QStringList() << QString();

    QTest::newRow("unknown long") << QStringList{"x", "--fast"} << true << QStringList()
                                  << QStringList() << "unknown option '--fast'";
    QTest::newRow("unknown long with a value") << QStringList{"--fast=yes"} << true << QStringList()
                                               << QStringList() << "unknown option '--fast'";
    QTest::newRow("unknown short")
        << QStringList{"-x"} << true << QStringList() << QStringList() << "unknown option '-x'";
    QTest::newRow("short letters are not bundled")
        << QStringList{"-vb"} << true << QStringList() << QStringList() << "unknown option '-vb'";
    QTest::newRow("unknown short with more letters")
        << QStringList{"-x9600"} << true << QStringList() << QStringList()
        << "unknown option '-x9600'";
    QTest::newRow("flag given a value") << QStringList{"--json=1"} << true << QStringList()
                                        << QStringList() << "--json takes no value";
    QTest::newRow("missing value") << QStringList{"x", "--baud"} << true << QStringList()
                                   << QStringList() << "--baud needs a value (RATE)";
    QTest::newRow("short missing value") << QStringList{"-b"} << true << QStringList()
                                         << QStringList() << "--baud needs a value (RATE)";
    QTest::newRow("no positionals taken")
        << QStringList{"-v", "/dev/ttyUSB0"} << false << QStringList() << QStringList()
        << "unknown argument '/dev/ttyUSB0'";
    QTest::newRow("no positionals, unknown option shown whole")
        << QStringList{"--fast=yes"} << false << QStringList() << QStringList()
        << "unknown argument '--fast=yes'";
    QTest::newRow("no positionals, not even after --")
        << QStringList{"--", "x"} << false << QStringList() << QStringList()
        << "unknown argument 'x'";
    QTest::newRow("no positionals, -- alone")
        << QStringList{"-v", "--"} << false << QStringList{"verbose="} << QStringList()
        << QString();
}

void CliArgsTest::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, positionalsAllowed);
    QFETCH(QStringList, given);
    QFETCH(QStringList, positionals);
    QFETCH(QString, error);

    cmdline::ParsedLine parsed;
    QString message;
    const bool ok = cmdline::parse(kOptions, arguments,
                                   positionalsAllowed ? cmdline::Positionals::Allowed
                                                      : cmdline::Positionals::Refused,
                                   parsed, message);
    QCOMPARE(message, error);
    QCOMPARE(ok, error.isEmpty());
    if (!ok)
        return;
    QCOMPARE(givenOf(parsed), given);
    QCOMPARE(parsed.positionals, positionals);
}

void CliArgsTest::lastValueCounts()
{
    cmdline::ParsedLine parsed;
    QString message;
    QVERIFY(cmdline::parse(kOptions, {"--baud", "2400", "-b", "57600", "--json"},
                           cmdline::Positionals::Allowed, parsed, message));
    QVERIFY(parsed.has("baud"));
    QVERIFY(parsed.has("json"));
    QVERIFY(!parsed.has("verbose"));
    QCOMPARE(parsed.value("baud"), QString("57600"));
    QCOMPARE(parsed.value("json"), QString());
}

void CliArgsTest::optionLine_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("help");
    QTest::addColumn<QString>("expected");
    // Column 10, width 24.
    QTest::newRow("fits") << "  -x"
                          << "a b"
                          << "  -x      a b\n";
    QTest::newRow("wraps at a blank") << "  -x"
                                      << "one two three four"
                                      << "  -x      one two three\n          four\n";
    QTest::newRow("blanks collapse") << "  -x"
                                     << "  a   b "
                                     << "  -x      a b\n";
    QTest::newRow("a word longer than the line stays whole")
        << "  -x"
        << "abcdefghijklmnopqrstuvwxyz b"
        << "  -x      abcdefghijklmnopqrstuvwxyz\n          b\n";
    QTest::newRow("left reaching the column") << "  --lo-on"
                                              << "a"
                                              << "  --lo-on\n          a\n";
    QTest::newRow("left one short of the column") << "  --lo-o"
                                                  << "a"
                                                  << "  --lo-o  a\n";
}

void CliArgsTest::optionLine()
{
    QFETCH(QString, left);
    QFETCH(QString, help);
    QFETCH(QString, expected);
    QCOMPARE(cmdline::optionLine(left, help, 10, 24), expected);
}

QTEST_APPLESS_MAIN(CliArgsTest)
#include "tst_cli_args.moc"
