// Whole sessions of the tool against the module simulator: areas dragged, set, drawn,
// highlighted and read back; the language switched there and back through the restart
// loop; and what the configuration file holds afterwards.
//
// The restart loop owns the QApplication, so this program brings its own main() and
// makes an application object per test.

#include "Application.h"
#include "Configuration.h"
#include "MainWindow.h"

#include "FileLogger.h"
#include "ModalAnswerer.h"
#include "RaderCommunicate.h"
#include "SimulatorProcess.h"
#include "WindowFixture.h"
#include "XYView.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

constexpr int kTimeoutMs = 20000;
/// Red minus green of the occupied fill (100, 0, 138, alpha 150) over any grey is about
/// 59; the other two area fills give 0 or less.
constexpr int kOccupiedRedOverGreen = 30;

QString g_binDir;

template <class T> T* child(const QWidget& window, const char* name)
{
    return window.findChild<T*>(QLatin1String(name));
}

/// Clicks the open button with `device` as port; true once the link is open and the
/// module's three areas have been read back.
bool openPort(MainWindow& w, const QString& device)
{
    QSignalSpy areas(&RaderCommunicate::instance(), &RaderCommunicate::signal_ReadAreaResp);
    child<QComboBox>(w, "cbx_comm_name")->setCurrentText(device);
    QTest::mouseClick(child<QPushButton>(w, "btn_comm_open"), Qt::LeftButton);
    if (!RaderCommunicate::instance().isPortOpen())
        return false;
    QDeadlineTimer deadline(kTimeoutMs);
    while (areas.count() < 3 && !deadline.hasExpired())
        areas.wait(100);
    return areas.count() >= 3;
}

void closePort(MainWindow& w)
{
    if (RaderCommunicate::instance().isPortOpen())
        QTest::mouseClick(child<QPushButton>(w, "btn_comm_open"), Qt::LeftButton);
}

/// Share of the pixels inside `rect` of `image` that show the occupied fill.
double occupiedShare(const QImage& image, const QRect& rect)
{
    int hits = 0;
    int all = 0;
    for (int y = rect.top(); y <= rect.bottom(); y += 3) {
        for (int x = rect.left(); x <= rect.right(); x += 3) {
            const QColor c = image.pixelColor(x, y);
            hits += c.red() - c.green() > kOccupiedRedOverGreen ? 1 : 0;
            ++all;
        }
    }
    return all ? double(hits) / all : 0.0;
}

/// The texts the window sets from the translation table, sampled.
QStringList sampledTexts(const MainWindow& w)
{
    return {child<QPushButton>(w, "btn_comm_open")->text(),
            child<QLabel>(w, "label_area_no")->text(),
            child<QPushButton>(w, "btn_unset_area")->text(),
            child<QComboBox>(w, "cbx_target_show")->itemText(0),
            child<QComboBox>(w, "cbx_area_status")->itemText(1)};
}

QStringList expectedTexts()
{
    return {text(0x0B), text(0x13), text(0x1A), text(0x07), text(0x06)};
}

} // namespace

class SessionTest : public QObject
{
    Q_OBJECT

private slots:
    void areaDraggedSetDrawnHighlightedReadBack();
    void languageThereAndBackRebuildsTheWindow();
};

