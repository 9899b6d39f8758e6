// The port box: the whole path opens, the part that tells devices apart is shown, the
// popup lists each port with its details, is wide enough for its longest item and lists
// the ports again each time it opens.

#include "MainWindow.h"
#include "PortComboBox.h"
#include "PtyPair.h"
#include "RaderCommunicate.h"
#include "WindowFixture.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

const QString kById =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
const QString kSimulatorLink = QStringLiteral("/home/engineer/rv7350-tool/run/rv7350-sim.pty");

/// A port box laid out as in the window (69 px wide), shown on its own.
std::unique_ptr<PortComboBox> shownBox(const QStringList& names)
{
    auto box = std::make_unique<PortComboBox>();
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPointSize(10);
    box->setFont(font);
    box->setFixedSize(69, 22);
    box->setLister([names] { return names; });
    box->setPortNames(names);
    box->show();
    return box;
}

} // namespace

class PortBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void longPathShowsItsEnd_data();
    void longPathShowsItsEnd();
    void distinguishingPart_data();
    void distinguishingPart();
    void windowTellsTwoAdaptersApart();
    void popupIsAsWideAsItsLongestItem();
    void popupShowsDetails();
    void popupListsADeviceThatAppearedLater();
    void popupKeepsTypedAndSelectedText_data();
    void popupKeepsTypedAndSelectedText();
};

void PortBoxTest::initTestCase()
{
    static QTemporaryDir runDir;
    QVERIFY(runDir.isValid());
    QDir::setCurrent(runDir.path());
}

void PortBoxTest::cleanup()
{
    RaderCommunicate::instance().closePort();
}

void PortBoxTest::longPathShowsItsEnd_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("typed");
    QTest::newRow("by-id, chosen") << kById << false;
    QTest::newRow("by-id, typed") << kById << true;
    QTest::newRow("simulator link, chosen") << kSimulatorLink << false;
    QTest::newRow("simulator link, typed") << kSimulatorLink << true;
}

void PortBoxTest::longPathShowsItsEnd()
{
    QFETCH(QString, path);
    QFETCH(bool, typed);
    auto box = shownBox({QStringLiteral("/dev/ttyS0"), path});
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    if (typed)
        box->setEditText(path);
    else
        box->setCurrentIndex(1);

    // The name that opens is the whole path, and so is the tool tip.
    QCOMPARE(box->currentText(), path);
    QCOMPARE(box->toolTip(), path);
    QLineEdit* edit = box->lineEdit();
    QVERIFY(edit->fontMetrics().horizontalAdvance(path) > edit->width());
    QCOMPARE(edit->cursorPosition(), path.size());
    // The line edit scrolls to its cursor when it paints.
    edit->grab();
    const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QVERIFY2(edit->rect().contains(cursor.center()),
             qPrintable(QStringLiteral("cursor at x %1 of %2").arg(cursor.x()).arg(edit->width())));

    // Looking at the start while editing, then leaving: the end is shown again.
    QPushButton other;
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    box->activateWindow();
    QTRY_VERIFY(QApplication::activeWindow() == box.get());
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    edit->home(false);
    QCOMPARE(edit->cursorPosition(), 0);
    other.activateWindow();
    other.setFocus();
    QTRY_VERIFY(!edit->hasFocus());
    QCOMPARE(edit->cursorPosition(), path.size());
    QCOMPARE(box->currentText(), path);
}

void PortBoxTest::distinguishingPart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("by-id") << kById << "A50285BI";
    QTest::newRow("by-id, second interface")
        << "/dev/serial/by-id/usb-FTDI_FT4232H_FT6XYZ12-if01-port0"
        << "FT6XYZ12-if01";
    QTest::newRow("by-id without port") << "/dev/serial/by-id/usb-1a86_USB_Single_Serial_54D2-if00"
                                        << "54D2";
    QTest::newRow("by-id typed without folder") << "usb-Silicon_Labs_CP2102_0001-if00-port0"
                                                << "0001";
    QTest::newRow("simulator link") << kSimulatorLink << "rv7350-sim.pty";
    QTest::newRow("pseudo-terminal") << "/dev/pts/3"
                                     << "pts/3";
    QTest::newRow("device node") << "/dev/ttyUSB0"
                                 << "ttyUSB0";
    QTest::newRow("bare name") << "ttyACM1"
                               << "ttyACM1";
    QTest::newRow("by-path") << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"
                             << "pci-0000:00:14.0-usb-0:2:1.0-port0";
    QTest::newRow("folder") << "/dev/"
                            << "/dev/";
}

void PortBoxTest::distinguishingPart()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(PortComboBox::distinguishingPart(path), shown);
}

