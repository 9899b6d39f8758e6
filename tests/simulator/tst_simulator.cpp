// The module simulator: its pieces in the process, and the real rv7350-sim binary on the
// other side of the tool's own link.

#include "SimulatorProcess.h"

#include "Configuration.h"
#include "FileLogger.h"
#include "FrameCodec.h"
#include "ModuleModel.h"
#include "RaderCommunicate.h"
#include "ReplayLog.h"
#include "SimOptions.h"
#include "TargetGenerator.h"
#include "UartResampler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

/// Generous bound for every wait on the simulator: ctest may run on a loaded machine.
constexpr int kWaitMs = 20000;
constexpr int kDefaultBaud = 9600;
constexpr int kSeed = 7;
const QString kSimulator = QStringLiteral(RV7350_SIM_PATH);

using TargetLists = QList<QList<QPointF>>;

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

QByteArray command(std::uint8_t code, const QByteArray& payload = {})
{
    return codec::buildFrame(code, payload);
}

TargetLists targetLists(const QSignalSpy& spy)
{
    TargetLists lists;
    for (const QList<QVariant>& arguments : spy)
        lists.append(arguments.at(0).value<QList<QPointF>>());
    return lists;
}

/// Opens `device` with the link, waits for `count` target reports and closes the link.
bool collectTargets(const QString& device, int baud, int count, TargetLists& out)
{
    RaderCommunicate& link = RaderCommunicate::instance();
    QSignalSpy spy(&link, &RaderCommunicate::signal_TargetResp);
    if (!link.openPort(device, baud))
        return false;
    const bool arrived = QTest::qWaitFor([&spy, count] { return spy.count() >= count; }, kWaitMs);
    link.closePort();
    out = targetLists(spy).mid(0, count);
    return arrived;
}

/// The module model's 0x06 answer, split into its three 10-byte records.
QList<QByteArray> areaRecords(ModuleModel& model)
{
    const std::optional<ModuleModel::Reply> reply = model.answer(command(codec::QueryAreas));
    QList<QByteArray> records;
    if (reply) {
        for (int k = 0; k < 3; ++k)
            records.append(reply->frame.mid(6 + 10 * k, 10));
    }
    return records;
}

/// The payload of the worked area example: area 1, (-1.5, 4.0) to (2.0, 1.0), type 0.
QByteArray areaPayload(int number, int type)
{
    QByteArray payload = hex("01F128F10A140A142800");
    payload[0] = static_cast<char>(number);
    payload[9] = static_cast<char>(type);
    return payload;
}

/// Closes the link's port when a test leaves, a failed check included. Declared after the
/// simulator, it runs before the simulator ends: the port and its lock file are let go
/// before the pseudo-terminal's number is free for another.
struct PortClosedFirst
{
    PortClosedFirst() = default;
    PortClosedFirst(const PortClosedFirst&) = delete;
    PortClosedFirst& operator=(const PortClosedFirst&) = delete;
    ~PortClosedFirst() { RaderCommunicate::instance().closePort(); }
};

} // namespace

class SimulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // Command line.
    void parseOptions_data();
    void parseOptions();
    void parsedValues();
    void helpListsEveryOption();
    void badCommandLineExits2_data();
    void badCommandLineExits2();

    // The pieces.
    void resampler_data();
    void resampler();
    void moduleAreas();
    void moduleSettings();
    void moduleRejects_data();
    void moduleRejects();
    void moduleIgnoresReportCodes_data();
    void moduleIgnoresReportCodes();
    void targetAreaReport();
    void commandAssemblerAsStream();
    void targetPaths();
    void replayLogParsing();

    // The binary.
    void deviceLineAndSymlink_data();
    void deviceLineAndSymlink();
    void linkNeverReplacesWhatIsThere_data();
    void linkNeverReplacesWhatIsThere();

    // The binary through the tool's link.
    void targetsArriveThroughLink();
    void matchingRates_data();
    void matchingRates();
    void areaRoundTrip();
    void showTypeRoundTrip();
    void baudRateChange();
    void rateMismatch_data();
    void rateMismatch();
    void refuseMode();
    void faultsKeepTargets_data();
    void faultsKeepTargets();
    void badChecksumDropsReports();
    void hangUpLosesPort();
    void replayMatchesLiveRun();
    void snapshotOpensOnlyItsDevice_data();
    void snapshotOpensOnlyItsDevice();
    void snapshotShowsTargets();
    void snapshotTellsAFailedCopy();
    void snapshotIsNotScaledByScreenDpi();

private:
    /// The first `count` reports of a fault-free run with seed kSeed.
    TargetLists cleanTargets(int count);

    /// The working directory of the test, where the link's log goes.
    QTemporaryDir m_home;
    /// Reports of a fault-free run, fetched once.
    TargetLists m_clean;
};

void SimulatorTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The process-wide logger roots itself in the working directory on first use.
    QVERIFY(QDir::setCurrent(m_home.path()));
    qRegisterMetaType<QList<QPointF>>("QList<QPointF>");
}

void SimulatorTest::cleanup()
{
    RaderCommunicate::instance().closePort();
}

void SimulatorTest::parseOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message");

    const int run = static_cast<int>(ParseOutcome::Run);
    const int error = static_cast<int>(ParseOutcome::Error);
    QTest::newRow("none") << QStringList() << run << QString();
    QTest::newRow("help") << QStringList{"--verbose", "--help"}
                          << static_cast<int>(ParseOutcome::Help) << QString();
    QTest::newRow("short help") << QStringList{"-h"} << static_cast<int>(ParseOutcome::Help)
                                << QString();
    QTest::newRow("version") << QStringList{"--version"} << static_cast<int>(ParseOutcome::Version)
                             << QString();
    QTest::newRow("short version")
        << QStringList{"-V"} << static_cast<int>(ParseOutcome::Version) << QString();
    QTest::newRow("help stops reading")
        << QStringList{"-h", "--bogus"} << static_cast<int>(ParseOutcome::Help) << QString();
    QTest::newRow("-- then a word")
        << QStringList{"--", "--verbose"} << error << "unknown argument '--verbose'";
    QTest::newRow("unknown option")
        << QStringList{"--fast"} << error << "unknown argument '--fast'";
    QTest::newRow("positional") << QStringList{"/dev/ttyUSB0"} << error
                                << "unknown argument '/dev/ttyUSB0'";
    QTest::newRow("rate not offered") << QStringList{"--baud", "1234"} << error << "--baud";
    QTest::newRow("rate not a number") << QStringList{"--baud=fast"} << error << "--baud";
    QTest::newRow("missing value")
        << QStringList{"--targets"} << error << "--targets needs a value";
    QTest::newRow("too many targets") << QStringList{"--targets", "129"} << error << "0 to 128";
    QTest::newRow("negative rate") << QStringList{"--rate", "-1"} << error << "--rate";
    QTest::newRow("rate nan") << QStringList{"--rate", "nan"} << error << "--rate";
    QTest::newRow("rate too slow for a timer")
        << QStringList{"--rate", "0.001"} << error << "expects 0 or at least 0.01";
    QTest::newRow("rate 0") << QStringList{"--rate", "0"} << run << QString();
    QTest::newRow("show type 0") << QStringList{"--show-type", "0"} << error << "1 to 3";
    QTest::newRow("seed beyond 32 bits")
        << QStringList{"--seed", "4294967296"} << error << "--seed";
    QTest::newRow("negative hang-up")
        << QStringList{"--hangup-after", "-5"} << error << "--hangup-after";
    QTest::newRow("flag with a value")
        << QStringList{"--refuse=yes"} << error << "--refuse takes no value";
    QTest::newRow("speed without replay")
        << QStringList{"--speed", "2"} << error << "--speed only applies to --replay";
    QTest::newRow("speed zero") << QStringList{"--replay", "log.txt", "--speed", "0"} << error
                                << "--speed";
    QTest::newRow("empty link") << QStringList{"--link="} << error << "--link";
}

