// The log grammar read back as a stream: the stamp, the link's lines as its writers build
// them, files with overlong lines, NUL runs and no final newline, the cut of lines at block
// edges, folders in writing order, and inputs that fail.

#include "FileLogger.h"
#include "FrameCodec.h"
#include "LineSplitter.h"
#include "LogFolder.h"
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

/// One line as a writer builds it, and what the reader must make of it.
struct BuiltLine
{
    const char* name;
    QByteArray text;
    linklog::Line::Kind kind;
    QByteArray bytes;
    QString port;
    int baud;
};

std::vector<BuiltLine> builtLines()
{
    using Kind = linklog::Line::Kind;
    const QByteArray frame = codec::buildFrame(codec::TargetReport, QByteArray::fromHex("0514"));
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    const QByteArray held = QByteArray::fromHex("FFEEDD0009");
    // The marks of the open line inside the port name itself: read from the right.
    const QString oddPort = QStringLiteral("/tmp/p,Buadrate：1, result:NG %2");
    return {
        {"received", linklog::receivedText(frame), Kind::Received, frame, {}, 0},
        {"received, every byte value",
         linklog::receivedText(everyByte),
         Kind::Received,
         everyByte,
         {},
         0},
        {"received, in place",
         linklog::receivedText(held.constData(), 2),
         Kind::Received,
         held.left(2),
         {},
         0},
        {"sent", linklog::sentText(frame), Kind::Sent, frame, {}, 0},
        {"held bytes", linklog::heldText(held.constData(), held.size()), Kind::Other, {}, {}, 0},
        {"disconnected", linklog::disconnectedText(), Kind::Disconnected, {}, {}, 0},
        {"unreadable", linklog::unreadableText(), Kind::Other, {}, {}, 0},
        {"frame started", linklog::frameStartedText(), Kind::Other, {}, {}, 0},
        {"frame incomplete", linklog::frameIncompleteText(), Kind::Other, {}, {}, 0},
        {"function code", linklog::functionCodeText(0x0A), Kind::Other, {}, {}, 0},
        {"negative function code", linklog::functionCodeText(-16), Kind::Other, {}, {}, 0},
        {"opened",
         linklog::openedText("/dev/ttyUSB0", 115200, true).toUtf8(),
         Kind::PortOpened,
         {},
         "/dev/ttyUSB0",
         115200},
        {"open failed",
         linklog::openedText("COM9", 9600, false).toUtf8(),
         Kind::PortOpenFailed,
         {},
         "COM9",
         9600},
        {"opened, a port holding the marks",
         linklog::openedText(oddPort, 921600, true).toUtf8(),
         Kind::PortOpened,
         {},
         oddPort,
         921600},
        {"baud rate set", linklog::baudrateSetText(true), Kind::Other, {}, {}, 0},
        {"baud rate not set", linklog::baudrateSetText(false), Kind::Other, {}, {}, 0},
        {"show type set", linklog::showTypeSetText(true), Kind::Other, {}, {}, 0},
        {"show type not set", linklog::showTypeSetText(false), Kind::Other, {}, {}, 0},
        {"show type", linklog::showTypeText(1).toUtf8(), Kind::Other, {}, {}, 0},
        {"area set", linklog::areaSetText(3, true).toUtf8(), Kind::Other, {}, {}, 0},
        {"area not set", linklog::areaSetText(1, false).toUtf8(), Kind::Other, {}, {}, 0},
        {"area cancelled", linklog::areaCancelText(2, true).toUtf8(), Kind::Other, {}, {}, 0},
        {"area not cancelled", linklog::areaCancelText(2, false).toUtf8(), Kind::Other, {}, {}, 0},
        {"area record", linklog::areaText(0, 2).toUtf8(), Kind::Other, {}, {}, 0},
        {"target count", linklog::targetCountText(5), Kind::Other, {}, {}, 0},
        {"all areas cancelled", linklog::cancelAllText(true), Kind::Other, {}, {}, 0},
        {"all areas not cancelled", linklog::cancelAllText(false), Kind::Other, {}, {}, 0},
    };
}

