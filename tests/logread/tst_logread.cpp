// The log grammar read back as a stream: the stamp, the link's lines, files with overlong
// lines, NUL runs and no final newline, folders in writing order, and inputs that fail.

#include "FileLogger.h"
#include "LogReader.h"
#include "LogStamp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

struct ReadAll
{
    QList<linklog::Line> lines;
    QStringList inputs; ///< currentInput() at each line
    QString error;
    linklog::Counts counts;
};

ReadAll readAll(const QStringList& inputs)
{
    linklog::LogReader reader(inputs);
    ReadAll result;
    linklog::Line line;
    while (reader.next(line)) {
        result.lines << line;
        result.inputs << reader.currentInput();
    }
    result.error = reader.error();
    result.counts = reader.counts();
    return result;
}

QStringList bodies(const QList<linklog::Line>& lines)
{
    QStringList texts;
    for (const linklog::Line& line : lines)
        texts << QString::fromUtf8(line.body);
    return texts;
}

const QByteArray kA = "[2026-12-18 10:00:00.250] A";
const QByteArray kB = "[2026-12-18 10:00:01.500] B";

/// What a reader kept of the lines other than the link's notes, and its counts, as text.
QStringList trace(linklog::Line::Kind kind, std::int64_t wallMsecs, const QByteArray& bytes,
                  const QString& port, int baud)
{
    return {QString::number(int(kind)), QString::number(wallMsecs),
            QString::fromLatin1(bytes.toHex(' ')), port, QString::number(baud)};
}

QString countsText(const linklog::Counts& c)
{
    return QStringLiteral("lines %1 unreadable %2 overlong %3 bad data %4")
        .arg(c.logLines)
        .arg(c.unreadable)
        .arg(c.overlong)
        .arg(c.badData);
}

std::int64_t wallMsecs(const QDateTime& local)
{
    return QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
}

QStringList traceByLines(const QStringList& inputs, QString& counts)
{
    linklog::LogReader reader(inputs);
    QStringList out;
    linklog::Line line;
    while (reader.next(line)) {
        if (line.kind != linklog::Line::Kind::Other)
            out << trace(line.kind, wallMsecs(line.time), line.bytes, line.port, line.baud);
    }
    counts = countsText(reader.counts()) + reader.error();
    return out;
}

QStringList traceByBatches(const QStringList& inputs, int workers, QString& counts)
{
    linklog::LogReader::Options options;
    options.workers = workers;
    linklog::LogReader reader(inputs, options);
    QStringList out;
    linklog::Counts sum;
    linklog::Batch batch;
    while (reader.nextBatch(batch)) {
        for (const linklog::Batch::Record& r : batch.records) {
            const QByteArray data = batch.bytes.mid(r.start, r.size);
            const bool opened = r.kind == linklog::Line::Kind::PortOpened ||
                                r.kind == linklog::Line::Kind::PortOpenFailed;
            out << trace(r.kind, r.wallMsecs, opened ? QByteArray() : data,
                         opened ? QString::fromUtf8(data) : QString(), r.baud);
        }
        sum.logLines += batch.counts.logLines;
        sum.unreadable += batch.counts.unreadable;
        sum.overlong += batch.counts.overlong;
        sum.badData += batch.counts.badData;
    }
    counts = countsText(reader.counts()) + reader.error();
    // What the batches said adds up to what the reader counted.
    if (countsText(sum) != countsText(reader.counts()))
        counts += QStringLiteral(" (batches: %1)").arg(countsText(sum));
    return out;
}

/// Stamped lines of about 40 bytes up to exactly `offset`, the last one padded to fit.
void fillTo(QByteArray& text, int offset)
{
    const QByteArray filler = "[2026-12-18 10:00:00.250] RecvData:07 08 \n";
    const int shortest = 28; // a stamp, a blank, one byte, LF
    while (offset - text.size() >= filler.size() + shortest)
        text += filler;
    const int rest = offset - text.size();
    if (rest > 0)
        text += "[2026-12-18 10:00:00.500] " + QByteArray(rest - 27, 'p') + '\n';
}

} // namespace