void SimulatorTest::parseOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, outcome);
    QFETCH(QString, message);

    SimOptions options;
    QString text;
    QCOMPARE(static_cast<int>(::parseOptions(arguments, options, text)), outcome);
    QVERIFY2(text.contains(message), qPrintable(text));
}

void SimulatorTest::parsedValues()
{
    SimOptions options;
    QString message;
    const QStringList arguments = {"--baud=115200",
                                   "--show-type",
                                   "1",
                                   "-r",
                                   "2.5",
                                   "-t",
                                   "5",
                                   "--seed",
                                   "42",
                                   "--refuse",
                                   "--garbage",
                                   "4",
                                   "--bad-checksum",
                                   "3",
                                   "--chunk",
                                   "3",
                                   "--chunk-gap",
                                   "1",
                                   "--hangup-after",
                                   "250",
                                   "--link",
                                   "/tmp/radar0",
                                   "--replay",
                                   "session.txt",
                                   "--speed",
                                   "4",
                                   "-v"};
    QCOMPARE(::parseOptions(arguments, options, message), ParseOutcome::Run);
    QCOMPARE(options.baud, 115200);
    QCOMPARE(options.showType, 1);
    QCOMPARE(options.reportRate, 2.5);
    QCOMPARE(options.targets, 5);
    QCOMPARE(options.seed, 42u);
    QVERIFY(options.refuse);
    QCOMPARE(options.garbageBytes, 4);
    QCOMPARE(options.badChecksumEvery, 3);
    QCOMPARE(options.chunkSize, 3);
    QCOMPARE(options.chunkGapMs, 1);
    QCOMPARE(options.hangupAfterMs, 250);
    QCOMPARE(options.linkPath, QStringLiteral("/tmp/radar0"));
    QCOMPARE(options.replayFile, QStringLiteral("session.txt"));
    QCOMPARE(options.replaySpeed, 4.0);
    QVERIFY(options.verbose);
}

void SimulatorTest::helpListsEveryOption()
{
    QProcess process;
    process.start(kSimulator, {"--help"});
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString usage = QString::fromLocal8Bit(process.readAllStandardOutput());
    QVERIFY(usage.startsWith(QLatin1String("Usage: rv7350-sim")));
    const QStringList names = optionNames();
    QVERIFY(names.size() >= 17);
    for (const QString& name : names)
        QVERIFY2(usage.contains(name + QLatin1Char(' ')) ||
                     usage.contains(name + QLatin1Char('\n')),
                 qPrintable(name));
}

void SimulatorTest::snapshotTellsAFailedCopy()
{
    // The program beside a translation "file" that is a folder: its copy must fail.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath("rv7350-snapshot");
    QVERIFY(QFile::copy(RV7350_SNAPSHOT_PATH, program));
    QVERIFY(QDir(dir.path()).mkdir("ZPR_translate_cn.txt"));

    QProcess process;
    process.start(program, {"--device", "/dev/null", "--output", dir.filePath("shot.png"),
                            "--folder", dir.filePath("work")});
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains("cannot copy " + dir.filePath("ZPR_translate_cn.txt")),
             qPrintable(errors));
    QVERIFY(!QFileInfo::exists(dir.filePath("shot.png")));
}

void SimulatorTest::badCommandLineExits2_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown option")
        << kSimulator << QStringList{"--bogus"} << "unknown argument '--bogus'";
    QTest::newRow("rate not offered")
        << kSimulator << QStringList{"--baud", "1234"} << "--baud expects one of";
    QTest::newRow("missing value") << kSimulator << QStringList{"--rate"} << "--rate needs a value";
    QTest::newRow("replay file missing") << kSimulator << QStringList{"--replay", "no-such-log.txt"}
                                         << "cannot read no-such-log.txt";
    const QString snapshot = QStringLiteral(RV7350_SNAPSHOT_PATH);
    QTest::newRow("snapshot without output")
        << snapshot << QStringList{"--device", "/dev/null"} << "--device and --output are required";
    QTest::newRow("snapshot waits too long")
        << snapshot << QStringList{"--device", "/dev/null", "--output", "x.png", "--seconds=601"}
        << "--seconds expects";
    QTest::newRow("snapshot missing value")
        << snapshot << QStringList{"--output", "x.png", "--device"} << "--device needs a value";
    QTest::newRow("snapshot unknown option")
        << snapshot << QStringList{"--version"} << "unknown argument '--version'";
}

void SimulatorTest::badCommandLineExits2()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QProcess process;
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no device line, no picture path
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
}

