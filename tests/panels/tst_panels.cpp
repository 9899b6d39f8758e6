// The main window's target, coordinate-range, show-type, area and language panels,
// driven through their widgets with a test-held pseudo-terminal as the module.

#include "PanelRig.h"

#include "FileLogger.h"
#include "ModalAnswerer.h"
#include "XYAxis.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>

#include <cmath>

using namespace rig;

namespace {

constexpr std::uint8_t kAnswerOk = 1;
constexpr std::uint8_t kAnswerFailed = 0;

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

/// The stored area as one comparable text.
QString describe(const AreaRecord& r)
{
    return QStringLiteral("index %1 type %2 status %3 rect (%4, %5, %6, %7)")
        .arg(r.index)
        .arg(r.type)
        .arg(r.status)
        .arg(r.rect.left(), 0, 'f', 1)
        .arg(r.rect.top(), 0, 'f', 1)
        .arg(r.rect.right(), 0, 'f', 1)
        .arg(r.rect.bottom(), 0, 'f', 1);
}

void setCorners(const PanelRig& r, const QStringList& texts)
{
    r.w<QLineEdit>("lineEdit_left_top_x")->setText(texts.value(0));
    r.w<QLineEdit>("lineEdit_left_top_y")->setText(texts.value(1));
    r.w<QLineEdit>("lineEdit_right_bottom_x")->setText(texts.value(2));
    r.w<QLineEdit>("lineEdit_right_bottom_y")->setText(texts.value(3));
}

const QByteArray kNoArea = areaRecord(2, 0, 0, 0, 0);

/// Counts the Hide events a widget receives while the counter lives.
class HideCounter : public QObject
{
public:
    explicit HideCounter(QWidget* widget) { widget->installEventFilter(this); }
    int hides() const { return m_hides; }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            ++m_hides;
        return false;
    }

private:
    int m_hides = 0;
};

} // namespace

class PanelsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // First: the show type is queried once per process, after its first area report.
    void showTypeQueriedOncePerProcess();

    void axisRangeRestoredOnShow_data();
    void axisRangeRestoredOnShow();
    void setXyAppliesAndStoresTexts();

    void targetsAndOccupancyReachThePlot();
    void reportedShowType_data();
    void reportedShowType();
    void userShowTypeChoice_data();
    void userShowTypeChoice();
    void confirmedShowType_data();
    void confirmedShowType();

    void cornerLimits_data();
    void cornerLimits();
    void cornerNotANumber_data();
    void cornerNotANumber();
    void areaReportFillsSelectedArea_data();
    void areaReportFillsSelectedArea();
    void browsingAreasSendsNothing();
    void userStatusChangeSendsAtOnce();
    void setAreaAnswers();
    void setButtonWithInactiveStatusCancels();
    void cancelAllClearsPlotNotFields();
    void capturedCornersFillTheFields();
    void panelControlsCloseTheOverlay_data();
    void panelControlsCloseTheOverlay();

    void languageQuestionAnsweredNo_data();
    void languageQuestionAnsweredNo();

private:
    QTemporaryDir m_suiteDir;
};

void PanelsTest::initTestCase()
{
    QVERIFY(m_suiteDir.isValid());
    // The logger keeps the folder it was created in for the whole process.
    QDir::setCurrent(m_suiteDir.path());
    FileLogger::instance();
}

void PanelsTest::showTypeQueriedOncePerProcess()
{
    if (areaReportInjected())
        QSKIP("needs a process without an earlier area report: run it first or alone");
    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    r.drain();

    QVERIFY(r.injectAreas(kNoArea, kNoArea, kNoArea));
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>{codec::QueryTargetShowType});
    QVERIFY(r.injectAreas(kNoArea, kNoArea, kNoArea));
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>());

    // Closing and reopening the port does not ask again ...
    r.close();
    QVERIFY(!link().isPortOpen());
    QVERIFY(r.open());
    QVERIFY(r.injectAreas(kNoArea, kNoArea, kNoArea));
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>());

    // ... nor does a rebuilt window.
    QVERIFY(r.build());
    QVERIFY(r.open());
    QVERIFY(r.injectAreas(kNoArea, kNoArea, kNoArea));
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>());
}