class LogReadTest : public QObject
{
    Q_OBJECT

private slots:
    void stamp_data();
    void stamp();
    void lineKinds();
    void stream_data();
    void stream();
    void foldersInWritingOrder();
    void failures_data();
    void failures();
    void readsWhatTheLoggerWrote();
    void batchesReadAsTheStream_data();
    void batchesReadAsTheStream();
};

void LogReadTest::stamp_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("time"); // empty: no stamp
    QTest::newRow("plain") << QByteArray("[2024-01-31 08:05:03.042] x")
                           << "2024-01-31 08:05:03.042";
    QTest::newRow("empty text") << QByteArray("[2024-01-31 08:05:03.042] ")
                                << "2024-01-31 08:05:03.042";
    QTest::newRow("unpadded year")
        << QByteArray("[812-01-31 08:05:03.042] x") << "0812-01-31 08:05:03.042";
    QTest::newRow("no blank after") << QByteArray("[2024-01-31 08:05:03.042]x") << QString();
    QTest::newRow("no milliseconds") << QByteArray("[2024-01-31 08:05:03] x") << QString();
    QTest::newRow("no such day") << QByteArray("[2024-02-30 08:05:03.042] x") << QString();
    QTest::newRow("hour 24") << QByteArray("[2024-01-31 24:00:00.000] x") << QString();
    QTest::newRow("cut short") << QByteArray("[2024-01-31 08:0") << QString();
    QTest::newRow("letters") << QByteArray("[2024-0a-31 08:05:03.042] x") << QString();
    QTest::newRow("29 February of a leap year")
        << QByteArray("[2024-02-29 23:59:59.999] x") << "2024-02-29 23:59:59.999";
    QTest::newRow("29 February of 2100") << QByteArray("[2100-02-29 00:00:00.000] x") << QString();
    QTest::newRow("year 0") << QByteArray("[0-01-01 00:00:00.000] x") << QString();
    QTest::newRow("before 1970") << QByteArray("[1969-12-31 23:59:59.500] x")
                                 << "1969-12-31 23:59:59.500";
}

void LogReadTest::stamp()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, time);
    std::size_t offset = 0;
    const std::optional<QDateTime> parsed =
        logstamp::parse(line.constData(), static_cast<std::size_t>(line.size()), offset);
    QCOMPARE(parsed.has_value(), !time.isEmpty());
    if (!parsed)
        return;
    QCOMPARE(parsed->toString("yyyy-MM-dd HH:mm:ss.zzz"), time);
    QCOMPARE(offset, std::size_t(line.indexOf("] ") + 2));
    if (line.startsWith("[2024"))
        QCOMPARE(logstamp::stamp(*parsed) + line.mid(int(offset)), line);
    // The fields read in place count the same wall-clock time.
    logstamp::Fields fields;
    std::size_t fieldsOffset = 0;
    QVERIFY(
        logstamp::parseFields(line.constData(), std::size_t(line.size()), fields, fieldsOffset));
    QCOMPARE(fieldsOffset, offset);
    QCOMPARE(logstamp::wallClockMsecs(fields), wallMsecs(*parsed));
}