/// The cut of `content` in blocks of `blockSize` bytes, as text: "L at size text" for a line
/// ("L at overlong" for an overlong one), "N at" for a run of NUL bytes.
QStringList cutInBlocks(const QByteArray& content, int blockSize)
{
    linklog::LineSplitter splitter;
    splitter.start();
    QStringList events;
    linklog::LineSplitter::Out out;
    const auto line = [&] {
        events << (out.overlong ? QStringLiteral("L %1 overlong").arg(out.at)
                                : QStringLiteral("L %1 %2 %3")
                                      .arg(out.at)
                                      .arg(out.size)
                                      .arg(QString::fromLatin1(
                                          QByteArray(out.text, int(out.size)).left(40))));
    };
    for (int at = 0; at < content.size(); at += blockSize) {
        const QByteArray block = content.mid(at, blockSize);
        splitter.feed(block.constData(), std::size_t(block.size()), at);
        for (;;) {
            const linklog::LineSplitter::Step step = splitter.next(out);
            if (step == linklog::LineSplitter::Step::NeedMore)
                break;
            if (step == linklog::LineSplitter::Step::Line)
                line();
            else
                events << QStringLiteral("N %1").arg(out.at);
        }
        if (splitter.position() != at + block.size())
            events << QStringLiteral("block at %1 not taken").arg(at);
    }
    if (splitter.finish(out))
        line();
    return events;
}

} // namespace

class LogReadTest : public QObject
{
    Q_OBJECT

private slots:
    void stamp_data();
    void stamp();
    void lineKinds();
    void builtLinesReadBack_data();
    void builtLinesReadBack();
    void builtLinesThroughTheLogger();
    void cutAlikeInAnyBlocks_data();
    void cutAlikeInAnyBlocks();
    void folderNames_data();
    void folderNames();
    void loggerNamesAreListedInWritingOrder();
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

void LogReadTest::builtLinesReadBack_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baud");
    for (const BuiltLine& b : builtLines())
        QTest::newRow(b.name) << b.text << int(b.kind) << b.bytes << b.port << b.baud;
}

void LogReadTest::builtLinesReadBack()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, port);
    QFETCH(int, baud);
    const QDateTime time =
        QDateTime::fromString("2026-12-18 10:00:00.250", "yyyy-MM-dd HH:mm:ss.zzz");
    // With LF and with CR LF, as a file would hold it.
    for (const QByteArray& end : {QByteArray(), QByteArray("\r")}) {
        const QByteArray stamped = logstamp::stamp(time) + text + end;
        const std::optional<linklog::Line> line =
            linklog::parseLine(stamped.constData(), std::size_t(stamped.size()));
        QVERIFY2(line, stamped.constData());
        QCOMPARE(int(line->kind), kind);
        QCOMPARE(line->time, time);
        QCOMPARE(line->body, text);
        QCOMPARE(line->bytes, bytes);
        QCOMPARE(line->port, port);
        QCOMPARE(line->baud, baud);
    }
}

void LogReadTest::builtLinesThroughTheLogger()
{
    // The whole road: the logger's stamp and files, the folder's naming, the reader.
    QTemporaryDir dir;
    const std::vector<BuiltLine> built = builtLines();
    {
        FileLoggerOptions options;
        options.rootDir = dir.path().toStdString();
        FileLogger logger(options);
        logger.setEcho(false);
        for (const BuiltLine& b : built)
            logger.writeLine(b.text);
        logger.flush();
    }
    const ReadAll read = readAll({dir.filePath(logfolder::kFolderName)});
    QCOMPARE(read.error, QString());
    QCOMPARE(read.counts.unreadable, 0);
    QCOMPARE(read.lines.size(), int(built.size()));
    for (std::size_t i = 0; i < built.size(); ++i) {
        const linklog::Line& line = read.lines.at(int(i));
        QCOMPARE(line.body, built[i].text);
        QCOMPARE(line.kind, built[i].kind);
        QCOMPARE(line.bytes, built[i].bytes);
        QCOMPARE(line.port, built[i].port);
    }
}

