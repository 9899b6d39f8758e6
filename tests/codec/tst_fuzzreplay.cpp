// Replays every committed fuzz input (seed corpus and regression cases) through the checks
// of both fuzz targets, so that a change which breaks one of them fails the ordinary suite.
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
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");

    const QDir root(QStringLiteral(RV_FUZZ_DIR));
    for (const QString& target : {QStringLiteral("frame"), QStringLiteral("reassembly")}) {
        int inputs = 0;
        for (const QString& folder : {QStringLiteral("corpus"), QStringLiteral("regression")}) {
            const QDir dir(root.filePath(folder + QLatin1Char('/') + target));
            const QStringList names = dir.entryList(QDir::Files, QDir::Name); // no dot files
            for (const QString& name : names) {
                const QString path = dir.filePath(name);
                QTest::newRow(
                    qPrintable(target + QLatin1Char('/') + folder + QLatin1Char('/') + name))
                    << target << path;
                ++inputs;
            }
        }
        // A moved or emptied corpus must not pass as an empty replay.
        QVERIFY2(inputs > 0, qPrintable(QStringLiteral("no inputs for ") + target));
    }
}

void FuzzReplayTest::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, path);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray input = file.readAll();
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.constData());
    const std::string failure = target == QLatin1String("frame")
                                    ? fuzzcheck::checkFrameFunctions(data, input.size())
                                    : fuzzcheck::checkReassembly(data, input.size());
    QVERIFY2(failure.empty(), failure.c_str());
}

QTEST_GUILESS_MAIN(FuzzReplayTest)
#include "tst_fuzzreplay.moc"