void LogReadTest::lineKinds()
{
    const auto parse = [](const QByteArray& text) {
        return linklog::parseLine(text.constData(), static_cast<std::size_t>(text.size()));
    };
    const QByteArray opened =
        "[2026-12-18 10:00:00.250] " + linklog::openedText("/tmp/a,b %2", 921600, true).toUtf8();
    QCOMPARE(opened, QByteArray("[2026-12-18 10:00:00.250] serial port:/tmp/a,b %2,"
                                "Buadrate\xEF\xBC\x9A"
                                "921600, result:OK"));
    std::optional<linklog::Line> line = parse(opened);
    QVERIFY(line);
    QCOMPARE(line->kind, linklog::Line::Kind::PortOpened);
    QCOMPARE(line->port, QString("/tmp/a,b %2"));
    QCOMPARE(line->baud, 921600);

    line = parse("[2026-12-18 10:00:00.250] " + linklog::openedText("COM9", 9600, false).toUtf8());
    QVERIFY(line);
    QCOMPARE(line->kind, linklog::Line::Kind::PortOpenFailed);
    QCOMPARE(line->port, QString("COM9"));

    line = parse("[2026-12-18 10:00:00.250] " + linklog::receivedText(QByteArray::fromHex("FFEE")) +
                 "\r");
    QVERIFY(line);
    QCOMPARE(line->kind, linklog::Line::Kind::Received);
    QCOMPARE(line->bytes, QByteArray::fromHex("FFEE"));
    QCOMPARE(line->body, QByteArray("RecvData:FF EE "));

    line = parse("[2026-12-18 10:00:00.250] SendData:FF EE DD 00 01 06 06 DD EE FF ");
    QVERIFY(line);
    QCOMPARE(line->kind, linklog::Line::Kind::Sent);
    QCOMPARE(line->bytes, QByteArray::fromHex("FFEEDD00010606DDEEFF"));
    line = parse("[2026-12-18 10:00:00.250] comm disconnected...");
    QVERIFY(line);
    QCOMPARE(line->kind, linklog::Line::Kind::Disconnected);

    // Broken hex text is no reading of bytes; other texts are kept as they are.
    QVERIFY(!parse("[2026-12-18 10:00:00.250] RecvData:FF EE XZ "));
    QVERIFY(!parse("[2026-12-18 10:00:00.250] RecvData:"));
    QVERIFY(!parse("[2026-12-18 10:00:00.250] RecvData:FFEE "));
    QVERIFY(!parse("[2026-12-18 10:00:00.250] SendData:F"));
    line = parse("[2026-12-18 10:00:00.250] serial port:COM9, result:OK");
    QVERIFY(line);
    QCOMPARE(line->kind, linklog::Line::Kind::Other);
    line = parse("[2026-12-18 10:00:00.250] recvData:FF ");
    QVERIFY(line);
    QCOMPARE(line->kind, linklog::Line::Kind::Other);
}

void LogReadTest::stream_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("bodies");
    QTest::addColumn<int>("unreadable");
    QTest::addColumn<int>("overlong");
    const int max = 1048576;
    QTest::newRow("a line over the maximum between valid lines")
        << kA + '\n' + QByteArray(max + 1, 'x') + '\n' + kB + '\n'
        << QStringList{"A", "B"} << 1 << 1;
    QTest::newRow("a stamped line of exactly the maximum is kept")
        << kA + QByteArray(max - kA.size(), 'a') + '\n' + kB + '\n'
        << QStringList{"A" + QString(max - kA.size(), 'a'), "B"} << 0 << 0;
    QTest::newRow("the overlong line is the last, without LF")
        << kA + '\n' + QByteArray(max + 1, 'x') << QStringList{"A"} << 1 << 1;
    QTest::newRow("a NUL run between lines") << kA + '\n' + QByteArray(70000, '\0') + kB + '\n'
                                             << QStringList{"A", "B"} << 1 << 0;
    QTest::newRow("NULs where the LF should be")
        << kA + QByteArray(3, '\0') + kB << QStringList{"A", "B"} << 1 << 0;
    QTest::newRow("no final newline") << kA + '\n' + kB << QStringList{"A", "B"} << 0 << 0;
    QTest::newRow("CR LF and blank lines") << kA + "\r\n\r\n\n" + kB + "\r\n"
                                           << QStringList{"A", "B"} << 0 << 0;
    QTest::newRow("lines without a stamp") << "hello\n" + kA + "\nrecvData: FF \n"
                                           << QStringList{"A"} << 2 << 0;
}

void LogReadTest::stream()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, bodies);
    QFETCH(int, unreadable);
    QFETCH(int, overlong);
    QTemporaryDir dir;
    const ReadAll read = readAll({writeFile(dir.filePath("a.txt"), content)});
    QCOMPARE(read.error, QString());
    QCOMPARE(::bodies(read.lines), bodies);
    QCOMPARE(read.counts.logLines, std::int64_t(bodies.size()));
    QCOMPARE(read.counts.unreadable, std::int64_t(unreadable));
    QCOMPARE(read.counts.overlong, std::int64_t(overlong));
    QCOMPARE(read.lines.first().time,
             QDateTime::fromString("2026-12-18 10:00:00.250", "yyyy-MM-dd HH:mm:ss.zzz"));
}

