// The restart loop owns the QApplication, so this test brings its own main()
// and runs the loop in-process, steering each pass from the window-shown hook.
#include "Application.h"
#include "Configuration.h"
#include "MainWindow.h"
#include "PtyPair.h"
#include "Qt5Rendering.h"
#include "RaderCommunicate.h"
#include "TranslationTable.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <vector>

class RestartLoopTest : public QObject
{
    Q_OBJECT

private slots:
    void rebootBuildsNewWindowThenOtherCodesEnd_data();
    void rebootBuildsNewWindowThenOtherCodesEnd();
    void closingTheWindowEnds();
    void closingWithOverlayShownEnds();
    void restartWithOpenPortComesBackClosed();
    void restartKeepsTheChosenPort_data();
    void restartKeepsTheChosenPort();
    void restartTakesTheStoredLanguage();
    void x11DpiWhereQt6WouldTake96_data();
    void x11DpiWhereQt6WouldTake96();
};

namespace {

/// Ends a loop that would otherwise never end, so that a fault fails instead of hanging.
constexpr int SafetyExitMs = 30000;
constexpr int SafetyExitCode = 99;

} // namespace

void RestartLoopTest::rebootBuildsNewWindowThenOtherCodesEnd_data()
{
    QTest::addColumn<int>("finalCode");
    QTest::newRow("zero") << 0;
    QTest::newRow("positive") << 3;
    QTest::newRow("negative, not -10") << -1;
    QTest::newRow("-9") << -9;
}

void RestartLoopTest::rebootBuildsNewWindowThenOtherCodesEnd()
{
    QFETCH(int, finalCode);

    int argc = 1;
    char arg0[] = "tst_restart";
    char* argv[] = {arg0, nullptr};

    // Each Reboot says so on the debug output.
    QTest::ignoreMessage(QtDebugMsg, "reboot");
    QTest::ignoreMessage(QtDebugMsg, "reboot");

    std::vector<QPointer<MainWindow>> windows;
    int passes = 0;
    bool earlierWindowAlive = false;
    const int status = runApplication(argc, argv, [&](MainWindow& w) {
        for (const auto& earlier : windows)
            earlierWindowAlive = earlierWindowAlive || !earlier.isNull();
        windows.emplace_back(&w);
        ++passes;
        if (passes <= 2)
            QTimer::singleShot(0, &w, &MainWindow::Reboot);
        else
            QTimer::singleShot(0, [finalCode] { QCoreApplication::exit(finalCode); });
    });

    QCOMPARE(status, 0);
    QCOMPARE(passes, 3);
    QVERIFY(!earlierWindowAlive); // each pass destroyed its window before the next was built
    QVERIFY(windows.back().isNull());
    QVERIFY(QCoreApplication::instance() == nullptr);
}

void RestartLoopTest::closingTheWindowEnds()
{
    int argc = 1;
    char arg0[] = "tst_restart";
    char* argv[] = {arg0, nullptr};

    int passes = 0;
    QPointer<MainWindow> seen;
    const int status = runApplication(argc, argv, [&](MainWindow& w) {
        ++passes;
        seen = &w;
        QVERIFY(w.isVisible());
        QTimer::singleShot(0, &w, &QWidget::close);
    });

    QCOMPARE(status, 0);
    QCOMPARE(passes, 1);
    QVERIFY(seen.isNull()); // destroyed by the loop
}

void RestartLoopTest::closingWithOverlayShownEnds()
{
    int argc = 1;
    char arg0[] = "tst_restart";
    char* argv[] = {arg0, nullptr};

    int passes = 0;
    bool overlayShown = false;
    int lastCode = 0;
    const int status = runApplication(argc, argv, [&](MainWindow& w) {
        ++passes;
        w.findChild<QPushButton*>("btn_mouse_capture")->click();
        overlayShown = visibleOverlay() != nullptr;
        QTimer::singleShot(0, &w, &QWidget::close);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                         [&] { lastCode = visibleOverlay() ? SafetyExitCode : 0; });
        QTimer::singleShot(SafetyExitMs, [] { QCoreApplication::exit(SafetyExitCode); });
    });

    QCOMPARE(status, 0);
    QCOMPARE(passes, 1);
    QVERIFY(overlayShown);
    QCOMPARE(lastCode, 0); // the overlay went with the window
}

void RestartLoopTest::restartWithOpenPortComesBackClosed()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    int argc = 1;
    char arg0[] = "tst_restart";
    char* argv[] = {arg0, nullptr};

    struct PanelState
    {
        bool linkOpen = false;
        QString buttonText;
        QString expectedText;
        bool setAreaEnabled = false;
        bool targetShowEnabled = false;
    };
    PanelState before;
    PanelState after;
    int passes = 0;
    const int status = runApplication(argc, argv, [&](MainWindow& w) {
        ++passes;
        auto* button = w.findChild<QPushButton*>("btn_comm_open");
        TranslationTable& texts = TranslationTable::instance();
        if (passes == 1) {
            w.findChild<QComboBox*>("cbx_comm_name")->setCurrentText(pty.slavePath());
            button->click();
        }
        PanelState& state = passes == 1 ? before : after;
        state = {RaderCommunicate::instance().isPortOpen(), button->text(),
                 texts.text(passes == 1 ? 0x0C : 0x0B),
                 w.findChild<QWidget*>("btn_setArea")->isEnabled(),
                 w.findChild<QWidget*>("cbx_target_show")->isEnabled()};
        if (passes == 1)
            QTimer::singleShot(0, &w, &MainWindow::Reboot);
        else
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    });

    QCOMPARE(status, 0);
    QCOMPARE(passes, 2);
    QVERIFY(before.linkOpen);
    QCOMPARE(before.buttonText, before.expectedText);
    QVERIFY(before.setAreaEnabled && before.targetShowEnabled);
    QVERIFY(!after.linkOpen);
    QCOMPARE(after.buttonText, after.expectedText);
    QVERIFY(!after.setAreaEnabled && !after.targetShowEnabled);
}

