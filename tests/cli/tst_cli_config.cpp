// rv7350 config as scripts run it: the file in use, each key's stored and effective value,
// one value stored with every other byte of the file kept, and the refusals.

#include "Configuration.h"
#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kRunTimeoutMs = 30000;

/// A file as a user may leave it: a comment, blanks around "=", a value with a comma, a
/// section of another program's, no blank line before a section.
const QByteArray kHandEdited = "; kept by hand\n"
                               "[language]\n"
                               "index=1\n"
                               "\n"
                               "[comm]\n"
                               "port = /dev/ttyACM3\n"
                               "baudrate=115200\n"
                               "[XYAXIS]\n"
                               "X1=-4\n"
                               "Y2=c,d\n"
                               "[other]\n"
                               "note=\"keep, me\"\n";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

/// rv7350 in `workDir` with the window's working folder at `home`.
ProgramRun runConfig(const QStringList& arguments, const QString& workDir, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.insert(QStringLiteral("RV7350_HOME"), home);
    return runProgram(QStringLiteral(RV7350_CLI), QStringList{"config"} + arguments, workDir,
                      kRunTimeoutMs, environment);
}

/// `arguments` with "%D" replaced by the test's folder.
QStringList inFolder(QStringList arguments, const QString& folder)
{
    for (QString& argument : arguments)
        argument.replace(QLatin1String("%D"), folder);
    return arguments;
}

} // namespace

class CliConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void store_data();
    void store();
    void refusals_data();
    void refusals();
    void effectiveValues_data();
    void effectiveValues();
    void printsEveryKey();
    void fileOfTheFolderRule_data();
    void fileOfTheFolderRule();
    void linkIsWrittenThrough();
};

void CliConfigTest::store_data()
{
    QTest::addColumn<QByteArray>("before"); // "(no file)": none there
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file"); // the file written, below the test's folder
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("stored"); // as the window reads it back

    QByteArray edited = kHandEdited;
    edited.replace("port = /dev/ttyACM3", "port=/dev/ttyUSB0");
    QTest::newRow("a key's line replaced, every other byte kept")
        << kHandEdited << QStringList{"--file", "%D/conf.ini", "comm/port", "/dev/ttyUSB0"}
        << "conf.ini" << edited << "/dev/ttyUSB0";
    edited = kHandEdited;
    edited.replace("Y2=c,d\n", "Y2=c,d\nY1=-0.5\n");
    QTest::newRow("a key added at the end of its section, a negative number as VALUE")
        << kHandEdited << QStringList{"--file", "%D/conf.ini", "XYAXIS/Y1", "-0.5"} << "conf.ini"
        << edited << "-0.5";
    QTest::newRow("a section added at the end")
        << kHandEdited << QStringList{"--folder", "%D", "log/keep_free_mib", "0"} << "ZPR_conf.ini"
        << kHandEdited + "\n[log]\nkeep_free_mib=0\n"
        << "0";
    QTest::newRow("a file without a final newline keeps it so")
        << QByteArray("[comm]\nbaudrate=9600")
        << QStringList{"--folder", "%D", "comm/baudrate", " 57600 "} << "ZPR_conf.ini"
        << QByteArray("[comm]\nbaudrate=57600") << "57600";
    QTest::newRow("CRLF lines keep their CR")
        << QByteArray("[language]\r\nindex=0\r\n")
        << QStringList{"--folder", "%D", "language/index", "1"} << "ZPR_conf.ini"
        << QByteArray("[language]\r\nindex=1\r\n") << "1";
    QTest::newRow("--file to a file and a folder that do not exist yet")
        << QByteArray("(no file)")
        << QStringList{"--file", "%D/run/new/ZPR_conf.ini", "comm/port", "/dev/ttyUSB0"}
        << "run/new/ZPR_conf.ini" << QByteArray("[comm]\nport=/dev/ttyUSB0\n") << "/dev/ttyUSB0";
    QTest::newRow("a port the file format must quote")
        << QByteArray("(no file)") << QStringList{"--folder", "%D", "comm/port", "/dev/by id;x,y"}
        << "ZPR_conf.ini" << QByteArray("[comm]\nport=\"/dev/by id;x,y\"\n") << "/dev/by id;x,y";
    QTest::newRow("an axis limit as written, exponent and all")
        << QByteArray("[XYAXIS]\nX1=1e400\nX2=8\n")
        << QStringList{"--folder", "%D", "XYAXIS/X1", "-1.5e1"} << "ZPR_conf.ini"
        << QByteArray("[XYAXIS]\nX1=-1.5e1\nX2=8\n") << "-1.5e1";
    QTest::newRow("every copy of a repeated key")
        << QByteArray("[comm]\nport=a\n[language]\nindex=0\n[comm]\nport=b\n")
        << QStringList{"--folder", "%D", "comm/port", "c"} << "ZPR_conf.ini"
        << QByteArray("[comm]\nport=c\n[language]\nindex=0\n[comm]\nport=c\n") << "c";
}