void PanelsTest::axisRangeRestoredOnShow_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QList<int>>("spins");
    // Empty when the plot refuses the stored range; then only a working window is asked.
    QTest::addColumn<QList<double>>("plot");

    QTest::newRow("no configuration file")
        << QByteArray() << QList<int>{-5, 5, 0, 8} << QList<double>{-5, 5, 0, 8};
    QTest::newRow("X1 -20: spin box clamped, plot not")
        << QByteArray("[XYAXIS]\nX1=-20\n") << QList<int>{-8, 5, 0, 8}
        << QList<double>{-20, 5, 0, 8};
    QTest::newRow("Y2 2.5: no integer for the spin box")
        << QByteArray("[XYAXIS]\nY2=2.5\n") << QList<int>{-5, 5, 0, 0}
        << QList<double>{-5, 5, 0, 2.5};
    QTest::newRow("X2 not a number counts as 0")
        << QByteArray("[XYAXIS]\nX2=abc\n") << QList<int>{-5, 0, 0, 8}
        << QList<double>{-5, 0, 0, 8};
    QTest::newRow("all four stored") << QByteArray("[XYAXIS]\nX1=-3\nX2=4\nY1=1\nY2=6\n")
                                     << QList<int>{-3, 4, 1, 6} << QList<double>{-3, 4, 1, 6};
    QTest::newRow("X1 1e400") << QByteArray("[XYAXIS]\nX1=1e400\n") << QList<int>{0, 5, 0, 8}
                              << QList<double>();
    QTest::newRow("X1 nan") << QByteArray("[XYAXIS]\nX1=nan\n") << QList<int>{0, 5, 0, 8}
                            << QList<double>();
    QTest::newRow("X1 -1e300") << QByteArray("[XYAXIS]\nX1=-1e300\n") << QList<int>{0, 5, 0, 8}
                               << QList<double>();
}

void PanelsTest::axisRangeRestoredOnShow()
{
    QFETCH(QByteArray, ini);
    QFETCH(QList<int>, spins);
    QFETCH(QList<double>, plot);

    PanelRig r(ini);
    QVERIFY(r.ready());
    QVERIFY(r.build());
    const QList<QSpinBox*> boxes = {r.w<QSpinBox>("edit_x_start"), r.w<QSpinBox>("edit_x_end"),
                                    r.w<QSpinBox>("edit_y_start"), r.w<QSpinBox>("edit_y_end")};
    auto spinValues = [&] {
        QList<int> values;
        for (QSpinBox* box : boxes)
            values.append(box->value());
        return values;
    };
    XYAxis* x = r.plot()->xAxis();
    XYAxis* y = r.plot()->yAxis();
    QCOMPARE(spinValues(), spins);
    if (!plot.isEmpty()) {
        QCOMPARE(x->valueMin, plot[0]);
        QCOMPARE(x->valueMax, plot[1]);
        QCOMPARE(y->valueMin, plot[2]);
        QCOMPARE(y->valueMax, plot[3]);
    }
    // A refused range leaves the axis on a usable one, and painting over it finishes.
    QVERIFY(std::isfinite(x->valueMin) && std::isfinite(x->valueMax));
    QVERIFY(x->valueMin < x->valueMax);
    r.plot()->setArea(0, {0, 0, QRectF(QPointF(-1, 3), QPointF(1, 1)), 1});
    r.plot()->setTargets({QPointF(0.5, 2.0)});
    r.window()->grab();

    // Values typed but not applied give way to the stored ones at the next show.
    boxes[0]->setValue(-1);
    boxes[3]->setValue(3);
    r.window()->hide();
    r.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.window()));
    QCOMPARE(spinValues(), spins);

    // The window keeps working: the set button applies what the spin boxes show.
    QTest::mouseClick(r.w<QPushButton>("btn_set_xy"), Qt::LeftButton);
    QCOMPARE(x->valueMin, double(spins[0]));
    QCOMPARE(x->valueMax, double(spins[1]));
}

void PanelsTest::setXyAppliesAndStoresTexts()
{
    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    r.w<QSpinBox>("edit_x_start")->setValue(-7);
    r.w<QSpinBox>("edit_x_end")->setValue(3);
    r.w<QSpinBox>("edit_y_end")->setValue(11);
    QTest::mouseClick(r.w<QPushButton>("btn_set_xy"), Qt::LeftButton);

    XYAxis* x = r.plot()->xAxis();
    XYAxis* y = r.plot()->yAxis();
    QCOMPARE(x->valueMin, -7.0);
    QCOMPARE(x->valueMax, 3.0);
    QCOMPARE(y->valueMin, 0.0);
    QCOMPARE(y->valueMax, 11.0);

    r.destroyWindow(); // the settings reach the file
    QSettings stored(QStringLiteral("ZPR_conf.ini"), QSettings::IniFormat);
    QCOMPARE(stored.childGroups(), QStringList{"XYAXIS"});
    stored.beginGroup(QStringLiteral("XYAXIS"));
    QCOMPARE(stored.childKeys(), (QStringList{"X1", "X2", "Y1", "Y2"}));
    QCOMPARE(stored.value("X1").toString(), QStringLiteral("-7"));
    QCOMPARE(stored.value("X2").toString(), QStringLiteral("3"));
    QCOMPARE(stored.value("Y1").toString(), QStringLiteral("0"));
    QCOMPARE(stored.value("Y2").toString(), QStringLiteral("11"));
    stored.endGroup();

    // A new window starts from the stored range.
    QVERIFY(r.build());
    QCOMPARE(r.plot()->xAxis()->valueMin, -7.0);
    QCOMPARE(r.w<QSpinBox>("edit_y_end")->value(), 11);
}

