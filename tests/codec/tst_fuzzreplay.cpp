// Replays every committed fuzz input (seed corpus and regression cases) through the checks
// of every fuzz target, so that a change which breaks one of them fails the ordinary suite.
#include "FuzzChecks.h"

#include <QDir>
#include <QFile>
#include <QTest>

class FuzzReplayTest : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

void FuzzReplayTest::replay_data()
{
    QTest::addColumn<QString>("path");

    const QDir root(QStringLiteral(RV_FUZZ_DIR));
    int inputs = 0;
    for (const QString& folder : {QStringLiteral("corpus"), QStringLiteral("regression")}) {
        for (const QString& target :
             {QStringLiteral("frame"), QStringLiteral("reassembly"), QStringLiteral("report")}) {
            const QString sub = folder + QLatin1Char('/') + target;
            const QDir dir(root.filePath(sub));
            const QStringList names = dir.entryList(QDir::Files, QDir::Name); // no dot files
            for (const QString& name : names) {
                QTest::newRow(qPrintable(sub + QLatin1Char('/') + name)) << dir.filePath(name);
                ++inputs;
            }
        }
    }
    // A moved or emptied corpus must not pass as an empty replay.
    QVERIFY2(inputs > 0, "no fuzz inputs found");
}

void FuzzReplayTest::replay()
{
    QFETCH(QString, path);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.constData());
    // Every input is any bytes to every target.
    const std::string frame = fuzzcheck::checkFrameFunctions(data, input.size());
    QVERIFY2(frame.empty(), frame.c_str());
    const std::string reassembly = fuzzcheck::checkReassembly(data, input.size());
    QVERIFY2(reassembly.empty(), reassembly.c_str());
    const std::string report = fuzzcheck::checkReport(data, input.size());
    QVERIFY2(report.empty(), report.c_str());
}

QTEST_GUILESS_MAIN(FuzzReplayTest)
#include "tst_fuzzreplay.moc"