void SimulatorTest::resampler_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("senderBaud");
    QTest::addColumn<int>("receiverBaud");
    QTest::addColumn<QByteArray>("expected"); // empty: compare by `shape` only
    QTest::addColumn<QString>("shape");

    const QByteArray frame = hex("FFEEDD00050705 14F42236DDEEFF");
    QTest::newRow("equal rates") << frame << 9600 << 9600 << frame << "same";
    // A UART tolerates a few percent: it re-synchronises on every start bit.
    QTest::newRow("1% slower receiver") << frame << 9600 << 9504 << frame << "same";
    QTest::newRow("3% faster receiver") << frame << 9600 << 9888 << frame << "same";
    QTest::newRow("custom rate matched") << frame << 43000 << 43000 << frame << "same";
    // One 0x00: nine low bit times are two receiver characters, the second cut by the stop bit.
    QTest::newRow("zero read twice as fast") << hex("00") << 9600 << 19200 << hex("0080") << "";
    // 0x0F read at half the rate: samples fall on data bits 2, 4, 6 and then the idle line.
    QTest::newRow("0F read half as fast") << hex("0F") << 9600 << 4800 << hex("F9") << "";
    QTest::newRow("faster receiver") << frame << 9600 << 115200 << QByteArray() << "longer";
    QTest::newRow("slower receiver") << frame << 115200 << 9600 << QByteArray() << "shorter";
    QTest::newRow("custom rates") << frame << 256000 << 43000 << QByteArray() << "shorter";
    QTest::newRow("nothing sent") << QByteArray() << 9600 << 115200 << QByteArray() << "same";
}

void SimulatorTest::resampler()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, senderBaud);
    QFETCH(int, receiverBaud);
    QFETCH(QByteArray, expected);
    QFETCH(QString, shape);

    const QByteArray received = resampleUart(sent, senderBaud, receiverBaud);
    if (shape == QLatin1String("same")) {
        QCOMPARE(received.toHex(' '), sent.toHex(' '));
    } else if (shape.isEmpty()) {
        QCOMPARE(received.toHex(' '), expected.toHex(' '));
    } else {
        QVERIFY(!received.isEmpty());
        QVERIFY(!received.contains(hex("FFEEDD")));
        if (shape == QLatin1String("longer"))
            QVERIFY2(received.size() > sent.size(), received.toHex(' ').constData());
        else
            QVERIFY2(received.size() < sent.size(), received.toHex(' ').constData());
    }
}

void SimulatorTest::moduleAreas()
{
    ModuleModel model(kDefaultBaud, 2, false);
    QList<QByteArray> records = areaRecords(model);
    QCOMPARE(records.size(), 3);
    for (int k = 0; k < 3; ++k) { // never set: inactive, zero corners
        const QByteArray expected = QByteArray(1, char(k + 1)) + hex("02") + QByteArray(8, 0);
        QCOMPARE(records.at(k).toHex(' '), expected.toHex(' '));
    }

    std::optional<ModuleModel::Reply> reply =
        model.answer(command(codec::SetArea, areaPayload(2, 1)));
    QVERIFY(reply);
    QCOMPARE(reply->frame.toHex(' '), command(codec::SetArea, hex("020101")).toHex(' '));
    const codec::SetAreaAnswer set = codec::decodeSetAreaAnswer(reply->frame);
    QCOMPARE(set.index, 1);
    QCOMPARE(set.type, 1);
    QVERIFY(set.ok);

    records = areaRecords(model);
    QCOMPARE(records.at(1).toHex(' '), hex("0201F128F10A140A1428").toHex(' '));
    const std::optional<std::array<codec::AreaAnswerRecord, 3>> decoded =
        codec::decodeAreaAnswer(model.answer(command(codec::QueryAreas))->frame);
    QVERIFY(decoded);
    QCOMPARE((*decoded)[1].type, 1);
    QCOMPARE((*decoded)[1].rect, QRectF(QPointF(-1.5, 4.0), QPointF(2.0, 1.0)));
    QCOMPARE((*decoded)[0].type, 2);

    // Cancelling keeps the rectangle but reads back as type 2.
    reply = model.answer(command(codec::CancelArea, hex("02")));
    QCOMPARE(reply->frame.toHex(' '), command(codec::CancelArea, hex("0201")).toHex(' '));
    QCOMPARE(areaRecords(model).at(1).toHex(' '), hex("0202F128F10A140A1428").toHex(' '));

    model.answer(command(codec::SetArea, areaPayload(3, 0)));
    QCOMPARE(areaRecords(model).at(2).mid(0, 2).toHex(' '), hex("0300").toHex(' '));
    reply = model.answer(command(codec::CancelAllAreas));
    QCOMPARE(reply->frame.toHex(' '), command(codec::CancelAllAreas, hex("01")).toHex(' '));
    for (const QByteArray& record : areaRecords(model))
        QCOMPARE(static_cast<int>(record.at(1)), 2);
}

void SimulatorTest::moduleSettings()
{
    ModuleModel model(kDefaultBaud, 2, false);
    QCOMPARE(codec::decodeTargetShowType(model.answer(command(codec::QueryTargetShowType))->frame),
             2);

    std::optional<ModuleModel::Reply> reply =
        model.answer(command(codec::SetTargetShowType, hex("01")));
    QCOMPARE(reply->frame.toHex(' '), command(codec::SetTargetShowType, hex("01")).toHex(' '));
    QCOMPARE(model.showType(), 1);
    QCOMPARE(codec::decodeTargetShowType(model.answer(command(codec::QueryTargetShowType))->frame),
             1);

    // The worked example's rate; the answer is the documented success frame.
    reply = model.answer(hex("FFEEDD00040103E800ECDDEEFF"));
    QCOMPARE(reply->frame.toHex(' '), hex("FFEEDD00020101 02DDEEFF").toHex(' '));
    QCOMPARE(reply->newBaud, std::optional<int>(256000));
    QCOMPARE(model.baud(), 256000);

    // Asking for the rate it already runs at succeeds without a switch.
    reply = model.answer(command(codec::SetBaudrate, codec::baudratePayload(256000)));
    QVERIFY(codec::decodeResult(reply->frame));
    QVERIFY(!reply->newBaud);
}