void PanelsTest::targetsAndOccupancyReachThePlot()
{
    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    QVERIFY(r.injectAndWait(codec::TargetReport, bytes({5, 20, 0xF4, 34}),
                            &RaderCommunicate::signal_TargetResp));
    const QList<QPointF> targets = r.plot()->targets();
    QCOMPARE(targets.size(), 2);
    QCOMPARE(targets[1], QPointF(-12 * 0.1, 34 * 0.1));
    QVERIFY(r.injectAndWait(codec::TargetAreaReport, bytes({1, 0, 1}),
                            &RaderCommunicate::signal_TargetAreaResp));
    QCOMPARE(int(r.plot()->targetAreaFlag()), 5);
}

void PanelsTest::reportedShowType_data()
{
    QTest::addColumn<int>("before"); // reported first, 0 for none
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("item");
    QTest::addColumn<bool>("groupEnabled");
    QTest::addColumn<bool>("areasVisible");
    QTest::addColumn<QByteArray>("sent"); // payloads of the set commands that follow

    QTest::newRow("1 while areas are shown") << 0 << 1 << 1 << false << false << bytes({1});
    QTest::newRow("2 while areas are shown") << 0 << 2 << 0 << true << true << QByteArray();
    QTest::newRow("unknown while areas are shown") << 0 << 5 << -1 << true << true << bytes({3});
    QTest::newRow("2 while targets only") << 1 << 2 << 0 << true << true << bytes({2});
    QTest::newRow("unknown while targets only") << 1 << 0 << -1 << false << false << bytes({3});
}

void PanelsTest::reportedShowType()
{
    QFETCH(int, before);
    QFETCH(int, reported);
    QFETCH(int, item);
    QFETCH(bool, groupEnabled);
    QFETCH(bool, areasVisible);
    QFETCH(QByteArray, sent);

    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    auto* box = r.w<QComboBox>("cbx_target_show");
    auto* group = r.w<QGroupBox>("groupBox_area_setting");
    QCOMPARE(box->currentText(), text(0x07));
    if (before != 0) {
        QVERIFY(r.injectAndWait(codec::QueryTargetShowType, bytes({before}),
                                &RaderCommunicate::signal_TargetShowTypeResp));
    }
    r.drain();

    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression(QStringLiteral("^目标显示方式： %1$").arg(reported)));
    QVERIFY(r.injectAndWait(codec::QueryTargetShowType, bytes({reported}),
                            &RaderCommunicate::signal_TargetShowTypeResp));
    QCOMPARE(box->currentIndex(), item);
    QCOMPARE(group->isEnabled(), groupEnabled);
    QCOMPARE(r.plot()->areasVisible(), areasVisible);
    const QList<QByteArray> frames = r.sentSinceLast();
    // At most one set command follows a report, and it carries one byte.
    QCOMPARE(codesOf(frames), sent.isEmpty() ? QList<int>() : QList<int>{codec::SetTargetShowType});
    QByteArray payloads;
    for (const QByteArray& frame : frames)
        payloads += payloadOf(frame);
    QCOMPARE(payloads, sent);
}

void PanelsTest::userShowTypeChoice_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<bool>("groupEnabled");
    QTest::addColumn<int>("value");
    QTest::newRow("targets only") << 1 << false << 1;
    QTest::newRow("no selection") << -1 << true << 3;
}

void PanelsTest::userShowTypeChoice()
{
    QFETCH(int, item);
    QFETCH(bool, groupEnabled);
    QFETCH(int, value);

    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    r.drain();
    r.w<QComboBox>("cbx_target_show")->setCurrentIndex(item);
    QCOMPARE(r.w<QGroupBox>("groupBox_area_setting")->isEnabled(), groupEnabled);
    const QList<QByteArray> frames = r.sentSinceLast();
    QCOMPARE(codesOf(frames), QList<int>{codec::SetTargetShowType});
    QCOMPARE(payloadOf(frames[0]), bytes({value}));
    // The plot follows the module's answer, not the choice.
    QVERIFY(r.plot()->areasVisible());
}

void PanelsTest::confirmedShowType_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("targets");
    QTest::addColumn<int>("flag");
    QTest::addColumn<bool>("areasVisible");

    QTest::newRow("type 2 confirmed empties the targets") << 0 << 1 << 0 << 3 << true;
    QTest::newRow("type 1 confirmed hides areas and highlight") << 1 << 1 << 2 << 0 << false;
    QTest::newRow("refused change to 2") << 0 << 0 << 2 << 3 << false;
    QTest::newRow("result 2 is a refusal") << 1 << 2 << 2 << 3 << true;
}