void LogReadTest::foldersInWritingOrder()
{
    QTemporaryDir dir;
    const QString log = dir.filePath("log");
    const auto line = [](const char* text) -> QByteArray {
        return "[2026-12-18 10:00:00.000] " + QByteArray(text) + '\n';
    };
    writeFile(log + "/20261219/logfile_0.txt", line("day2 file0"));
    writeFile(log + "/20261218/logfile_10.txt", line("day1 file10"));
    writeFile(log + "/20261218/logfile_2.txt", line("day1 file2"));
    writeFile(log + "/20261218/logfile_0.txt", line("day1 file0"));
    writeFile(log + "/20261218/notes.txt", line("not a log file"));
    writeFile(log + "/backup/logfile_0.txt", line("not a day folder"));

    ReadAll read = readAll({log});
    QCOMPARE(read.error, QString());
    QCOMPARE(bodies(read.lines),
             QStringList({"day1 file0", "day1 file2", "day1 file10", "day2 file0"}));
    QCOMPARE(read.inputs, QStringList({log, log, log, log}));

    // A day folder, and a file after it: each input in turn.
    const QString single = writeFile(dir.filePath("single.txt"), line("single"));
    read = readAll({log + "/20261219", single});
    QCOMPARE(read.error, QString());
    QCOMPARE(bodies(read.lines), QStringList({"day2 file0", "single"}));
    QCOMPARE(read.inputs, QStringList({log + "/20261219", single}));
}

void LogReadTest::failures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("linesBefore");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing" << 0 << "cannot read %1";
    QTest::newRow("empty file") << "empty" << 0 << "%1 holds no log lines";
    QTest::newRow("text without a stamp") << "text" << 0 << "%1 holds no log lines";
    QTest::newRow("folder without log files") << "folder" << 0 << "%1 holds no log files";
    QTest::newRow("a device") << "device" << 0 << "%1 is not a log file or folder";
    QTest::newRow("second input without log lines") << "second" << 1 << "%1 holds no log lines";
}

void LogReadTest::failures()
{
    QFETCH(QString, setup);
    QFETCH(int, linesBefore);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString good = writeFile(dir.filePath("good.txt"), "[2026-12-18 10:00:00.000] good\n");
    QStringList inputs;
    QString named;
    if (setup == "missing") {
        named = dir.filePath("missing.txt");
        inputs = QStringList{named, good};
    } else if (setup == "empty") {
        named = writeFile(dir.filePath("empty.txt"), QByteArray());
        inputs = QStringList{named};
    } else if (setup == "text") {
        named = writeFile(dir.filePath("text.csv"), "time,x\n1,2\n");
        inputs = QStringList{named};
    } else if (setup == "folder") {
        named = dir.filePath("log");
        writeFile(named + "/20261218/other.txt", "[2026-12-18 10:00:00.000] x\n");
        inputs = QStringList{named};
    } else if (setup == "device") {
        named = "/dev/zero";
        inputs = QStringList{good, named};
    } else {
        named = writeFile(dir.filePath("second.txt"), QByteArray(100, '\0'));
        inputs = QStringList{good, named};
    }
    linklog::LogReader reader(inputs);
    const bool resolves = reader.resolve();
    // Whatever is wrong with an input as such is found before any line is read.
    QCOMPARE(resolves, setup == "empty" || setup == "text" || setup == "second");
    int lines = 0;
    linklog::Line line;
    while (reader.next(line))
        ++lines;
    QCOMPARE(lines, linesBefore);
    QCOMPARE(reader.error().left(message.arg(named).size()), message.arg(named));
    QVERIFY(!reader.next(line)); // a failure is final
}

void LogReadTest::readsWhatTheLoggerWrote()
{
    QTemporaryDir dir;
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    {
        FileLoggerOptions options;
        options.rootDir = dir.path().toStdString();
        FileLogger logger(options);
        logger.setEcho(false);
        logger.writeLine(linklog::openedText("/dev/ttyUSB0", 115200, true));
        logger.writeLine(linklog::receivedText(QByteArray::fromHex("FFEEDD")));
        logger.flush();
    }
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    const ReadAll read = readAll({dir.filePath("log")});
    QCOMPARE(read.error, QString());
    QCOMPARE(read.lines.size(), 2);
    QCOMPARE(read.lines.at(0).kind, linklog::Line::Kind::PortOpened);
    QCOMPARE(read.lines.at(0).baud, 115200);
    QCOMPARE(read.lines.at(1).kind, linklog::Line::Kind::Received);
    QCOMPARE(read.lines.at(1).bytes, QByteArray::fromHex("FFEEDD"));
    for (const linklog::Line& line : read.lines)
        QVERIFY2(line.time >= before && line.time <= after, qPrintable(line.time.toString()));
    QCOMPARE(read.counts.unreadable, 0);
}