void SimulatorTest::moduleRejects_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("area number 0") << false << command(codec::SetArea, areaPayload(0, 0))
                                   << command(codec::SetArea, hex("000000"));
    QTest::newRow("area number 4") << false << command(codec::SetArea, areaPayload(4, 1))
                                   << command(codec::SetArea, hex("040100"));
    QTest::newRow("area type 2") << false << command(codec::SetArea, areaPayload(1, 2))
                                 << command(codec::SetArea, hex("010200"));
    QTest::newRow("short area payload") << false << command(codec::SetArea, hex("01F128"))
                                        << command(codec::SetArea, hex("010000"));
    QTest::newRow("cancel area 4") << false << command(codec::CancelArea, hex("04"))
                                   << command(codec::CancelArea, hex("0400"));
    QTest::newRow("show type 0") << false << command(codec::SetTargetShowType, hex("00"))
                                 << command(codec::SetTargetShowType, hex("00"));
    QTest::newRow("show type 4") << false << command(codec::SetTargetShowType, hex("04"))
                                 << command(codec::SetTargetShowType, hex("00"));
    QTest::newRow("rate not offered")
        << false << command(codec::SetBaudrate, codec::baudratePayload(1234))
        << command(codec::SetBaudrate, hex("00"));
    QTest::newRow("refused area") << true << command(codec::SetArea, areaPayload(1, 0))
                                  << command(codec::SetArea, hex("010000"));
    QTest::newRow("refused cancel")
        << true << command(codec::CancelArea, hex("01")) << command(codec::CancelArea, hex("0100"));
    QTest::newRow("refused cancel all")
        << true << command(codec::CancelAllAreas) << command(codec::CancelAllAreas, hex("00"));
    QTest::newRow("refused show type") << true << command(codec::SetTargetShowType, hex("01"))
                                       << command(codec::SetTargetShowType, hex("00"));
    QTest::newRow("refused rate") << true
                                  << command(codec::SetBaudrate, codec::baudratePayload(115200))
                                  << command(codec::SetBaudrate, hex("00"));
}

void SimulatorTest::moduleRejects()
{
    QFETCH(bool, refuse);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, answer);

    ModuleModel model(kDefaultBaud, 2, refuse);
    const QList<QByteArray> before = areaRecords(model);
    const std::optional<ModuleModel::Reply> reply = model.answer(frame);
    QVERIFY(reply);
    QCOMPARE(reply->frame.toHex(' '), answer.toHex(' '));
    QVERIFY(!reply->newBaud);
    QCOMPARE(model.baud(), kDefaultBaud);
    QCOMPARE(model.showType(), 2);
    QCOMPARE(areaRecords(model), before);
}

void SimulatorTest::moduleIgnoresReportCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("0x00") << 0x00;
    QTest::newRow("target report") << 0x07;
    QTest::newRow("target-in-area report") << 0x08;
    QTest::newRow("0x09") << 0x09;
    QTest::newRow("0x0B") << 0x0B;
    QTest::newRow("0xF0") << 0xF0;
}

void SimulatorTest::moduleIgnoresReportCodes()
{
    QFETCH(int, code);
    ModuleModel model(kDefaultBaud, 2, false);
    QVERIFY(!model.answer(command(static_cast<std::uint8_t>(code), hex("0102"))));
}

void SimulatorTest::targetAreaReport()
{
    ModuleModel model(kDefaultBaud, 2, false);
    // Area 2 spans x -15..20 and y 10..40 (0.1 m units).
    model.answer(command(codec::SetArea, areaPayload(2, 0)));
    const auto flags = [&model](const QVector<QPoint>& targets) {
        const std::optional<QByteArray> report = model.targetAreaReport(targets);
        return report ? static_cast<int>(codec::decodeTargetAreaFlags(*report)) : -1;
    };
    QCOMPARE(flags({}), 0);
    QCOMPARE(flags({QPoint(20, 10)}), 2);  // on the lower-right corner
    QCOMPARE(flags({QPoint(-15, 40)}), 2); // on the upper-left corner
    QCOMPARE(flags({QPoint(21, 10), QPoint(0, 41), QPoint(-16, 20)}), 0);
    QCOMPARE(flags({QPoint(30, 70), QPoint(0, 25)}), 2);

    model.answer(command(codec::SetArea, areaPayload(1, 1)));
    QCOMPARE(flags({QPoint(0, 25)}), 3);
    model.answer(command(codec::CancelArea, hex("02")));
    QCOMPARE(flags({QPoint(0, 25)}), 1);

    model.answer(command(codec::SetTargetShowType, hex("01")));
    QCOMPARE(flags({QPoint(0, 25)}), -1); // show type 1: no area reports at all
}

void SimulatorTest::commandAssemblerAsStream()
{
    const QByteArray first = command(codec::QueryAreas);
    QByteArray spoilt = command(codec::SetTargetShowType, hex("02"));
    spoilt[6] = 3; // checksum no longer matches
    const QByteArray second = command(codec::SetArea, areaPayload(1, 1));
    const QByteArray third = command(codec::SetBaudrate, codec::baudratePayload(9600));
    // A header announcing 32 KiB is noise to a module whose commands are at most 20 bytes.
    const QByteArray stream =
        hex("0102FF") + first + spoilt + hex("FFEEDD7FFF00") + second + hex("FFEE") + third;
    const QList<QByteArray> expected = {first, second, third};

    QList<int> chunkSeeds = {0, 1, 2, 3, 4, 5};
    for (int seed : chunkSeeds) {
        QRandomGenerator random(static_cast<quint32>(seed));
        CommandAssembler assembler;
        QList<QByteArray> frames;
        for (int pos = 0; pos < stream.size();) {
            // Seed 0 feeds byte by byte, the others in random chunks of 1..12 bytes.
            const int size = seed == 0 ? 1 : random.bounded(1, 13);
            frames += assembler.feed(stream.mid(pos, size));
            pos += size;
        }
        QCOMPARE(frames, expected);
    }
}

void SimulatorTest::targetPaths()
{
    const TargetGenerator paths(3, kSeed);
    QCOMPARE(paths.positionsAt(12.3), TargetGenerator(3, kSeed).positionsAt(12.3));
    QVERIFY(paths.positionsAt(0.0) != TargetGenerator(3, kSeed + 1).positionsAt(0.0));
    QCOMPARE(TargetGenerator(0, kSeed).positionsAt(5.0).size(), 0);

    // Ten minutes of reports at 10 per second stay in the default plot range, half a metre
    // off its edges, and move by at most 0.2 m per report along each axis.
    QVector<QPoint> previous = paths.positionsAt(0.0);
    QCOMPARE(previous.size(), 3);
    for (int tick = 1; tick <= 6000; ++tick) {
        const QVector<QPoint> now = paths.positionsAt(tick / 10.0);
        for (int i = 0; i < now.size(); ++i) {
            const QPoint& p = now.at(i);
            QVERIFY2(
                p.x() >= -45 && p.x() <= 45 && p.y() >= 5 && p.y() <= 75,
                qPrintable(QStringLiteral("%1,%2 at tick %3").arg(p.x()).arg(p.y()).arg(tick)));
            QVERIFY(std::abs(p.x() - previous.at(i).x()) <= 2);
            QVERIFY(std::abs(p.y() - previous.at(i).y()) <= 2);
        }
        previous = now;
    }
}