void PanelsTest::confirmedShowType()
{
    QFETCH(int, item);
    QFETCH(int, result);
    QFETCH(int, targets);
    QFETCH(int, flag);
    QFETCH(bool, areasVisible);

    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    // Start from the other show type (areas hidden for type 1, drawn for type 2), two
    // targets and two highlighted areas, so that a confirmation changes every one of them.
    const int startType = item == 0 ? 1 : 2;
    QVERIFY(r.injectAndWait(codec::QueryTargetShowType, bytes({startType}),
                            &RaderCommunicate::signal_TargetShowTypeResp));
    QCOMPARE(r.plot()->areasVisible(), startType == 2);
    QVERIFY(r.injectAndWait(codec::TargetReport, bytes({5, 20, 10, 30}),
                            &RaderCommunicate::signal_TargetResp));
    QVERIFY(r.injectAndWait(codec::TargetAreaReport, bytes({1, 1, 0}),
                            &RaderCommunicate::signal_TargetAreaResp));
    r.w<QComboBox>("cbx_target_show")->setCurrentIndex(item);

    QVERIFY(r.injectAndWait(codec::SetTargetShowType, bytes({result}),
                            &RaderCommunicate::signal_SetTargetShowTypeResp));
    QCOMPARE(r.plot()->targets().size(), targets);
    QCOMPARE(int(r.plot()->targetAreaFlag()), flag);
    QCOMPARE(r.plot()->areasVisible(), areasVisible);
}

void PanelsTest::cornerNotANumber_data()
{
    QTest::addColumn<QStringList>("corners");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("message");
    QTest::addColumn<QString>("named"); // how the Chinese message names the field

    QTest::newRow("start X empty")
        << QStringList{"", "1", "2", "0"} << "lineEdit_left_top_x" << 0x3B << "起点X";
    QTest::newRow("start Y a letter")
        << QStringList{"1", "a", "2", "0"} << "lineEdit_left_top_y" << 0x3C << "起点Y";
    QTest::newRow("end X with a comma")
        << QStringList{"1", "1", "1,5", "0"} << "lineEdit_right_bottom_x" << 0x3D << "终点X";
    QTest::newRow("end Y blanks only")
        << QStringList{"1", "1", "2", "  "} << "lineEdit_right_bottom_y" << 0x3E << "终点Y";
    // A text that is no number is told before a number out of range elsewhere.
    QTest::newRow("end Y 2m, before start X out of range")
        << QStringList{"9", "1", "2", "2m"} << "lineEdit_right_bottom_y" << 0x3E << "终点Y";
}

void PanelsTest::cornerNotANumber()
{
    QFETCH(QStringList, corners);
    QFETCH(QString, field);
    QFETCH(int, message);
    QFETCH(QString, named);

    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    r.drain();
    setCorners(r, corners);
    auto* marked = r.w<QLineEdit>(field.toLatin1().constData());
    const QString unmarkedStyle = marked->styleSheet();

    ModalAnswerer answerer(QMessageBox::Ok);
    QTest::mouseClick(r.w<QPushButton>("btn_setArea"), Qt::LeftButton);
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>());
    QVERIFY(answerer.answered());
    QCOMPARE(answerer.title(), text(0x1F));
    QCOMPARE(answerer.text(), text(message));
    QVERIFY2(answerer.text().startsWith(named), qPrintable(answerer.text()));
    QCOMPARE(r.window()->focusWidget(), marked);

    // Only that field is marked, and editing it clears the mark.
    for (const char* name : {"lineEdit_left_top_x", "lineEdit_left_top_y",
                             "lineEdit_right_bottom_x", "lineEdit_right_bottom_y"}) {
        auto* edit = r.w<QLineEdit>(name);
        QCOMPARE(edit->property("invalidNumber").toBool(), edit == marked);
    }
    QVERIFY(marked->styleSheet() != unmarkedStyle);
    QTest::keyClick(marked, Qt::Key_1);
    QVERIFY(!marked->property("invalidNumber").toBool());
    QCOMPARE(marked->styleSheet(), unmarkedStyle);

    // Mended, the same click sends the area.
    setCorners(r, {"1", "1", "2", "0"});
    ModalAnswerer none(QMessageBox::Ok);
    QTest::mouseClick(r.w<QPushButton>("btn_setArea"), Qt::LeftButton);
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>{codec::SetArea});
    QVERIFY(!none.answered());
}