void LogReadTest::cutAlikeInAnyBlocks_data()
{
    QTest::addColumn<QByteArray>("content");
    const int max = int(linklog::kMaxLineBytes);
    QTest::newRow("lines, blank lines, CR LF") << kA + "\n\n" + kB + "\r\n" + kA;
    QTest::newRow("NUL runs: between lines, in place of an LF, at the start and the end")
        << QByteArray(5, '\0') + kA + '\n' + QByteArray(70, '\0') + kB + QByteArray(3, '\0') + kA +
               "\n\n" + QByteArray(2, '\0') + "\n" + QByteArray(4, '\0');
    QTest::newRow("a line of the maximum, then one byte over")
        << kA + QByteArray(max - kA.size(), 'a') + '\n' + kB + QByteArray(max, 'b') + '\n' + kA;
    QTest::newRow("an overlong last line ended by NULs")
        << kA + '\n' + QByteArray(max + 1, 'x') + QByteArray(9, '\0');
}

void LogReadTest::cutAlikeInAnyBlocks()
{
    QFETCH(QByteArray, content);
    const QStringList whole = cutInBlocks(content, content.size());
    QVERIFY(whole.size() >= 3);
    for (const int blockSize : {1, 2, 7, 4096, 65536})
        QCOMPARE(cutInBlocks(content, blockSize), whole);
}

void LogReadTest::folderNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("day");
    QTest::addColumn<qlonglong>("file"); // -1: not a log file
    QTest::newRow("day") << "20261218" << true << -1LL;
    QTest::newRow("seven digits") << "2026121" << false << -1LL;
    QTest::newRow("nine digits") << "202612180" << false << -1LL;
    QTest::newRow("a letter") << "2026121x" << false << -1LL;
    QTest::newRow("first file") << "logfile_0.txt" << false << 0LL;
    QTest::newRow("leading zero") << "logfile_007.txt" << false << 7LL;
    QTest::newRow("no number") << "logfile_.txt" << false << -1LL;
    QTest::newRow("a sign") << "logfile_-1.txt" << false << -1LL;
    QTest::newRow("another suffix") << "logfile_1.txt.bak" << false << -1LL;
    QTest::newRow("capital") << "Logfile_1.txt" << false << -1LL;
    QTest::newRow("blank in the number") << "logfile_1 2.txt" << false << -1LL;
}

void LogReadTest::folderNames()
{
    QFETCH(QString, name);
    QFETCH(bool, day);
    QFETCH(qlonglong, file);
    QCOMPARE(logfolder::isDayName(name), day);
    const std::optional<std::uint64_t> n = logfolder::fileNumber(name);
    QCOMPARE(n.has_value(), file >= 0);
    if (n)
        QCOMPARE(qlonglong(*n), file);
}

void LogReadTest::loggerNamesAreListedInWritingOrder()
{
    // The names the logger gives, listed back by the reader's folder listing in the order
    // they were written: days by date, files by number (2 before 10).
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    QStringList written;
    for (const std::int32_t date : {20261231, 20270101}) {
        for (const std::uint64_t n : {0, 1, 2, 10, 11}) {
            const std::string path = logfolder::filePath(logfolder::dayPath(root, date), n);
            written << writeFile(QString::fromStdString(path), kA + '\n');
        }
    }
    const QString folder = QString::fromStdString(logfolder::folderPath(root));
    QCOMPARE(folder, dir.filePath(logfolder::kFolderName));
    const logfolder::Listing top = logfolder::list(folder);
    QCOMPARE(top.logFiles, QStringList());
    QCOMPARE(top.dayFolders.size(), 2);
    QStringList listed;
    for (const QString& day : top.dayFolders)
        listed << logfolder::list(day).logFiles;
    QCOMPARE(listed, written);
    linklog::LogReader reader({folder});
    QVERIFY(reader.resolve());
    QCOMPARE(reader.files(), written);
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