void SimulatorTest::replayLogParsing()
{
    const QByteArray log =
        "[2024-01-31 23:59:59.900] serial port:/dev/pts/3,Buadrate\xEF\xBC\x9A"
        "9600, result:OK\n"
        "[2024-01-31 23:59:59.950] SendData:FF EE DD 00 01 06 06 DD EE FF \n"
        "[2024-01-31 23:59:59.990] RecvData:FF EE DD 00 05 07 05 14 F4 22 36 \n"
        "[2024-01-31 23:59:59.990] start parse one frame.\n"
        "[2024-02-01 00:00:00.040] Last part data:FF EE DD 00 05 07 05 14 F4 22 36 \r\n"
        "[2024-02-01 00:00:00.040] RecvData:DD EE FF \r\n"
        "[2024-02-01 00:00:00.100] RecvData:FF EE ZZ \n" // not hex: skipped
        "[2024-02-01 00:00:00.x] RecvData:01 \n"         // no stamp: skipped
        "recvData: FF EE DD \n"                          // debug output: skipped
        "[2024-02-01 00:00:00.030] RecvData:FF EE DD 00 01 07 07 DD EE FF \n" // clock back
        "[2024-02-01 00:00:01.290] RecvData:01 02\n";
    ReplayLog replay;
    replay.parse(log);
    const QList<ReplayLog::Read>& reads = replay.reads();
    QCOMPARE(reads.size(), 4);
    QCOMPARE(reads.at(0).offsetMs, 0);
    QCOMPARE(reads.at(0).bytes, hex("FFEEDD00050705 14F42236"));
    QCOMPARE(reads.at(1).offsetMs, 50); // across midnight
    QCOMPARE(reads.at(1).bytes, hex("DDEEFF"));
    QCOMPARE(reads.at(2).offsetMs, 50); // never backwards
    QCOMPARE(reads.at(3).offsetMs, 1300);
    QCOMPARE(reads.at(3).bytes, hex("0102"));

    const QString empty = m_home.filePath(QStringLiteral("empty.txt"));
    QFile file(empty);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[2024-01-31 08:05:03.042] SendData:FF EE DD 00 01 06 06 DD EE FF \n");
    file.close();
    QString error;
    QVERIFY(!ReplayLog().load(empty, error));
    QVERIFY2(error.contains(QLatin1String("no \"RecvData:\" line")), qPrintable(error));
}

void SimulatorTest::deviceLineAndSymlink_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void SimulatorTest::deviceLineAndSymlink()
{
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("radar"));

    SimulatorProcess sim(kSimulator, {"--link", link});
    QVERIFY(sim.isReady());
    QVERIFY2(sim.devicePath().startsWith(QLatin1String("/dev/")), qPrintable(sim.devicePath()));
    QVERIFY(QFileInfo::exists(sim.devicePath()));
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.devicePath());

    QCOMPARE(::kill(static_cast<pid_t>(sim.process().processId()), signalNumber), 0);
    QVERIFY(sim.process().waitForFinished(kWaitMs));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void SimulatorTest::linkNeverReplacesWhatIsThere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file") << "file";
    QTest::newRow("a symlink to another's file") << "link to file";
    QTest::newRow("a stale symlink") << "dangling link";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("a symlink to a directory") << "link to directory";
}

void SimulatorTest::linkNeverReplacesWhatIsThere()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Stands for a file that is not the simulator's, such as /etc/passwd.
    const QString target = dir.filePath(QStringLiteral("passwd"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkdir(folder));

    const QString path = dir.filePath(QStringLiteral("radar"));
    QString linkTarget;
    if (kind == QLatin1String("file"))
        QVERIFY(QFile::copy(target, path));
    else if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(path));
    else
        linkTarget = kind == QLatin1String("link to file")        ? target
                     : kind == QLatin1String("link to directory") ? folder
                                                                  : dir.filePath("gone/pts-4");
    if (!linkTarget.isEmpty())
        QVERIFY(QFile::link(linkTarget, path));

    QProcess process;
    process.start(kSimulator, {"--link", path});
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    const QByteArray refusal = QFile::encodeName(path) + " already exists";
    QVERIFY2(err.contains(refusal), err.constData());
    QCOMPARE(process.readAllStandardOutput(), QByteArray()); // no device was offered

    const QFileInfo there(path);
    QCOMPARE(there.isSymLink(), !linkTarget.isEmpty());
    if (!linkTarget.isEmpty())
        QCOMPARE(there.symLinkTarget(), linkTarget);
    QCOMPARE(there.isDir(), kind.endsWith(QLatin1String("directory")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
    if (kind == QLatin1String("file")) {
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("keep me"));
    }
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void SimulatorTest::targetsArriveThroughLink()
{
    // What a user does: start the simulator, open its device with the tool's link, watch.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyRadar"));
    SimulatorProcess sim(kSimulator, {"--link", link});
    QVERIFY(sim.isReady());
    const PortClosedFirst portClosedFirst;

    RaderCommunicate& radar = RaderCommunicate::instance();
    QSignalSpy targets(&radar, &RaderCommunicate::signal_TargetResp);
    QSignalSpy areas(&radar, &RaderCommunicate::signal_TargetAreaResp);
    QSignalSpy errors(&radar, &RaderCommunicate::signal_serial_comm_error);
    QVERIFY(radar.openPort(link, kDefaultBaud));
    QTRY_VERIFY_WITH_TIMEOUT(targets.count() >= 5, kWaitMs);
    QVERIFY(areas.count() >= 1);
    QCOMPARE(errors.count(), 0);

    const TargetLists lists = targetLists(targets);
    for (const QList<QPointF>& list : lists) {
        QCOMPARE(list.size(), 3);
        for (const QPointF& p : list)
            QVERIFY(p.x() >= -5 && p.x() <= 5 && p.y() >= 0 && p.y() <= 8);
    }
    QVERIFY(lists.first() != lists.last()); // they move
    radar.closePort();
    sim.stop();
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
}

void SimulatorTest::matchingRates_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("2400") << 2400;
    QTest::newRow("43000 (custom)") << 43000;
    QTest::newRow("256000 (custom)") << 256000;
    QTest::newRow("921600") << 921600;
}

void SimulatorTest::matchingRates()
{
    QFETCH(int, baud);
    SimulatorProcess sim(kSimulator, {"--baud", QString::number(baud), "--rate", "20", "--seed",
                                      QString::number(kSeed)});
    QVERIFY(sim.isReady());
    TargetLists lists;
    QVERIFY(collectTargets(sim.devicePath(), baud, 4, lists));
    QCOMPARE(lists, cleanTargets(4));
}