void PortBoxTest::windowTellsTwoAdaptersApart()
{
    // Two adapters of one make, as /dev/serial/by-id names them; the links lead to
    // pseudo-terminals so that both open.
    QTemporaryDir byId;
    QVERIFY(byId.isValid());
    PtyPair first;
    PtyPair second;
    QVERIFY(first.isValid() && second.isValid());
    const QString linkI = byId.filePath("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const QString linkJ = byId.filePath("usb-FTDI_FT232R_USB_UART_A50285BJ-if00-port0");
    QVERIFY(QFile::link(first.slavePath(), linkI));
    QVERIFY(QFile::link(second.slavePath(), linkJ));

    WorkDir dir("[comm]\nport=" + linkI.toUtf8() + "\n");
    QVERIFY(dir.isValid());
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* port = w.findChild<PortComboBox*>(QStringLiteral("cbx_comm_name"));
    QVERIFY(port);
    w.findChild<QPushButton*>(QStringLiteral("btn_comm_open"))->setFocus();
    QVERIFY(!port->hasFocus());

    QCOMPARE(port->currentText(), linkI);
    QCOMPARE(port->toolTip(), linkI);
    QCOMPARE(port->shownText(), QString("A50285BI"));
    const QImage shownI = port->grab().toImage();
    port->setEditText(linkJ);
    QCOMPARE(port->currentText(), linkJ);
    QCOMPARE(port->toolTip(), linkJ);
    QCOMPARE(port->shownText(), QString("A50285BJ"));
    const QImage shownJ = port->grab().toImage();
    QVERIFY2(shownI != shownJ, "the two adapters look the same in the box");

    // While editing, the whole path is there to edit.
    port->setFocus();
    QTRY_VERIFY(port->hasFocus());
    QCOMPARE(port->shownText(), linkJ);
}

void PortBoxTest::popupShowsDetails()
{
    auto box = shownBox({});
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    const QString details = QStringLiteral("FT232R USB UART, A50285BI");
    box->setLister(PortComboBox::DetailedLister([&details] {
        return QList<PortChoice>{{QStringLiteral("/dev/ttyUSB0"), details},
                                 {QStringLiteral("/dev/pts/4"), QString()}};
    }));
    box->showPopup();
    QAbstractItemView* view = box->view();
    QTRY_VERIFY(view->isVisible());
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(0), QString("/dev/ttyUSB0")); // the name that opens
    QCOMPARE(box->detailsAt(0), details);
    QCOMPARE(box->detailsAt(1), QString());
    // The item is drawn with its details: its size is that of the longer text.
    const QFontMetrics metrics(view->font());
    const int withDetails = view->sizeHintForIndex(box->model()->index(0, 0)).width();
    QVERIFY(withDetails >= metrics.horizontalAdvance("/dev/ttyUSB0  (" + details + ")"));
    QVERIFY(view->sizeHintForIndex(box->model()->index(1, 0)).width() <
            metrics.horizontalAdvance("/dev/pts/4  (" + details + ")"));
    box->hidePopup();
}

void PortBoxTest::popupIsAsWideAsItsLongestItem()
{
    auto box = shownBox({QStringLiteral("/dev/ttyS0"), kById, QStringLiteral("/dev/ttyUSB0")});
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    box->showPopup();
    QAbstractItemView* view = box->view();
    QTRY_VERIFY(view->isVisible());
    const int longest = view->sizeHintForIndex(box->model()->index(1, 0)).width();
    QVERIFY(longest > box->width());
    QVERIFY2(view->viewport()->width() >= longest,
             qPrintable(QStringLiteral("%1 < %2").arg(view->viewport()->width()).arg(longest)));
    box->hidePopup();
}

void PortBoxTest::popupListsADeviceThatAppearedLater()
{
    // The stored port is a link to a device that is not there when the window is built.
    QTemporaryDir links;
    QVERIFY(links.isValid());
    const QString link = links.filePath(QStringLiteral("ttyRV7350"));
    WorkDir dir("[comm]\nport=" + link.toUtf8() + "\n");
    QVERIFY(dir.isValid());
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* port = w.findChild<PortComboBox*>(QStringLiteral("cbx_comm_name"));
    QVERIFY(port);
    QCOMPARE(port->findText(link), -1);

    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(QFile::link(pty.slavePath(), link));
    port->setEditText(QStringLiteral("/dev/ttyTyped"));
    port->showPopup();
    QTRY_VERIFY(port->view()->isVisible());
    QVERIFY(port->findText(link) >= 0);
    QCOMPARE(port->currentText(), QStringLiteral("/dev/ttyTyped"));
    port->hidePopup();
}

void PortBoxTest::popupKeepsTypedAndSelectedText_data()
{
    QTest::addColumn<bool>("typed");
    QTest::newRow("typed") << true;
    QTest::newRow("selected, then gone") << false;
}

void PortBoxTest::popupKeepsTypedAndSelectedText()
{
    QFETCH(bool, typed);
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    // Stored as a link: a bare pseudo-terminal number is not selected at start.
    QTemporaryDir links;
    QVERIFY(links.isValid());
    const QString device = links.filePath(QStringLiteral("rv7350-sim.pty"));
    QVERIFY(QFile::link(pty->slavePath(), device));
    WorkDir dir("[comm]\nport=" + device.toUtf8() + "\n");
    QVERIFY(dir.isValid());
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* port = w.findChild<PortComboBox*>(QStringLiteral("cbx_comm_name"));
    QVERIFY(port);
    QCOMPARE(port->currentText(), device);

    const QString expected = typed ? kById : device;
    if (typed)
        port->setEditText(kById);
    else
        pty.reset(); // the selected device goes away
    port->showPopup();
    QTRY_VERIFY(port->view()->isVisible());
    QCOMPARE(port->currentText(), expected);
    QCOMPARE(port->toolTip(), expected);
    // A typed text stays typed; a chosen port stays listed and chosen.
    QCOMPARE(port->findText(expected) >= 0, !typed);
    port->hidePopup();
}

QTEST_MAIN(PortBoxTest)
#include "tst_portbox.moc"
