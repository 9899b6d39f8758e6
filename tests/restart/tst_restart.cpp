// The restart loop owns the QApplication, so this test brings its own main()
// and runs the loop in-process, steering each pass from the window-shown hook.
#include "Application.h"
#include "MainWindow.h"

#include <QPointer>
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
};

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

int main(int argc, char** argv)
{
    // QTest needs no application object of its own here: each test builds its own.
    RestartLoopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_restart.moc"