void PanelsTest::cornerLimits_data()
{
    QTest::addColumn<QStringList>("corners");
    QTest::addColumn<int>("message"); // 0: passes
    QTest::addColumn<QString>("field");
    // Expected corner bytes xL, yT, xR, yB of the set command when the check passes.
    QTest::addColumn<QByteArray>("edges");

    QTest::newRow("bounds pass: x1 8, y2 0")
        << QStringList{"8", "8", "-8", "0"} << 0 << QString() << bytes({80, 80, 0xB0, 0});
    QTest::newRow("x1 8.05") << QStringList{"8.05", "1", "2", "0"} << 0x23 << "lineEdit_left_top_x"
                             << QByteArray();
    QTest::newRow("x1 -8.1") << QStringList{"-8.1", "1", "2", "0"} << 0x23 << "lineEdit_left_top_x"
                             << QByteArray();
    QTest::newRow("x2 checked before y1")
        << QStringList{"0", "-1", "9", "0"} << 0x24 << "lineEdit_right_bottom_x" << QByteArray();
    QTest::newRow("y1 -0.1") << QStringList{"0", "-0.1", "1", "0"} << 0x25 << "lineEdit_left_top_y"
                             << QByteArray();
    QTest::newRow("y2 8.5") << QStringList{"0", "1", "1", "8.5"} << 0x26
                            << "lineEdit_right_bottom_y" << QByteArray();
    QTest::newRow("x1 nan") << QStringList{"nan", "1", "1", "0"} << 0x23 << "lineEdit_left_top_x"
                            << QByteArray();
    QTest::newRow("y2 inf") << QStringList{"0", "1", "1", "inf"} << 0x26
                            << "lineEdit_right_bottom_y" << QByteArray();
    QTest::newRow("right to left is not reordered")
        << QStringList{"3", "4", "-1.5", "1"} << 0 << QString() << bytes({30, 40, 0xF1, 10});
    // Rectangle arithmetic makes these 11.999999999999993 and 0.9999999999999998 units: what
    // was typed goes out, not a tenth less.
    QTest::newRow("typed 1.2 and 0.1 go out as 12 and 1")
        << QStringList{"-8", "0.4", "1.2", "0.1"} << 0 << QString() << bytes({0xB0, 4, 0x0C, 1});
}

void PanelsTest::cornerLimits()
{
    QFETCH(QStringList, corners);
    QFETCH(int, message);
    QFETCH(QString, field);
    QFETCH(QByteArray, edges);

    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    r.drain();
    r.w<QComboBox>("cbx_area_type")->setCurrentIndex(1);
    setCorners(r, corners);

    // Also for the rows that pass: a box shown there is answered and fails the check below.
    ModalAnswerer answerer(QMessageBox::Ok);
    QTest::mouseClick(r.w<QPushButton>("btn_setArea"), Qt::LeftButton);
    const QList<QByteArray> frames = r.sentSinceLast();
    if (message) {
        QVERIFY(answerer.answered());
        QCOMPARE(answerer.title(), text(0x1F));
        QCOMPARE(answerer.text(), text(message));
        QCOMPARE(answerer.buttons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(r.window()->focusWidget(), r.w<QLineEdit>(field.toLatin1().constData()));
        QCOMPARE(codesOf(frames), QList<int>());
        return;
    }
    QVERIFY(!answerer.answered());
    QCOMPARE(codesOf(frames), QList<int>{codec::SetArea});
    const QByteArray payload = payloadOf(frames[0]);
    // Area number, corner 1 (xL, yT), corner 3 (xR, yB), type.
    QCOMPARE(int(payload.at(0)), 1);
    QCOMPARE(payload.mid(1, 2) + payload.mid(5, 2), edges);
    QCOMPARE(int(payload.at(9)), 1);

    // Confirmed by the module, the area is stored as requested, corners in entered order.
    QVERIFY(r.injectAndWait(codec::SetArea, bytes({1, 1, kAnswerOk}),
                            &RaderCommunicate::signal_SetAreaResp));
    const AreaRecord stored = r.plot()->area(0);
    QCOMPARE(stored.status, 1);
    QCOMPARE(stored.type, 1);
    QCOMPARE(stored.rect.left(), corners[0].toDouble());
    QCOMPARE(stored.rect.right(), corners[2].toDouble());
}

void PanelsTest::areaReportFillsSelectedArea_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("reportedType");
    QTest::addColumn<int>("statusItem");
    QTest::addColumn<int>("typeItem");
    QTest::addColumn<int>("storedStatus");

    QTest::newRow("type 2: inactive, type item 0") << 0 << 2 << 1 << 0 << 2;
    QTest::newRow("type 1: active, type item 1") << 0 << 1 << 0 << 1 << 1;
    QTest::newRow("type 0 on the third area") << 2 << 0 << 0 << 0 << 1;
}