void CliConfigTest::store()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(QByteArray, after);
    QFETCH(QString, stored);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(file);
    if (before != "(no file)")
        QVERIFY(writeFile(path, before));
    const QStringList words = inFolder(arguments, dir.path());
    const ProgramRun run = runConfig(words, dir.path(), dir.filePath("home"));
    QVERIFY2(run.finished && run.status == 0, run.err.constData());
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(readFile(path), after);
    const QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(config::storedText(settings, *config::keyAt(words.at(words.size() - 2))),
             std::optional<QString>(stored));
    // Nothing else appeared beside it, and the working folder was not touched.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(path).fileName()});
    QVERIFY(!QFileInfo::exists(dir.filePath("home")));
}

void CliConfigTest::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");

    const QString rates = "2400 4800 9600 19200 38400 43000 56000 57600 115200 230400 "
                          "256000 460800 921600";
    QTest::newRow("a rate the module does not offer")
        << QStringList{"comm/baudrate", "9601"} << 2
        << "comm/baudrate must be one of the module's rates (" + rates + "), not '9601'";
    QTest::newRow("a rate with more after it") << QStringList{"comm/baudrate", "9600 Bd"} << 2
                                               << "comm/baudrate must be one of the module's rates";
    QTest::newRow("a language index that is no number")
        << QStringList{"language/index", "en"} << 2
        << "language/index must be 0 (Chinese) or 1 (English), not 'en'";
    QTest::newRow("a language the window does not have")
        << QStringList{"language/index", "2"} << 2 << "language/index must be 0 (Chinese) or 1";
    for (const char* value : {"nan", "inf", "-1e400", "4m", ""})
        QTest::addRow("an axis limit '%s'", value)
            << QStringList{"XYAXIS/X2", value} << 2
            << QString("XYAXIS/X2 must be a finite number of metres, not '%1'").arg(value);
    QTest::newRow("a blank port") << QStringList{"comm/port", "  "} << 2
                                  << "comm/port must name a port";
    for (const char* value : {"-1", "1.5", "18446744073709551615"})
        QTest::addRow("a floor of '%s'", value)
            << QStringList{"log/keep_free_mib", value} << 2
            << QString("log/keep_free_mib must be a whole number of MiB (0 for no floor), not "
                       "'%1'")
                   .arg(value);
    QTest::newRow("an unknown key, as read") << QStringList{"comm/speed"} << 2
                                             << "unknown key 'comm/speed'; the keys are: "
                                                "language/index comm/port comm/baudrate";
    QTest::newRow("keys are named as the file writes them")
        << QStringList{"COMM/port", "/dev/ttyUSB0"} << 2 << "unknown key 'COMM/port'";
    QTest::newRow("both --file and --folder")
        << QStringList{"--file", "%D/a.ini", "--folder", "%D", "comm/port", "x"} << 2
        << "--file and --folder both name the file";
    QTest::newRow("an empty --folder")
        << QStringList{"--folder", "", "comm/port", "x"} << 2 << "--file and --folder need a path";
    QTest::newRow("three words") << QStringList{"comm/port", "a", "b"} << 2
                                 << "usage: rv7350 config [KEY [VALUE]]";
    QTest::newRow("a folder that cannot be made")
        << QStringList{"--folder", "%D/ZPR_conf.ini/sub", "comm/port", "x"} << 6
        << "cannot make the folder of %D/ZPR_conf.ini/sub/ZPR_conf.ini";
    QTest::newRow("a --file that is a folder") << QStringList{"--file", "%D", "comm/port", "x"} << 6
                                               << "cannot read %D: it is no readable file";
    QTest::newRow("printing a --file that is a folder")
        << QStringList{"--file", "%D"} << 6 << "cannot read %D";
}

void CliConfigTest::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, said);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The working folder's file, which every refusal leaves as it was.
    const QString own = dir.filePath("ZPR_conf.ini");
    QVERIFY(writeFile(own, kHandEdited));
    const ProgramRun run = runConfig(inFolder(arguments, dir.path()), dir.path(), dir.path());
    QVERIFY(run.finished);
    QVERIFY2(run.status == status, run.err.constData());
    said.replace(QLatin1String("%D"), dir.path());
    const QByteArray told = "rv7350: " + said.toUtf8();
    QVERIFY2(run.err.startsWith(told), run.err.constData());
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(readFile(own), kHandEdited);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"ZPR_conf.ini"});
}