void SimulatorTest::areaRoundTrip()
{
    SimulatorProcess sim(kSimulator, {"--rate", "0"});
    QVERIFY(sim.isReady());
    const PortClosedFirst portClosedFirst;
    RaderCommunicate& radar = RaderCommunicate::instance();
    QSignalSpy set(&radar, &RaderCommunicate::signal_SetAreaResp);
    QSignalSpy read(&radar, &RaderCommunicate::signal_ReadAreaResp);
    QSignalSpy cancelAll(&radar, &RaderCommunicate::signal_CancelAllAreaResp);
    QVERIFY(radar.openPort(sim.devicePath(), kDefaultBaud));

    const QRectF rect(QPointF(-1.5, 4.0), QPointF(2.0, 1.0));
    QVERIFY(radar.setArea(1, 1, rect));
    QVERIFY(set.wait(kWaitMs));
    QCOMPARE(set.takeFirst(), (QList<QVariant>{1, 1, true}));

    QVERIFY(radar.queryAreas());
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 3, kWaitMs);
    QCOMPARE(read.at(0).at(1).toInt(), 2); // never set: inactive
    QCOMPARE(read.at(1).at(0).toInt(), 1);
    QCOMPARE(read.at(1).at(1).toInt(), 1);
    QCOMPARE(read.at(1).at(2).toRectF(), rect);
    QCOMPARE(read.at(2).at(1).toInt(), 2);

    read.clear();
    QVERIFY(radar.cancelArea(1));
    QTRY_COMPARE_WITH_TIMEOUT(set.count(), 2, kWaitMs);
    QCOMPARE(set.at(0), (QList<QVariant>{1, 0, true}));
    QCOMPARE(set.at(1), (QList<QVariant>{1, 1, true}));
    QVERIFY(radar.queryAreas());
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 3, kWaitMs);
    QCOMPARE(read.at(1).at(1).toInt(), 2);
    QCOMPARE(read.at(1).at(2).toRectF(), rect); // the module remembers the rectangle

    QVERIFY(radar.cancelAllAreas());
    QVERIFY(cancelAll.wait(kWaitMs));
    QCOMPARE(cancelAll.first().first().toBool(), true);
}

void SimulatorTest::showTypeRoundTrip()
{
    SimulatorProcess sim(kSimulator, {"--rate", "20", "--show-type", "2"});
    QVERIFY(sim.isReady());
    const PortClosedFirst portClosedFirst;
    RaderCommunicate& radar = RaderCommunicate::instance();
    QSignalSpy setType(&radar, &RaderCommunicate::signal_SetTargetShowTypeResp);
    QSignalSpy type(&radar, &RaderCommunicate::signal_TargetShowTypeResp);
    QSignalSpy targets(&radar, &RaderCommunicate::signal_TargetResp);
    QSignalSpy areas(&radar, &RaderCommunicate::signal_TargetAreaResp);
    QVERIFY(radar.openPort(sim.devicePath(), kDefaultBaud));

    QVERIFY(radar.queryTargetShowType());
    QVERIFY(type.wait(kWaitMs));
    QCOMPARE(type.takeFirst().first().toInt(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(areas.count() >= 1, kWaitMs);

    QVERIFY(radar.setTargetShowType(1));
    QVERIFY(setType.wait(kWaitMs));
    QCOMPARE(setType.first().first().toBool(), true);
    QVERIFY(radar.queryTargetShowType());
    QVERIFY(type.wait(kWaitMs));
    QCOMPARE(type.first().first().toInt(), 1);

    // With show type 1 the module sends targets but no target-in-area reports.
    areas.clear();
    targets.clear();
    QTRY_VERIFY_WITH_TIMEOUT(targets.count() >= 4, kWaitMs);
    QCOMPARE(areas.count(), 0);
}

void SimulatorTest::baudRateChange()
{
    SimulatorProcess sim(kSimulator, {"--rate", "20", "--seed", QString::number(kSeed)});
    QVERIFY(sim.isReady());
    const PortClosedFirst portClosedFirst;
    RaderCommunicate& radar = RaderCommunicate::instance();
    QSignalSpy baud(&radar, &RaderCommunicate::signal_BaudrateResp);
    QSignalSpy errors(&radar, &RaderCommunicate::signal_serial_comm_error);
    QVERIFY(radar.openPort(sim.devicePath(), kDefaultBaud));

    // The answer comes at the old rate; then the tool follows the module.
    QVERIFY(radar.setRadarBaudrate(115200));
    QVERIFY(baud.wait(kWaitMs));
    QCOMPARE(baud.first().first().toBool(), true);
    radar.closePort();
    QVERIFY(radar.openPort(sim.devicePath(), 115200));

    QSignalSpy read(&radar, &RaderCommunicate::signal_ReadAreaResp);
    QSignalSpy targets(&radar, &RaderCommunicate::signal_TargetResp);
    QVERIFY(radar.queryAreas());
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 3, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(targets.count() >= 3, kWaitMs);
    QCOMPARE(errors.count(), 0);

    // Back at the old rate the tool no longer understands the module.
    radar.closePort();
    QVERIFY(radar.openPort(sim.devicePath(), kDefaultBaud));
    QVERIFY(errors.wait(kWaitMs));
}

void SimulatorTest::rateMismatch_data()
{
    QTest::addColumn<int>("moduleBaud");
    QTest::addColumn<int>("toolBaud");
    QTest::newRow("tool faster") << 9600 << 115200;
    QTest::newRow("tool slower") << 115200 << 9600;
    QTest::newRow("custom rates") << 256000 << 43000;
}

void SimulatorTest::rateMismatch()
{
    QFETCH(int, moduleBaud);
    QFETCH(int, toolBaud);
    SimulatorProcess sim(kSimulator,
                         {"--baud", QString::number(moduleBaud), "--rate", "50", "--verbose"},
                         kWaitMs, SimulatorProcess::ErrorChannel::Captured);
    QVERIFY(sim.isReady());
    const PortClosedFirst portClosedFirst;
    RaderCommunicate& radar = RaderCommunicate::instance();
    QSignalSpy errors(&radar, &RaderCommunicate::signal_serial_comm_error);
    QSignalSpy targets(&radar, &RaderCommunicate::signal_TargetResp);
    QSignalSpy read(&radar, &RaderCommunicate::signal_ReadAreaResp);
    QVERIFY(radar.openPort(sim.devicePath(), toolBaud));
    QVERIFY(radar.queryAreas()); // garbage to the module: it answers nothing

    QVERIFY(errors.wait(kWaitMs));
    QCOMPARE(targets.count(), 0);
    QCOMPARE(read.count(), 0);
    // The module read the query as noise and never took it for a command. The link writes
    // from the event loop, so the wait runs it.
    QTRY_VERIFY_WITH_TIMEOUT(sim.errorOutput().contains("recv (rate mismatch, unreadable)"),
                             kWaitMs);
    QVERIFY(!sim.errorOutput().contains("command:"));
}

void SimulatorTest::refuseMode()
{
    SimulatorProcess sim(kSimulator, {"--refuse", "--rate", "0"});
    QVERIFY(sim.isReady());
    const PortClosedFirst portClosedFirst;
    RaderCommunicate& radar = RaderCommunicate::instance();
    QSignalSpy set(&radar, &RaderCommunicate::signal_SetAreaResp);
    QSignalSpy baud(&radar, &RaderCommunicate::signal_BaudrateResp);
    QSignalSpy setType(&radar, &RaderCommunicate::signal_SetTargetShowTypeResp);
    QSignalSpy cancelAll(&radar, &RaderCommunicate::signal_CancelAllAreaResp);
    QSignalSpy read(&radar, &RaderCommunicate::signal_ReadAreaResp);
    QVERIFY(radar.openPort(sim.devicePath(), kDefaultBaud));

    QVERIFY(radar.setArea(0, 0, QRectF(QPointF(-1, 3), QPointF(1, 1))));
    QVERIFY(radar.setRadarBaudrate(115200));
    QVERIFY(radar.setTargetShowType(1));
    QVERIFY(radar.cancelAllAreas());
    QVERIFY(radar.queryAreas()); // queries are still answered
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 3, kWaitMs);
    QCOMPARE(set.count(), 1);
    QCOMPARE(set.first(), (QList<QVariant>{0, 0, false}));
    QCOMPARE(baud.count(), 1);
    QCOMPARE(baud.first().first().toBool(), false);
    QCOMPARE(setType.count(), 1);
    QCOMPARE(setType.first().first().toBool(), false);
    QCOMPARE(cancelAll.count(), 1);
    QCOMPARE(cancelAll.first().first().toBool(), false);
    QCOMPARE(read.at(0).at(1).toInt(), 2); // the refused area was not stored

    // The refused rate change left the module at its rate: it still understands the tool.
    read.clear();
    QVERIFY(radar.queryAreas());
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 3, kWaitMs);
}