void PanelsTest::areaReportFillsSelectedArea()
{
    QFETCH(int, selected);
    QFETCH(int, reportedType);
    QFETCH(int, statusItem);
    QFETCH(int, typeItem);
    QFETCH(int, storedStatus);

    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    auto* index = r.w<QComboBox>("cbx_area_index");
    auto* status = r.w<QComboBox>("cbx_area_status");
    auto* type = r.w<QComboBox>("cbx_area_type");
    QVERIFY(r.injectAreas(kNoArea, kNoArea, kNoArea)); // the one show-type query is past
    index->setCurrentIndex(selected);
    // Show the opposite of what the report will bring, so that every control changes.
    status->setCurrentIndex(1 - statusItem);
    type->setCurrentIndex(1 - typeItem);
    r.drain();

    QByteArray records[3] = {kNoArea, kNoArea, kNoArea};
    records[selected] = areaRecord(reportedType, -1.5, 4.0, 2.0, 1.0);
    QTest::ignoreMessage(
        QtDebugMsg,
        QRegularExpression(
            QStringLiteral("^区域 %1 类型 %2 QRectF\\(").arg(selected).arg(reportedType)));
    QVERIFY(r.injectAreas(records[0], records[1], records[2]));

    QCOMPARE(status->currentIndex(), statusItem);
    QCOMPARE(type->currentIndex(), typeItem);
    QCOMPARE(cornerTexts(*r.window()), (QStringList{"-1.5", "4.0", "2.0", "1.0"}));
    QCOMPARE(describe(r.plot()->area(selected)),
             describe({selected, typeItem, QRectF(QPointF(-1.5, 4.0), QPointF(2.0, 1.0)),
                       storedStatus}));
    // The module's own area is not written back to it.
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>());

    // A report for an area that is not selected leaves the controls alone.
    index->setCurrentIndex((selected + 1) % 3);
    const QStringList shown = cornerTexts(*r.window());
    const int shownStatus = status->currentIndex();
    records[selected] = areaRecord(2, 0.5, 2.0, 1.0, 0.5);
    QVERIFY(r.injectAreas(records[0], records[1], records[2]));
    QCOMPARE(cornerTexts(*r.window()), shown);
    QCOMPARE(status->currentIndex(), shownStatus);
    QCOMPARE(r.plot()->area(selected).status, 2);
}

void PanelsTest::browsingAreasSendsNothing()
{
    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    QVERIFY(r.injectAreas(areaRecord(1, -2, 5, 2, 1), areaRecord(2, 0, 3, 1, 2),
                          areaRecord(0, -4, 8, 4, 0)));
    r.drain();

    auto* index = r.w<QComboBox>("cbx_area_index");
    auto* status = r.w<QComboBox>("cbx_area_status");
    auto* type = r.w<QComboBox>("cbx_area_type");
    struct Shown
    {
        int status;
        int type;
        QStringList corners;
    };
    const Shown expected[] = {{0, 1, {"-2.0", "5.0", "2.0", "1.0"}},
                              {1, 0, {"0.0", "3.0", "1.0", "2.0"}},
                              {0, 0, {"-4.0", "8.0", "4.0", "0.0"}}};
    for (int i : {1, 2, 0, 2, 1, 0}) {
        index->setCurrentIndex(i);
        QCOMPARE(status->currentIndex(), expected[i].status);
        QCOMPARE(type->currentIndex(), expected[i].type);
        QCOMPARE(cornerTexts(*r.window()), expected[i].corners);
    }
    // Changing only the type sends nothing either.
    type->setCurrentIndex(0);
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>());
    // The module's areas are as it reported them.
    QCOMPARE(r.plot()->area(0).type, 1);
    QCOMPARE(r.plot()->area(1).status, 2);
}

void PanelsTest::userStatusChangeSendsAtOnce()
{
    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    QVERIFY(r.injectAreas(kNoArea, areaRecord(1, -2, 5, 2, 1), kNoArea));
    auto* index = r.w<QComboBox>("cbx_area_index");
    auto* status = r.w<QComboBox>("cbx_area_status");
    index->setCurrentIndex(1);
    r.drain();

    // Inactive: a cancel for area number 2 at once.
    status->setCurrentIndex(1);
    QList<QByteArray> frames = r.sentSinceLast();
    QCOMPARE(codesOf(frames), QList<int>{codec::CancelArea});
    QCOMPARE(payloadOf(frames[0]), bytes({2}));
    QVERIFY(r.injectAndWait(codec::CancelArea, bytes({2, kAnswerOk}),
                            &RaderCommunicate::signal_SetAreaResp));
    QCOMPARE(r.plot()->area(1).status, 2);
    QCOMPARE(r.plot()->area(1).rect, QRectF(QPointF(-2, 5), QPointF(2, 1)));

    // Active again with another type shown: the stored rectangle goes out with the type
    // shown, and once confirmed the plot holds the area with that type.
    r.w<QComboBox>("cbx_area_type")->setCurrentIndex(0);
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>());
    status->setCurrentIndex(0);
    frames = r.sentSinceLast();
    QCOMPARE(codesOf(frames), QList<int>{codec::SetArea});
    QCOMPARE(payloadOf(frames[0]), bytes({2, 0xEC, 50, 0xEC, 10, 20, 10, 20, 50, 0}));
    QVERIFY(r.injectAndWait(codec::SetArea, bytes({2, 0, kAnswerOk}),
                            &RaderCommunicate::signal_SetAreaResp));
    QCOMPARE(describe(r.plot()->area(1)),
             describe({1, 0, QRectF(QPointF(-2, 5), QPointF(2, 1)), 1}));
}