void SessionTest::areaDraggedSetDrawnHighlightedReadBack()
{
    WorkDir dir({}, g_binDir);
    QVERIFY(dir.isValid());
    int argc = 1;
    char arg0[] = "tst_session";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);

    SimulatorProcess sim(g_binDir + QStringLiteral("/rv7350-sim"),
                         {QStringLiteral("--rate"), QStringLiteral("20"),
                          QStringLiteral("--targets"), QStringLiteral("3")});
    QVERIFY2(sim.isReady(), "simulator did not start");

    auto w = std::make_unique<MainWindow>();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    XYView* plot = child<XYView>(*w, "widget_XY");

    // Open: the module has no areas yet and reads them back inactive.
    QVERIFY(openPort(*w, sim.devicePath()));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(plot->area(i).status, 2);
    QTRY_VERIFY_WITH_TIMEOUT(!plot->targets().isEmpty(), kTimeoutMs);

    // The area is inactive: the user makes it active first, which the module takes at once.
    child<QComboBox>(*w, "cbx_area_status")->setCurrentIndex(0);
    QTRY_COMPARE_WITH_TIMEOUT(plot->area(0).status, 1, kTimeoutMs);

    // Drag a rectangle over nearly the whole plot, where the simulated targets move.
    QTest::mouseClick(child<QPushButton>(*w, "btn_mouse_capture"), Qt::LeftButton);
    QWidget* overlay = visibleOverlay();
    QVERIFY(overlay);
    const QRect inner = plot->plotRect().adjusted(3, 3, -3, -3);
    dragOn(overlay, inner.topLeft(), inner.bottomRight());
    const QStringList corners = cornerTexts(*w);
    QVERIFY2(corners[0].toDouble() < -4.5 && corners[2].toDouble() > 4.5,
             qPrintable(corners.join(' ')));
    QVERIFY2(corners[1].toDouble() > 7.5 && corners[3].toDouble() < 0.5,
             qPrintable(corners.join(' ')));

    // Set: the module confirms and the plot draws the area as requested.
    QTest::mouseClick(child<QPushButton>(*w, "btn_setArea"), Qt::LeftButton);
    QVERIFY(!overlay->isVisible());
    const QRectF requested(QPointF(corners[0].toDouble(), corners[1].toDouble()),
                           QPointF(corners[2].toDouble(), corners[3].toDouble()));
    QTRY_COMPARE_WITH_TIMEOUT(plot->area(0).rect, requested, kTimeoutMs);
    QCOMPARE(plot->area(0).status, 1);

    // A target inside it: the module reports the area occupied and the plot highlights it.
    const QRect probe = inner.adjusted(10, 10, -10, -10);
    plot->setTargetAreaFlag(0);
    QVERIFY2(occupiedShare(plot->grab().toImage(), probe) < 0.05, "drawn as occupied too early");
    QTRY_VERIFY_WITH_TIMEOUT(plot->targetAreaFlag() & 1, kTimeoutMs);
    const double share = occupiedShare(plot->grab().toImage(), probe);
    QVERIFY2(share > 0.6, qPrintable(QString::number(share)));

    // Reopened, the module reads the area back as set.
    closePort(*w);
    QCOMPARE(plot->area(0).status, 0);
    QVERIFY(openPort(*w, sim.devicePath()));
    const AreaRecord back = plot->area(0);
    QCOMPARE(back.status, 1);
    QCOMPARE(back.type, 0);
    // Sent as tenths truncated toward zero, so each edge may come back up to 0.1 m inwards.
    QVERIFY(std::fabs(back.rect.left() - requested.left()) < 0.11);
    QVERIFY(std::fabs(back.rect.top() - requested.top()) < 0.11);
    QVERIFY(std::fabs(back.rect.right() - requested.right()) < 0.11);
    QVERIFY(std::fabs(back.rect.bottom() - requested.bottom()) < 0.11);
    QCOMPARE(child<QComboBox>(*w, "cbx_area_status")->currentIndex(), 0);
    QCOMPARE(cornerTexts(*w)[0], QString::number(back.rect.left(), 'f', 1));
    QCOMPARE(plot->area(1).status, 2);

    closePort(*w);
    w.reset();
}