void SimulatorTest::faultsKeepTargets_data()
{
    QTest::addColumn<QStringList>("fault");
    QTest::newRow("small chunks") << QStringList{"--chunk", "3", "--chunk-gap", "2"};
    QTest::newRow("single bytes, no gap") << QStringList{"--chunk", "1", "--chunk-gap", "0"};
    QTest::newRow("garbage") << QStringList{"--garbage", "7"};
    QTest::newRow("garbage in chunks")
        << QStringList{"--garbage", "20", "--chunk", "5", "--chunk-gap", "1"};
}

void SimulatorTest::faultsKeepTargets()
{
    QFETCH(QStringList, fault);
    SimulatorProcess sim(kSimulator,
                         QStringList{"--rate", "20", "--seed", QString::number(kSeed)} + fault);
    QVERIFY(sim.isReady());
    TargetLists lists;
    QVERIFY(collectTargets(sim.devicePath(), kDefaultBaud, 6, lists));
    QCOMPARE(lists, cleanTargets(6));
}

void SimulatorTest::badChecksumDropsReports()
{
    // Show type 1: target reports only, so every second frame is every second report.
    SimulatorProcess sim(kSimulator, {"--rate", "20", "--seed", QString::number(kSeed),
                                      "--show-type", "1", "--bad-checksum", "2"});
    QVERIFY(sim.isReady());
    TargetLists lists;
    QVERIFY(collectTargets(sim.devicePath(), kDefaultBaud, 3, lists));
    const TargetLists clean = cleanTargets(5);
    QCOMPARE(lists, (TargetLists{clean.at(0), clean.at(2), clean.at(4)}));
}

void SimulatorTest::hangUpLosesPort()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("radar"));
    SimulatorProcess sim(kSimulator, {"--hangup-after", "300", "--link", link});
    QVERIFY(sim.isReady());
    const PortClosedFirst portClosedFirst;
    RaderCommunicate& radar = RaderCommunicate::instance();
    QSignalSpy lost(&radar, &RaderCommunicate::signal_serial_disconnected);
    QVERIFY(radar.openPort(sim.devicePath(), kDefaultBaud));
    QVERIFY(lost.wait(kWaitMs));
    // Checked while the link still holds the device: once it lets go, another process may
    // get a new pseudo-terminal of the same number.
    QVERIFY(!QFileInfo::exists(sim.devicePath())); // the device went away with the module
    // And its symlink before it: a link to a freed number would lead to another's device.
    QVERIFY(!QFileInfo(link).isSymLink());
    radar.closePort();
    QCOMPARE(lost.count(), 1);

    QVERIFY(sim.process().state() == QProcess::NotRunning ||
            sim.process().waitForFinished(kWaitMs));
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
}

void SimulatorTest::replayMatchesLiveRun()
{
    // A live session, recorded by the link's own log between two marker lines.
    const QByteArray startMarker = "replay test: live run starts";
    const QByteArray endMarker = "replay test: live run ends";
    TargetLists live;
    {
        SimulatorProcess sim(kSimulator, {"--rate", "20", "--seed", QString::number(kSeed)});
        QVERIFY(sim.isReady());
        FileLogger::instance().writeLine(startMarker);
        QVERIFY(collectTargets(sim.devicePath(), kDefaultBaud, 8, live));
        FileLogger::instance().writeLine(endMarker);
        FileLogger::instance().flush();
    }

    QByteArray logText;
    QStringList files;
    QDirIterator it(m_home.filePath(QStringLiteral("log")), {QStringLiteral("logfile_*.txt")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString& path : files) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        logText += file.readAll();
    }
    const int from = logText.indexOf(startMarker);
    const int to = logText.indexOf(endMarker);
    QVERIFY(from >= 0 && to > from);
    const QByteArray session = logText.mid(from, to - from);
    QVERIFY(session.contains("] RecvData:FF EE DD "));

    const QString recording = m_home.filePath(QStringLiteral("session.txt"));
    QFile file(recording);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(session);
    file.close();

    SimulatorProcess replay(kSimulator, {"--replay", recording, "--speed", "4"}, kWaitMs,
                            SimulatorProcess::ErrorChannel::Captured);
    QVERIFY(replay.isReady());
    const PortClosedFirst portClosedFirst;
    RaderCommunicate& radar = RaderCommunicate::instance();
    QSignalSpy targets(&radar, &RaderCommunicate::signal_TargetResp);
    QVERIFY(radar.openPort(replay.devicePath(), kDefaultBaud));
    QVERIFY(replay.waitForErrorText("replay finished"));
    QTRY_VERIFY_WITH_TIMEOUT(targets.count() >= live.size(), kWaitMs);
    radar.closePort();
    // Everything the live link read is replayed, so the reports the live run got are the
    // replay's first ones (the live run may have read a few more before it closed).
    QCOMPARE(targetLists(targets).mid(0, live.size()), live);
}