void PanelsTest::setAreaAnswers()
{
    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    // The module's area 1 is in the plot, so that a wrongly matched answer would show.
    QVERIFY(r.injectAreas(areaRecord(1, -2, 5, 2, 1), kNoArea, kNoArea));
    const QString reported = describe(r.plot()->area(0));
    const QString failedLine = QStringLiteral("SetArea failed.");
    const QString indexLine = QStringLiteral("area index error");
    const QStringList logBefore = logTexts();

    // No request yet: an answer for area number 1 matches nothing.
    QTest::ignoreMessage(QtDebugMsg, "area index error");
    QVERIFY(r.injectAndWait(codec::SetArea, bytes({1, 1, kAnswerOk}),
                            &RaderCommunicate::signal_SetAreaResp));
    QCOMPARE(describe(r.plot()->area(0)), reported);

    setCorners(r, {"-1", "3", "1", "2"});
    QTest::mouseClick(r.w<QPushButton>("btn_setArea"), Qt::LeftButton);
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>{codec::SetArea});

    // Refused, then answered for another area: the plot keeps what it had.
    QVERIFY(r.injectAndWait(codec::SetArea, bytes({1, 1, kAnswerFailed}),
                            &RaderCommunicate::signal_SetAreaResp));
    QCOMPARE(describe(r.plot()->area(0)), reported);
    QTest::ignoreMessage(QtDebugMsg, "area index error");
    QVERIFY(r.injectAndWait(codec::SetArea, bytes({2, 1, kAnswerOk}),
                            &RaderCommunicate::signal_SetAreaResp));
    QCOMPARE(describe(r.plot()->area(0)), reported);
    QCOMPARE(r.plot()->area(1).status, 2);

    QVERIFY(r.injectAndWait(codec::SetArea, bytes({1, 1, kAnswerOk}),
                            &RaderCommunicate::signal_SetAreaResp));
    QCOMPARE(describe(r.plot()->area(0)),
             describe({0, 1, QRectF(QPointF(-1, 3), QPointF(1, 2)), 1}));

    const QStringList log = logTexts();
    QCOMPARE(log.count(failedLine), logBefore.count(failedLine) + 1);
    QCOMPARE(log.count(indexLine), logBefore.count(indexLine) + 2);
}

void PanelsTest::setButtonWithInactiveStatusCancels()
{
    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    QVERIFY(r.injectAreas(kNoArea, kNoArea, areaRecord(0, -2, 5, 2, 1)));
    r.w<QComboBox>("cbx_area_index")->setCurrentIndex(2);
    r.w<QComboBox>("cbx_area_status")->setCurrentIndex(1);
    r.w<QComboBox>("cbx_area_type")->setCurrentIndex(1);
    setCorners(r, {"3", "6", "-1", "4"});
    r.drain();

    QTest::mouseClick(r.w<QPushButton>("btn_setArea"), Qt::LeftButton);
    const QList<QByteArray> frames = r.sentSinceLast();
    QCOMPARE(codesOf(frames), QList<int>{codec::CancelArea});
    QCOMPARE(payloadOf(frames[0]), bytes({3}));
    // Confirmed, the plot keeps the request as it was made: typed corners, type shown.
    QVERIFY(r.injectAndWait(codec::CancelArea, bytes({3, kAnswerOk}),
                            &RaderCommunicate::signal_SetAreaResp));
    QCOMPARE(describe(r.plot()->area(2)),
             describe({2, 1, QRectF(QPointF(3, 6), QPointF(-1, 4)), 2}));
}

void PanelsTest::cancelAllClearsPlotNotFields()
{
    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open());
    QVERIFY(r.injectAreas(areaRecord(0, -2, 5, 2, 1), areaRecord(1, 0, 3, 1, 2), kNoArea));
    const QStringList shown = cornerTexts(*r.window());
    QCOMPARE(shown, (QStringList{"-2.0", "5.0", "2.0", "1.0"}));
    r.drain();

    QTest::mouseClick(r.w<QPushButton>("btn_unset_area"), Qt::LeftButton);
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>{codec::CancelAllAreas});

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^撤销所有区域失败$")));
    QVERIFY(r.injectAndWait(codec::CancelAllAreas, bytes({kAnswerFailed}),
                            &RaderCommunicate::signal_CancelAllAreaResp));
    QCOMPARE(r.plot()->area(0).status, 1);

    QVERIFY(r.injectAndWait(codec::CancelAllAreas, bytes({kAnswerOk}),
                            &RaderCommunicate::signal_CancelAllAreaResp));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(describe(r.plot()->area(i)), describe(AreaRecord()));
    QCOMPARE(cornerTexts(*r.window()), shown);
    QCOMPARE(r.w<QComboBox>("cbx_area_status")->currentIndex(), 0);
}