void CliConfigTest::effectiveValues_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("out");

    const QByteArray odd = "[language]\nindex=x\n[comm]\nport=\" /dev/ttyS1\"\nbaudrate=1234\n"
                           "[XYAXIS]\nX1=1e400\nX2=abc\nY1=  3  \n[log]\nkeep_free_mib=-5\n";
    // What the window and its logger take, also from values that break the rules.
    QTest::newRow("language: no number reads as Chinese")
        << odd << "language/index" << QByteArray("0\n");
    QTest::newRow("port: as stored") << odd << "comm/port" << QByteArray(" /dev/ttyS1\n");
    QTest::newRow("rate: none of the rates gives the box's first")
        << odd << "comm/baudrate" << QByteArray("2400\n");
    QTest::newRow("axis: too large reads as infinity") << odd << "XYAXIS/X1" << QByteArray("inf\n");
    QTest::newRow("axis: no number reads as 0") << odd << "XYAXIS/X2" << QByteArray("0\n");
    QTest::newRow("axis: blanks around a number") << odd << "XYAXIS/Y1" << QByteArray("3\n");
    QTest::newRow("axis: the default plane") << odd << "XYAXIS/Y2" << QByteArray("8\n");
    QTest::newRow("floor: no whole number is the logger's own")
        << odd << "log/keep_free_mib" << QByteArray("default\n");
    QTest::newRow("no file: the factory rate")
        << QByteArray("(no file)") << "comm/baudrate" << QByteArray("9600\n");
    QTest::newRow("no file: no port") << QByteArray("(no file)") << "comm/port" << QByteArray("\n");
    QTest::newRow("floor: stored MiB")
        << QByteArray("[log]\nkeep_free_mib=512\n") << "log/keep_free_mib" << QByteArray("512\n");
}

void CliConfigTest::effectiveValues()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QByteArray, out);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (file != "(no file)")
        QVERIFY(writeFile(dir.filePath("ZPR_conf.ini"), file));
    const ProgramRun run = runConfig({"--folder", dir.path(), key}, dir.path(), dir.path());
    QVERIFY2(run.finished && run.status == 0, run.err.constData());
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, QByteArray());
}

void CliConfigTest::printsEveryKey()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ZPR_conf.ini");
    const ProgramRun none = runConfig({"--file", path}, dir.path(), dir.path());
    QVERIFY2(none.finished && none.status == 0, none.err.constData());
    const QByteArray missing =
        "file: " + path.toUtf8() + " (not there yet: every value is its default)\n";
    QVERIFY2(none.out.startsWith(missing), none.out.constData());
    QVERIFY(!QFileInfo::exists(path));

    QVERIFY(writeFile(path, kHandEdited));
    const ProgramRun run = runConfig({"--file", path}, dir.path(), dir.path());
    QVERIFY2(run.finished && run.status == 0, run.err.constData());
    QCOMPARE(run.out, "file: " + path.toUtf8() +
                          "\n"
                          "KEY                STORED           EFFECTIVE\n"
                          "language/index     1                1\n"
                          "comm/port          /dev/ttyACM3     /dev/ttyACM3\n"
                          "comm/baudrate      115200           115200\n"
                          "XYAXIS/X1          -4               -4\n"
                          "XYAXIS/X2          (not stored)     5\n"
                          "XYAXIS/Y1          (not stored)     0\n"
                          "XYAXIS/Y2          c, d             0\n"
                          "log/keep_free_mib  (not stored)     default\n");
    QCOMPARE(readFile(path), kHandEdited);
}

void CliConfigTest::fileOfTheFolderRule_data()
{
    QTest::addColumn<bool>("inCurrentFolder");
    QTest::newRow("the current folder's file") << true;
    QTest::newRow("else the window's working folder") << false;
}

void CliConfigTest::fileOfTheFolderRule()
{
    QFETCH(bool, inCurrentFolder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString current = dir.filePath("current");
    const QString home = dir.filePath("home");
    QVERIFY(QDir().mkpath(current));
    if (inCurrentFolder)
        QVERIFY(writeFile(config::fileIn(current), "[comm]\nport=/dev/ttyS0\n"));
    const QString used = config::fileIn(inCurrentFolder ? current : home);

    const ProgramRun set = runConfig({"comm/baudrate", "57600"}, current, home);
    QVERIFY2(set.finished && set.status == 0, set.err.constData());
    QCOMPARE(readFile(used), inCurrentFolder
                                 ? QByteArray("[comm]\nport=/dev/ttyS0\nbaudrate=57600\n")
                                 : QByteArray("[comm]\nbaudrate=57600\n"));
    const ProgramRun print = runConfig({}, current, home);
    QVERIFY2(print.finished && print.status == 0, print.err.constData());
    const QByteArray first = "file: " + used.toUtf8() + "\n";
    QVERIFY2(print.out.startsWith(first), print.out.constData());
    QVERIFY(print.out.contains("\ncomm/baudrate      57600            57600\n"));
}

void CliConfigTest::linkIsWrittenThrough()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("kept/elsewhere.ini");
    const QString link = dir.filePath("ZPR_conf.ini");
    QVERIFY(QFile::link(target, link)); // leading nowhere yet
    for (const char* index : {"0", "1"}) {
        const ProgramRun run =
            runConfig({"--folder", dir.path(), "language/index", index}, dir.path(), dir.path());
        QVERIFY2(run.finished && run.status == 0, run.err.constData());
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(target), QByteArray("[language]\nindex=") + index + '\n');
    }
}

QTEST_GUILESS_MAIN(CliConfigTest)
#include "tst_cli_config.moc"