void LogReadTest::batchesReadAsTheStream_data()
{
    // Pieces of 4 MiB are read apart: whatever sits at a piece's edge must be read as the
    // stream reads it.
    const int edge = 4 * 1024 * 1024;
    const int max = 1048576;
    const QByteArray data = "[2026-12-18 10:00:02.000] RecvData:FF EE DD 00 01 06 06 DD EE FF \n";
    QTest::addColumn<QByteArray>("content");
    QByteArray t;
    fillTo(t, edge - 10);
    QTest::newRow("a data line across the edge") << t + data;
    t.clear();
    fillTo(t, edge);
    QTest::newRow("a line starts at the edge") << t + data;
    t.clear();
    fillTo(t, edge + 1);
    QTest::newRow("LF at the edge") << t + data;
    t.clear();
    fillTo(t, edge + 1);
    t[edge] = '\0';
    QTest::newRow("NULs in place of the LF at the edge") << t + QByteArray(9, '\0') + data;
    t.clear();
    fillTo(t, edge - 100);
    QTest::newRow("a NUL run across the edge") << t + QByteArray(200, '\0') + data;
    t.clear();
    fillTo(t, edge);
    QTest::newRow("a NUL run from the edge") << t + QByteArray(50, '\0') + data;
    t.clear();
    fillTo(t, edge - 50);
    QTest::newRow("a NUL run up to the edge") << t + QByteArray(50, '\0') + data;
    t.clear();
    fillTo(t, edge - 1000);
    QTest::newRow("an overlong line across the edge") << t + QByteArray(max + 1, 'x') + '\n' + data;
    t.clear();
    fillTo(t, 1000);
    QTest::newRow("an overlong line inside a piece")
        << t + QByteArray(max + 1, 'x') + '\n' + data + data;
    t.clear();
    fillTo(t, edge - 1000);
    QTest::newRow("a line of the maximum across the edge")
        << t + "[2026-12-18 10:00:03.000] " + QByteArray(max - 26, 'm') + '\n' + data;
    t.clear();
    fillTo(t, edge - 30);
    QTest::newRow("CR LF, the link's other lines, no final LF")
        << t + data.left(data.size() - 1) + "\r\n" +
               "[2026-12-18 10:00:04.000] RecvData:FF E\r\n"
               "[2026-12-18 10:00:04.000] SendData:FF EE DD 00 01 06 06 DD EE FF \r\n" +
               "[2026-12-18 10:00:05.000] " +
               linklog::openedText("/dev/ttyUSB0", 9600, true).toUtf8() +
               "\n[2026-12-18 10:00:05.000] " +
               linklog::openedText("COM9", 115200, false).toUtf8() +
               "\n[2026-12-18 10:00:06.000] comm disconnected...\n" + data.left(data.size() - 1);
}

void LogReadTest::batchesReadAsTheStream()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = writeFile(dir.filePath("logfile_0.txt"), content);
    QString expectedCounts;
    const QStringList expected = traceByLines({path}, expectedCounts);
    QVERIFY(expected.size() > 20);
    for (const int workers : {0, 3}) {
        QString counts;
        const QStringList got = traceByBatches({dir.path()}, workers, counts);
        QCOMPARE(counts, expectedCounts);
        QCOMPARE(got, expected);
    }

    // A pipe is read on the calling thread, in batches as well.
    const QString fifo = dir.filePath("pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN); // a reader that stops early must not end the test
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
        for (int at = 0; fd >= 0 && at < content.size();) {
            const ssize_t n = ::write(fd, content.constData() + at, size_t(content.size() - at));
            if (n <= 0)
                break;
            at += int(n);
        }
        if (fd >= 0)
            ::close(fd);
    });
    QString counts;
    const QStringList got = traceByBatches({fifo}, 3, counts);
    // Let the writer go, should the reader not have opened the pipe.
    const int release = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0)
        ::close(release);
    QCOMPARE(counts, expectedCounts);
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(LogReadTest)
#include "tst_logread.moc"