void PanelsTest::capturedCornersFillTheFields()
{
    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    XYView* plot = r.plot();
    const QRect area = plot->plotRect();
    QVERIFY(area.isValid());

    // The capture button works with the link closed.
    QTest::mouseClick(r.w<QPushButton>("btn_mouse_capture"), Qt::LeftButton);
    QWidget* overlay = visibleOverlay();
    QVERIFY(overlay);
    QCOMPARE(overlay->size(), plot->size());
    QSignalSpy starts(overlay, SIGNAL(startPointChange(QPoint)));
    QSignalSpy ends(overlay, SIGNAL(endPointChange(QPoint)));

    const QPoint start = area.topLeft() + QPoint(area.width() / 4, area.height() / 4);
    const QPoint end = area.topLeft() + QPoint(area.width() * 3 / 4, area.height() * 3 / 4);
    dragOn(overlay, start, end);
    QVERIFY(!starts.isEmpty() && !ends.isEmpty());

    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    plot->pixelToValue(starts.last().at(0).toPoint(), x1, y1);
    plot->pixelToValue(ends.last().at(0).toPoint(), x2, y2);
    QCOMPARE(cornerTexts(*r.window()),
             (QStringList{QString::number(x1, 'f', 1), QString::number(y1, 'f', 1),
                          QString::number(x2, 'f', 1), QString::number(y2, 'f', 1)}));
    // The rectangle dragged from upper left to lower right, in metres.
    QVERIFY(x1 < x2 && y1 > y2);
    QVERIFY(std::fabs(x2 - x1) > 1.0);
}

void PanelsTest::panelControlsCloseTheOverlay_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("shownAfter");

    for (const char* name : {"btn_setArea", "btn_set_xy", "btn_unset_area", "cbx_area_index",
                             "cbx_area_status", "cbx_area_type"})
        QTest::newRow(name) << QString::fromLatin1(name) << true << false;
    QTest::newRow("btn_mouse_capture covers the plot anew")
        << QStringLiteral("btn_mouse_capture") << true << true;
    QTest::newRow("cbx_target_show leaves it")
        << QStringLiteral("cbx_target_show") << false << true;
}

void PanelsTest::panelControlsCloseTheOverlay()
{
    QFETCH(QString, control);
    QFETCH(bool, closes);
    QFETCH(bool, shownAfter);

    PanelRig r;
    QVERIFY(r.ready());
    QVERIFY(r.build());
    QVERIFY(r.open()); // the buttons and combo boxes work only with the link open
    QTest::mouseClick(r.w<QPushButton>("btn_mouse_capture"), Qt::LeftButton);
    QWidget* overlay = visibleOverlay();
    QVERIFY(overlay);
    HideCounter counter(overlay);

    QWidget* widget = r.w<QWidget>(control.toLatin1().constData());
    QVERIFY(widget);
    if (auto* box = qobject_cast<QComboBox*>(widget))
        box->setCurrentIndex((box->currentIndex() + 1) % box->count());
    else
        QTest::mouseClick(widget, Qt::LeftButton);
    QCOMPARE(counter.hides() > 0, closes);
    QCOMPARE(overlay->isVisible(), shownAfter);
}

void PanelsTest::languageQuestionAnsweredNo_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("shownItem");
    QTest::addColumn<int>("chosenItem");
    QTest::newRow("Chinese, English chosen") << QByteArray() << 0 << 1;
    QTest::newRow("unknown stored index shows nothing")
        << QByteArray("[language]\nindex=5\n") << -1 << 0;
}

void PanelsTest::languageQuestionAnsweredNo()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, shownItem);
    QFETCH(int, chosenItem);

    PanelRig r(ini);
    QVERIFY(r.ready());
    QVERIFY(r.build());
    auto* language = r.w<QComboBox>("cbx_language");
    QCOMPARE(language->currentIndex(), shownItem);
    QVERIFY(r.open());
    r.drain();
    const QString chineseSet = text(0x10);

    ModalAnswerer answerer(QMessageBox::No);
    language->setCurrentIndex(chosenItem);
    QVERIFY(answerer.answered());
    QCOMPARE(answerer.title(), text(0x1F));
    QCOMPARE(answerer.text(), text(0x20));
    QCOMPARE(answerer.buttons(), QMessageBox::Yes | QMessageBox::No);

    QCOMPARE(language->currentIndex(), chosenItem);
    QCOMPARE(r.w<QPushButton>("btn_set_xy")->text(), chineseSet);
    QVERIFY(link().isPortOpen());
    QCOMPARE(codesOf(r.sentSinceLast()), QList<int>());
    r.destroyWindow();
    QFile file(QStringLiteral("ZPR_conf.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    if (ini.isEmpty())
        QVERIFY(!after.contains("[language]"));
    else
        QVERIFY(after.contains("index=5"));
}

QTEST_MAIN(PanelsTest)
#include "tst_panels.moc"