void RestartLoopTest::restartKeepsTheChosenPort_data()
{
    QTest::addColumn<bool>("opened");
    QTest::newRow("a pseudo-terminal opened and closed") << true;
    QTest::newRow("a pseudo-terminal chosen only") << false;
}

void RestartLoopTest::restartKeepsTheChosenPort()
{
    QFETCH(bool, opened);
    PtyPair pty;
    QVERIFY(pty.isValid());
    int argc = 1;
    char arg0[] = "tst_restart";
    char* argv[] = {arg0, nullptr};

    QStringList shown;
    const auto run = [&](int passesWanted) {
        int passes = 0;
        return runApplication(argc, argv, [&](MainWindow& w) {
            auto* port = w.findChild<QComboBox*>("cbx_comm_name");
            shown << port->currentText();
            if (++passes == 1 && passesWanted == 2) {
                port->setCurrentText(pty.slavePath());
                if (opened) {
                    auto* button = w.findChild<QPushButton*>("btn_comm_open");
                    button->click(); // open, then close: the port is stored
                    button->click();
                }
                QTimer::singleShot(0, &w, &MainWindow::Reboot);
            } else {
                QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            }
        });
    };
    QCOMPARE(run(2), 0);
    // A new start: the stored number may be another program's terminal by now.
    QCOMPARE(run(1), 0);
    const QString stored = config::port(QSettings(config::localFile(), QSettings::IniFormat));
    QFile::remove(config::localFile());

    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown.at(1), pty.slavePath()); // the rebuilt window keeps the choice
    QCOMPARE(stored, opened ? pty.slavePath() : QString());
    QVERIFY(shown.at(2) != pty.slavePath());
}

void RestartLoopTest::restartTakesTheStoredLanguage()
{
    int argc = 1;
    char arg0[] = "tst_restart";
    char* argv[] = {arg0, nullptr};

    TranslationTable english;
    english.load(1);
    QVERIFY(!english.text(0x0B).isEmpty());
    struct Seen
    {
        int languageBox = -1;
        QString openText;
        QString labelText;
    };
    Seen first;
    Seen second;
    int passes = 0;
    const int status = runApplication(argc, argv, [&](MainWindow& w) {
        ++passes;
        Seen& seen = passes == 1 ? first : second;
        seen = {w.findChild<QComboBox*>("cbx_language")->currentIndex(),
                w.findChild<QPushButton*>("btn_comm_open")->text(),
                w.findChild<QLabel*>("label_language")->text()};
        if (passes == 1) {
            // What a confirmed change of language stores before it restarts.
            QSettings stored(config::localFile(), QSettings::IniFormat);
            config::setLanguageIndex(stored, 1);
            QTimer::singleShot(0, &w, &MainWindow::Reboot);
        } else {
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        }
    });
    QFile::remove(config::localFile());

    QCOMPARE(status, 0);
    QCOMPARE(passes, 2);
    QCOMPARE(first.languageBox, 0);
    QVERIFY(first.openText != english.text(0x0B));
    QCOMPARE(second.languageBox, 1);
    QCOMPARE(second.openText, english.text(0x0B));
    QCOMPARE(second.labelText, english.text(0x1D));
}

void RestartLoopTest::x11DpiWhereQt6WouldTake96_data()
{
    QTest::addColumn<QByteArray>("resources");
    QTest::addColumn<int>("heightMm");
    QTest::addColumn<int>("dpi"); // 0: none needed, Qt 6 takes what Qt 5 took

    // A 900-pixel screen: 229 mm is 99.8 dpi, 171 mm is 133.7 dpi.
    QTest::newRow("no resources: physical") << QByteArray() << 229 << 100;
    QTest::newRow("other resources: physical")
        << QByteArray("Xft.antialias:\t1\nXft.hintstyle:\thintslight\n") << 171 << 134;
    QTest::newRow("Xft.dpi set") << QByteArray("Xft.antialias:\t1\nXft.dpi:\t120\n") << 229 << 0;
    QTest::newRow("Xft.dpi 0: physical") << QByteArray("Xft.dpi:\t0\n") << 229 << 100;
    QTest::newRow("without its tab it is not read") << QByteArray("Xft.dpi: 120\n") << 229 << 100;
    QTest::newRow("the last value read wins")
        << QByteArray("Xft.dpi:\t120\nXft.dpi:\t0\nXft.dpi:\tlarge\n") << 229 << 100;
    QTest::newRow("no physical size") << QByteArray() << 0 << 0;
}

void RestartLoopTest::x11DpiWhereQt6WouldTake96()
{
    QFETCH(QByteArray, resources);
    QFETCH(int, heightMm);
    QFETCH(int, dpi);
    QCOMPARE(qt5OnlyX11Dpi(resources, 900, heightMm).value_or(0), dpi);
}

int main(int argc, char** argv)
{
    // Each run works in a folder of its own that holds the translation files, so that the
    // texts compared are real ones and the log stays out of the build tree.
    const WorkDir work({}, QStringLiteral(RV_BIN_DIR));
    if (!work.isValid())
        return 1;

    // QTest needs no application object of its own here: each test builds its own.
    RestartLoopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_restart.moc"