void SessionTest::languageThereAndBackRebuildsTheWindow()
{
    WorkDir dir({}, g_binDir);
    QVERIFY(dir.isValid());
    SimulatorProcess sim(g_binDir + QStringLiteral("/rv7350-sim"),
                         {QStringLiteral("--rate"), QStringLiteral("5")});
    QVERIFY2(sim.isReady(), "simulator did not start");

    int argc = 1;
    char arg0[] = "tst_session";
    char* argv[] = {arg0, nullptr};

    struct Pass
    {
        int languageIndex = -1;
        int storedIndex = -1;
        bool portOpenAtStart = true;
        QStringList texts;
        QStringList expected;
    };
    QList<Pass> passes;
    QPointer<MainWindow> previous;
    bool previousAlive = false;

    // Each pass runs inside the event loop of its window; a failed check ends the loop.
    auto runPass = [&](MainWindow& w) {
        previousAlive = previousAlive || !previous.isNull();
        previous = &w;
        Pass pass;
        pass.languageIndex = child<QComboBox>(w, "cbx_language")->currentIndex();
        pass.storedIndex = QSettings(dir.configPath(), QSettings::IniFormat)
                               .value(config::kLanguageIndex.path(), -1)
                               .toInt();
        pass.portOpenAtStart = RaderCommunicate::instance().isPortOpen();
        pass.texts = sampledTexts(w);
        pass.expected = expectedTexts();
        passes.append(pass);
        const int number = passes.size();

        if (number == 1) {
            auto* xEnd = child<QSpinBox>(w, "edit_x_end");
            xEnd->setValue(6);
            QTest::mouseClick(child<QPushButton>(w, "btn_set_xy"), Qt::LeftButton);
        }
        if (number == 3) {
            w.close();
            return;
        }
        // Switch while the port is open: the rebuild must close it.
        QVERIFY(openPort(w, sim.devicePath()));
        ModalAnswerer yes(QMessageBox::Yes);
        child<QComboBox>(w, "cbx_language")->setCurrentIndex(number == 1 ? 1 : 0);
        QVERIFY(yes.clickedWanted());
        QCOMPARE(yes.text(), text(0x20));
    };
    const int status = runApplication(argc, argv, [&](MainWindow& w) {
        QTimer::singleShot(0, &w, [&runPass, &w] {
            runPass(w);
            if (QTest::currentTestFailed())
                QCoreApplication::exit(0);
        });
    });
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(status, 0);
    QCOMPARE(passes.size(), 3);
    QVERIFY(!previousAlive);

    const int languages[] = {0, 1, 0};
    const int storedIndexes[] = {-1, 1, 0};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(passes[i].languageIndex, languages[i]);
        QCOMPARE(passes[i].storedIndex, storedIndexes[i]);
        QVERIFY(!passes[i].portOpenAtStart);
        QCOMPARE(passes[i].texts, passes[i].expected);
    }
    // The English pass really showed other texts than the Chinese ones.
    QVERIFY(passes[1].texts != passes[0].texts);
    QCOMPARE(passes[2].texts, passes[0].texts);

    // Exactly the keys of the configuration, with the values of the last writes.
    QSettings stored(dir.configPath(), QSettings::IniFormat);
    QStringList keys = stored.allKeys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"XYAXIS/X1", "XYAXIS/X2", "XYAXIS/Y1", "XYAXIS/Y2", "comm/baudrate",
                                "comm/port", "language/index"}));
    QCOMPARE(stored.value("language/index").toInt(), 0);
    QCOMPARE(stored.value("comm/port").toString(), sim.devicePath());
    QCOMPARE(stored.value("comm/baudrate").toString(), QStringLiteral("9600"));
    QCOMPARE(stored.value("XYAXIS/X1").toString(), QStringLiteral("-5"));
    QCOMPARE(stored.value("XYAXIS/X2").toString(), QStringLiteral("6"));
    QCOMPARE(stored.value("XYAXIS/Y1").toString(), QStringLiteral("0"));
    QCOMPARE(stored.value("XYAXIS/Y2").toString(), QStringLiteral("8"));
}

int main(int argc, char** argv)
{
    g_binDir = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    // The logger keeps the folder it was created in for the whole process.
    QTemporaryDir logDir;
    if (!logDir.isValid())
        return 1;
    QDir::setCurrent(logDir.path());
    FileLogger::instance();

    SessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_session.moc"