void SimulatorTest::snapshotOpensOnlyItsDevice_data()
{
    QTest::addColumn<QString>("device"); // "%D": in the test's folder
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such device")
        << "/nonexistent" << 2 << "the device /nonexistent does not exist";
    QTest::newRow("a stale link") << "%D/stale" << 2 << "the device %D/stale does not exist";
    QTest::newRow("a relative name") << "ttyUSB9" << 2 << "the device %D/ttyUSB9 does not exist";
    QTest::newRow("a regular file") << "%D/notes.txt" << 2 << "%D/notes.txt is not a device";
    QTest::newRow("a folder") << "%D" << 2 << "%D is not a device";
    // A device that is no port: the window must try that one, not the first listed port.
    QTest::newRow("a device that does not open")
        << "/dev/null" << 1 << "the window did not open /dev/null";
}

void SimulatorTest::snapshotOpensOnlyItsDevice()
{
    QFETCH(QString, device);
    QFETCH(int, status);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    device.replace(QLatin1String("%D"), dir.path());
    message.replace(QLatin1String("%D"), dir.path());
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone/pts-9")), dir.filePath("stale")));
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    const QString work = dir.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkdir(work));
    const QByteArray stored = "[comm]\nport=/dev/ttyACM0\nbaudrate=115200\n";
    QFile config(work + QStringLiteral("/ZPR_conf.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(stored);
    config.close();

    const QString picture = dir.filePath(QStringLiteral("shot.png"));
    QProcess snapshot;
    snapshot.setWorkingDirectory(dir.path());
    snapshot.start(QStringLiteral(RV7350_SNAPSHOT_PATH),
                   {"--device", device, "--output", picture, "--folder", work, "--seconds", "0"});
    QVERIFY(snapshot.waitForFinished(60000));
    QCOMPARE(snapshot.exitStatus(), QProcess::NormalExit);
    const QString errors = QString::fromLocal8Bit(snapshot.readAllStandardError());
    QVERIFY2(snapshot.exitCode() == status, qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("rv7350-snapshot: ") + message), qPrintable(errors));
    QCOMPARE(snapshot.readAllStandardOutput(), QByteArray());
    QVERIFY(!QFileInfo::exists(picture));

    if (status == 2) {
        // Refused before anything was prepared: the stored configuration is as it was.
        QVERIFY(config.open(QIODevice::ReadOnly));
        QCOMPARE(config.readAll(), stored);
        QVERIFY(!QFileInfo::exists(work + QStringLiteral("/log")));
        return;
    }
    // The window tried the device it was given and sent nothing anywhere.
    QString log;
    QDirIterator it(work + QStringLiteral("/log"), {QStringLiteral("logfile_*.txt")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        log += QString::fromUtf8(file.readAll());
    }
    QVERIFY2(log.contains(QLatin1String("Comm open failed.")), qPrintable(log));
    QVERIFY2(log.contains(device), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("SendData:")), qPrintable(log));
}

void SimulatorTest::snapshotShowsTargets()
{
    SimulatorProcess sim(kSimulator);
    QVERIFY(sim.isReady());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("window.png"));
    QProcess snapshot;
    snapshot.start(QStringLiteral(RV7350_SNAPSHOT_PATH),
                   {"--device", sim.devicePath(), "--output", picture, "--folder",
                    dir.filePath(QStringLiteral("run")), "--seconds", "1"});
    QVERIFY(snapshot.waitForFinished(60000));
    const QByteArray errors = snapshot.readAllStandardError();
    QCOMPARE(snapshot.exitStatus(), QProcess::NormalExit);
    QVERIFY2(snapshot.exitCode() == 0, errors.right(2000).constData());
    QCOMPARE(QString::fromLocal8Bit(snapshot.readAllStandardOutput()).trimmed(), picture);

    // The folder holds the configuration that names the device, and the window's log.
    const QSettings stored(config::fileIn(dir.filePath(QStringLiteral("run"))),
                           QSettings::IniFormat);
    QCOMPARE(config::port(stored), sim.devicePath());
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("run/log"))).isDir());

    const QImage image(picture);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() >= 400 && image.height() >= 300);
    // The targets are drawn as green dots.
    int green = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.green() > 180 && c.red() < 100 && c.blue() < 160)
                ++green;
        }
    }
    QVERIFY2(green > 30, qPrintable(QString::number(green)));
}

void SimulatorTest::snapshotIsNotScaledByScreenDpi()
{
    // A screen of 144 dpi makes Qt 6 scale the window by default (1.5, rounded to 2); the
    // tool draws one device pixel per pixel there as on Qt 5, so the picture keeps its size.
    SimulatorProcess sim(kSimulator);
    QVERIFY(sim.isReady());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto grabAt = [&](const QByteArray& dpi) {
        const QString picture = dir.filePath(QStringLiteral("window-%1.png").arg(dpi.constData()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"));
        env.insert(QStringLiteral("QT_FONT_DPI"), QString::fromLatin1(dpi));
        QProcess snapshot;
        snapshot.setProcessEnvironment(env);
        snapshot.start(QStringLiteral(RV7350_SNAPSHOT_PATH),
                       {"--device", sim.devicePath(), "--output", picture, "--folder",
                        dir.filePath(QStringLiteral("run")), "--seconds", "0"});
        if (!snapshot.waitForFinished(60000) || snapshot.exitCode() != 0)
            return QSize();
        return QImage(picture).size();
    };
    const QSize plain = grabAt("96");
    QVERIFY(plain.isValid());
    QCOMPARE(grabAt("144"), plain);
}

TargetLists SimulatorTest::cleanTargets(int count)
{
    if (m_clean.size() < count) {
        SimulatorProcess sim(kSimulator, {"--rate", "20", "--seed", QString::number(kSeed)});
        if (sim.isReady())
            collectTargets(sim.devicePath(), kDefaultBaud, std::max(count, 8), m_clean);
    }
    return m_clean.mid(0, count);
}

QTEST_GUILESS_MAIN(SimulatorTest)
#include "tst_simulator.moc"
