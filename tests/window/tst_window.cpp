// The main window as built: its widget tree, its start-up state from the configuration
// file, the ports it lists without opening any, the serial connection panel against the
// module simulator or a test-held pseudo-terminal, and the rules that close the capture
// overlay.

#include "CaptureScreen.h"
#include "Configuration.h"
#include "FileLogger.h"
#include "FrameCodec.h"
#include "MainWindow.h"
#include "ModalAnswerer.h"
#include "OpenFailure.h"
#include "PortComboBox.h"
#include "PtyPair.h"
#include "RaderCommunicate.h"
#include "SimulatorProcess.h"
#include "SystemFacts.h"
#include "TranslationTable.h"
#include "WindowFixture.h"
#include "XYView.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char* const Simulator = RV7350_SIM;
const QByteArray AreaQuery = QByteArray::fromHex("FFEEDD00010606DDEEFF");
const QStringList BaudRates = {"2400",  "4800",   "9600",   "19200",  "38400",  "43000", "56000",
                               "57600", "115200", "230400", "256000", "460800", "921600"};
constexpr int LongWaitMs = 30000;
/// The module's three detection areas.
constexpr int AreaCount = 3;
/// An idle event loop wakes a few times per tick; one that spins, thousands of times.
constexpr int IdleTicks = 25;
constexpr int IdleTickMs = 20;
constexpr int MaxIdleWakeUps = 200;

/// Tells, without tracing, whether a device node was opened and whether a lock file of a
/// name was made since the watch began: the kernel reports each open of the node.
class OpenWatch
{
public:
    OpenWatch(const QString& device, const QString& lockName)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_lockName(lockName)
    {
        if (m_fd < 0)
            return;
        m_device = ::inotify_add_watch(m_fd, QFile::encodeName(device).constData(), IN_OPEN);
        bool folder = false;
        for (const char* lockFolder : {"/var/lock", "/run/lock"})
            folder = ::inotify_add_watch(m_fd, lockFolder, IN_CREATE) >= 0 || folder;
        m_valid = m_device >= 0 && folder;
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool isValid() const { return m_valid; }
    /// What happened since the last call: "opened" per open of the device, "locked" per
    /// lock file of the name made.
    QStringList events()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->wd == m_device && (event->mask & IN_OPEN))
                    seen << QStringLiteral("opened");
                else if (event->len > 0 &&
                         QString::fromLocal8Bit(event->name).startsWith(m_lockName))
                    seen << QStringLiteral("locked");
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    int m_fd = -1;
    int m_device = -1;
    QString m_lockName;
    bool m_valid = false;
};

/// Holds the logger's root folder for the whole run, so that no log lands in the build
/// tree; destroyed after the logger because it is created before it.
QTemporaryDir& runDir()
{
    static QTemporaryDir dir;
    return dir;
}

/// Records the debug messages and warnings written while it lives and passes every message
/// on.
class DebugCapture
{
public:
    DebugCapture()
    {
        s_active = this;
        m_previous = qInstallMessageHandler(&DebugCapture::handle);
    }
    ~DebugCapture()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    int count(const QString& message) const { return m_messages.count(message); }
    QStringList warnings() const { return m_warnings; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtDebugMsg)
            s_active->m_messages << message;
        if (type == QtWarningMsg)
            s_active->m_warnings << message;
        if (s_active->m_previous)
            s_active->m_previous(type, context, message);
    }

    static inline DebugCapture* s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_messages;
    QStringList m_warnings;
};

/// How often the GUI thread's event loop wakes up over IdleTicks timer ticks.
int wakeUpsWhileIdle()
{
    int wakeUps = 0;
    const QMetaObject::Connection counter =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                         [&wakeUps] { ++wakeUps; });
    QEventLoop loop;
    QTimer ticks;
    int tickCount = 0;
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&] {
        if (++tickCount == IdleTicks)
            loop.quit();
    });
    ticks.start(IdleTickMs);
    loop.exec();
    QObject::disconnect(counter);
    return wakeUps;
}

template <typename T> T* child(QWidget* w, const char* name)
{
    return w->findChild<T*>(QString::fromLatin1(name));
}

std::unique_ptr<MainWindow> showWindow()
{
    auto w = std::make_unique<MainWindow>();
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    return w;
}

const char* const SixControls[] = {"btn_setArea",    "btn_unset_area",  "cbx_target_show",
                                   "cbx_area_index", "cbx_area_status", "cbx_area_type"};

/// Whether the window shows the closed link: open text, controls off, plot emptied.
bool inClosedState(MainWindow* w, QString* why)
{
    auto* plot = child<XYView>(w, "widget_XY");
    const auto fail = [why](const QString& s) {
        *why = s;
        return false;
    };
    if (RaderCommunicate::instance().isPortOpen())
        return fail("link still open");
    if (child<QPushButton>(w, "btn_comm_open")->text() != text(0x0B))
        return fail("button shows " + child<QPushButton>(w, "btn_comm_open")->text());
    for (const char* name : SixControls)
        if (child<QWidget>(w, name)->isEnabled())
            return fail(QString::fromLatin1(name) + " enabled");
    if (!plot->targets().isEmpty())
        return fail("targets left");
    if (plot->targetAreaFlag() != 0)
        return fail("area highlight left");
    for (int i = 0; i < AreaCount; ++i)
        if (plot->area(i).status != 0 || !plot->area(i).rect.isNull())
            return fail(QString("area %1 left").arg(i));
    return true;
}

bool inOpenState(MainWindow* w)
{
    if (!RaderCommunicate::instance().isPortOpen() ||
        child<QPushButton>(w, "btn_comm_open")->text() != text(0x0C))
        return false;
    for (const char* name : SixControls)
        if (!child<QWidget>(w, name)->isEnabled())
            return false;
    return true;
}

/// Types `port` into the port box and clicks the open button.
void clickOpen(MainWindow* w, const QString& port)
{
    child<QComboBox>(w, "cbx_comm_name")->setCurrentText(port);
    QTest::mouseClick(child<QPushButton>(w, "btn_comm_open"), Qt::LeftButton);
}

/// Opens the link on the pseudo-terminal `module`; true once the area query has reached it.
bool openOn(MainWindow* w, PtyPair& module)
{
    clickOpen(w, module.slavePath());
    return module.readBytes(AreaQuery.size()) == AreaQuery;
}

/// Picks `rate` in the baud box of the open window and answers the question Yes; true once
/// the baud command for `rate` has reached `module`.
bool acceptBaudChange(MainWindow* w, PtyPair& module, int rate)
{
    {
        ModalAnswerer yes(QMessageBox::Yes);
        child<QComboBox>(w, "cbx_comm_baudrate")->setCurrentText(QString::number(rate));
        if (!yes.clickedWanted())
            return false;
    }
    const QByteArray command = codec::buildFrame(codec::SetBaudrate, codec::baudratePayload(rate));
    return module.readBytes(command.size()) == command;
}

/// The module's answer that it has taken the new baud rate.
const QByteArray BaudAccepted = codec::buildFrame(codec::SetBaudrate, QByteArray(1, '\x01'));

/// What opening a test-held terminal would change: its line settings (read on the master),
/// its exclusive flag (asked of the slave; one that refuses with EBUSY is exclusive) and
/// the lock files that name it.
struct TerminalState
{
    termios settings{};
    bool exclusive = false;
    QStringList locks;

    bool operator==(const TerminalState& other) const
    {
        return settings.c_iflag == other.settings.c_iflag &&
               settings.c_oflag == other.settings.c_oflag &&
               settings.c_cflag == other.settings.c_cflag &&
               settings.c_lflag == other.settings.c_lflag &&
               std::memcmp(settings.c_cc, other.settings.c_cc, sizeof settings.c_cc) == 0 &&
               exclusive == other.exclusive && locks == other.locks;
    }
};

TerminalState terminalState(const PtyPair& pty)
{
    TerminalState state;
    ::tcgetattr(pty.masterFd(), &state.settings);
    const int slave = ::open(QFile::encodeName(pty.slavePath()).constData(),
                             O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        state.exclusive = errno == EBUSY;
    } else {
        int exclusive = 0;
        ::ioctl(slave, TIOCGEXCL, &exclusive);
        state.exclusive = exclusive != 0;
        ::close(slave);
    }
    for (const diag::LockFacts& lock : diag::deviceLockFiles(pty.slavePath(), pty.slavePath()))
        state.locks << lock.path;
    return state;
}

} // namespace

#define VERIFY_CLOSED(w)                                                                           \
    do {                                                                                           \
        QString why;                                                                               \
        QVERIFY2(inClosedState((w), &why), qPrintable(why));                                       \
    } while (false)

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void objectTree_data();
    void objectTree();
    void layoutsStylesAndRanges();
    void settingsColumnKeepsItsWidth();
    void translatedTexts_data();
    void translatedTexts();
    void initialState();

    void startConfiguration_data();
    void startConfiguration();
    void storedPseudoTerminalIsSelectedOnlyThroughALink_data();
    void storedPseudoTerminalIsSelectedOnlyThroughALink();
    void lookingOpensNoDevice_data();
    void lookingOpensNoDevice();

    void openSendsAreaQueryAndSavesSettings();
    void failedOpenTellsWhyAndChangesNothing();
    void failedOpenSpeaksTheWindowsLanguage_data();
    void openFailureForEachVerdict_data();
    void openFailureForEachVerdict();
    void failedOpenSpeaksTheWindowsLanguage();
    void openFailureNamesTheExactCause_data();
    void openFailureNamesTheExactCause();
    void failedOpenOfWhatIsNoPort_data();
    void failedOpenOfWhatIsNoPort();
    void closeClearsThePlot();
    void baudChangeAnsweredNoSendsNothing();
    void baudChangeAcceptedReopensAtNewRate();
    void baudChangeRefusedLeavesPort();
    void baudChangeReopenFailureClosesPanel();
    void baudChangeReopensThePortShownNow();
    void equalButtonTextsAlwaysOpen();
    void hangUpReturnsToClosedState();
    void rateMismatchShowsMessageAndCloses();

    void overlayCloses_data();
    void overlayCloses();
};

void WindowTest::initTestCase()
{
    QVERIFY(runDir().isValid());
    QVERIFY(QFile::exists(QString::fromLocal8Bit(Simulator)));
    QDir::setCurrent(runDir().path());
    FileLogger::instance();
}

void WindowTest::cleanup()
{
    RaderCommunicate::instance().closePort();
}

void WindowTest::objectTree_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry"); // null: placed by a layout
    QTest::addColumn<char>("font");      // 'A', 'B' or 0: inherited
    QTest::addColumn<int>("alignment");  // 0: not checked

    const int centred = Qt::AlignCenter;
    const int left = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter;
    const auto row = [](const char* name, const char* cls, const char* parent, QRect geometry = {},
                        char font = 0, int align = 0) {
        QTest::newRow(name) << QString(cls) << QString(parent) << geometry << font << align;
    };
    row("centralWidget", "QWidget", "MainWindow");
    row("verticalLayout", "QVBoxLayout", "centralWidget");
    row("widget", "QWidget", "centralWidget");
    row("horizontalLayout", "QHBoxLayout", "widget");
    row("widget_XY", "XYView", "widget");
    row("scrollArea", "QScrollArea", "widget");
    row("scrollAreaWidgetContents", "QWidget", "qt_scrollarea_viewport");
    row("verticalLayout_2", "QVBoxLayout", "scrollAreaWidgetContents");
    row("widget_setting", "QWidget", "scrollAreaWidgetContents");
    row("verticalLayout_3", "QVBoxLayout", "widget_setting");
    row("groupBox_comm_setting", "QGroupBox", "widget_setting", {}, 'A');
    // The port box is a QComboBox that shows the end of a long path.
    // Widened from the drawn 69 px so that a serial number fits.
    row("cbx_comm_name", "PortComboBox", "groupBox_comm_setting", {140, 30, 125, 22}, 'B');
    row("label_comm_name", "QLabel", "groupBox_comm_setting", {10, 32, 131, 20}, 'B', centred);
    // Two pixels wider than drawn, so that "115200" fits.
    row("cbx_comm_baudrate", "QComboBox", "groupBox_comm_setting", {140, 60, 71, 22}, 'B');
    row("label_comm_baudrate", "QLabel", "groupBox_comm_setting", {10, 62, 131, 20}, 'B', centred);
    row("btn_comm_open", "QPushButton", "groupBox_comm_setting", {80, 92, 61, 31});
    row("groupBox_XY", "QGroupBox", "widget_setting", {}, 'A');
    row("widget_4", "QWidget", "groupBox_XY", {0, 20, 231, 121});
    row("edit_y_start", "QSpinBox", "widget_4", {130, 40, 42, 22}, 'B');
    row("edit_x_start", "QSpinBox", "widget_4", {130, 10, 42, 22}, 'B');
    row("label_Y", "QLabel", "widget_4", {10, 40, 121, 20}, 'B', centred);
    row("label_X", "QLabel", "widget_4", {10, 10, 121, 20}, 'B', centred);
    row("btn_set_xy", "QPushButton", "widget_4", {70, 80, 71, 31});
    row("edit_x_end", "QSpinBox", "widget_4", {180, 10, 42, 22}, 'B');
    row("edit_y_end", "QSpinBox", "widget_4", {180, 40, 42, 22}, 'B');
    row("groupBox_5", "QGroupBox", "widget_setting");
    row("label_target_show", "QLabel", "groupBox_5", {0, 10, 101, 31}, 0, centred);
    row("cbx_target_show", "QComboBox", "groupBox_5", {100, 10, 131, 31}, 'B');
    row("groupBox_area_setting", "QGroupBox", "widget_setting", {}, 'A');
    row("widget_5", "QWidget", "groupBox_area_setting", {0, 20, 241, 321});
    row("cbx_area_index", "QComboBox", "widget_5", {130, 10, 101, 22}, 'B');
    row("label_area_no", "QLabel", "widget_5", {10, 5, 111, 31}, 'B', left);
    row("cbx_area_type", "QComboBox", "widget_5", {110, 90, 121, 22}, 'B');
    row("label_area_status", "QLabel", "widget_5", {10, 41, 121, 41}, 'B', left);
    row("label_area_type", "QLabel", "widget_5", {10, 81, 101, 41}, 'B', left);
    row("cbx_area_status", "QComboBox", "widget_5", {130, 50, 101, 22}, 'B');
    row("groupBox_area_pos", "QGroupBox", "widget_5", {10, 130, 221, 141}, 'B');
    row("btn_mouse_capture", "QPushButton", "groupBox_area_pos", {20, 100, 111, 31});
    row("label_start_point", "QLabel", "groupBox_area_pos", {20, 25, 101, 31}, 'B', centred);
    row("lineEdit_left_top_x", "QLineEdit", "groupBox_area_pos", {130, 29, 31, 21}, 'B');
    row("lineEdit_left_top_y", "QLineEdit", "groupBox_area_pos", {180, 29, 31, 21}, 'B');
    row("label_9", "QLabel", "groupBox_area_pos", {170, 40, 16, 20}, 0, left);
    row("lineEdit_right_bottom_x", "QLineEdit", "groupBox_area_pos", {130, 60, 31, 21}, 'B');
    row("lineEdit_right_bottom_y", "QLineEdit", "groupBox_area_pos", {180, 60, 31, 21}, 'B');
    row("label_end_point", "QLabel", "groupBox_area_pos", {20, 55, 101, 31}, 'B', centred);
    row("label_11", "QLabel", "groupBox_area_pos", {170, 70, 16, 20}, 0, left);
    row("btn_setArea", "QPushButton", "widget_5", {90, 280, 71, 31});
    row("btn_unset_area", "QPushButton", "groupBox_area_setting", {60, 350, 131, 31});
    row("groupBox_6", "QGroupBox", "widget_setting");
    row("label_language", "QLabel", "groupBox_6", {10, 10, 81, 31}, 'B', centred);
    row("cbx_language", "QComboBox", "groupBox_6", {110, 10, 101, 31}, 'B');
}

void WindowTest::objectTree()
{
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(char, font);
    QFETCH(int, alignment);

    WorkDir dir;
    QVERIFY(dir.isValid());
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.objectName(), QString("MainWindow"));

    const QString name = QString::fromLatin1(QTest::currentDataTag());
    const QList<QObject*> found = w.findChildren<QObject*>(name);
    QCOMPARE(found.size(), 1);
    QObject* object = found.first();
    QCOMPARE(QString(object->metaObject()->className()), className);
    QVERIFY(object->parent());
    QCOMPARE(object->parent()->objectName(), parentName);

    if (auto* widget = qobject_cast<QWidget*>(object)) {
        if (!geometry.isNull())
            QCOMPARE(widget->geometry(), geometry);
        // What the form sets, not what the style sheet style makes of inheritance.
        QCOMPARE(widget->testAttribute(Qt::WA_SetFont), font != 0);
        if (font == 'A') {
            QCOMPARE(widget->font().family(), QString("WenQuanYi Micro Hei"));
            QCOMPARE(widget->font().pointSize(), 12);
        } else if (font == 'B') {
            QCOMPARE(widget->font().family(), QString("WenQuanYi Micro Hei"));
            QCOMPARE(widget->font().pointSize(), 10);
        }
    }
    if (alignment != 0)
        QCOMPARE(int(qobject_cast<QLabel*>(object)->alignment()), alignment);
}

void WindowTest::layoutsStylesAndRanges()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    MainWindow w;

    // 10 layout and container pointers plus 41 widgets of the settings column; Qt's own
    // internal objects are named with a leading "qt_" or "_".
    QStringList names;
    const QList<QObject*> all = w.findChildren<QObject*>();
    for (QObject* o : all)
        if (!o->objectName().isEmpty() && !o->objectName().startsWith("qt_") &&
            !o->objectName().startsWith('_'))
            names << o->objectName();
    QVERIFY2(names.size() == 51, qPrintable(names.join(' ')));

    QCOMPARE(w.windowTitle(), QString("ZPR_RV7350_TOOL_V1.02"));
    QCOMPARE(w.styleSheet(), QString("#MainWindow\n{\n   background:rgb(255, 255, 255)\n}"));
    QCOMPARE(w.centralWidget(), child<QWidget>(&w, "centralWidget"));
    QCOMPARE(child<QWidget>(&w, "centralWidget")->styleSheet(),
             QString("#centralWidget\n{\n   background:rgb(255, 255, 255)\n}"));
    QCOMPARE(child<QWidget>(&w, "scrollAreaWidgetContents")->styleSheet(),
             QString("#scrollAreaWidgetContents\n{\n   background:rgb(255, 255, 255)\n}"));
    QCOMPARE(child<QWidget>(&w, "widget_4")->styleSheet(),
             QString("#widget_4\n{\nborder:none;\n}\n"));
    QCOMPARE(child<QWidget>(&w, "widget_setting")->styleSheet(), QString());
    QVERIFY(!w.menuWidget());
    QVERIFY(!w.findChild<QStatusBar*>());

    auto* scroll = child<QScrollArea>(&w, "scrollArea");
    QCOMPARE(scroll->styleSheet(), QString("#scrollArea\n{\n   background:rgb(255, 255, 255);\n}"));
    QCOMPARE(scroll->widget(), child<QWidget>(&w, "scrollAreaWidgetContents"));
    QVERIFY(scroll->widgetResizable());
    QCOMPARE(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // At least as drawn; wider where the content and a vertical scroll bar need it.
    QVERIFY(scroll->minimumWidth() >= 260);
    QCOMPARE(scroll->minimumHeight(), 0);
    // Drawn 240 px wide, widened by as much as the port box.
    QCOMPARE(child<QWidget>(&w, "widget_setting")->minimumSize(), QSize(296, 0));
    QCOMPARE(child<QWidget>(&w, "widget")->minimumSize(), QSize(800, 600));

    const struct
    {
        const char* name;
        QSizePolicy::Policy horizontal, vertical;
    } policies[] = {{"scrollArea", QSizePolicy::Fixed, QSizePolicy::Expanding},
                    {"widget_setting", QSizePolicy::Fixed, QSizePolicy::Expanding},
                    {"groupBox_comm_setting", QSizePolicy::Preferred, QSizePolicy::Fixed},
                    {"groupBox_XY", QSizePolicy::Preferred, QSizePolicy::Fixed},
                    {"groupBox_5", QSizePolicy::Preferred, QSizePolicy::Fixed},
                    {"groupBox_area_setting", QSizePolicy::Preferred, QSizePolicy::Fixed},
                    {"groupBox_6", QSizePolicy::Preferred, QSizePolicy::Fixed},
                    {"label_comm_baudrate", QSizePolicy::Fixed, QSizePolicy::Fixed}};
    for (const auto& p : policies) {
        const QSizePolicy policy = child<QWidget>(&w, p.name)->sizePolicy();
        QVERIFY2(policy.horizontalPolicy() == p.horizontal && policy.verticalPolicy() == p.vertical,
                 p.name);
        QVERIFY2(policy.horizontalStretch() == 0 && policy.verticalStretch() == 0, p.name);
    }

    const struct
    {
        const char* name;
        int minHeight;
    } groups[] = {{"groupBox_comm_setting", 140},
                  {"groupBox_XY", 150},
                  {"groupBox_5", 50},
                  {"groupBox_area_setting", 400},
                  {"groupBox_6", 50}};
    auto* column = child<QVBoxLayout>(&w, "verticalLayout_3");
    QCOMPARE(column->count(), 5);
    for (int i = 0; i < 5; ++i) {
        auto* box = child<QGroupBox>(&w, groups[i].name);
        QCOMPARE(column->itemAt(i)->widget(), box);
        QCOMPARE(box->minimumHeight(), groups[i].minHeight);
    }
    QCOMPARE(child<QGroupBox>(&w, "groupBox_comm_setting")->font().pointSize(), 12);
    QCOMPARE(child<QGroupBox>(&w, "groupBox_5")->title(), QString());
    QCOMPARE(child<QGroupBox>(&w, "groupBox_6")->title(), QString());

    const struct
    {
        const char* name;
        int spacing;
        QMargins margins;
    } layouts[] = {{"verticalLayout", 6, {11, 11, 11, 11}},
                   {"horizontalLayout", 6, {9, 9, 9, 9}},
                   {"verticalLayout_2", 6, {11, 11, 11, 11}},
                   {"verticalLayout_3", 2, {0, 0, 0, 9}}};
    for (const auto& l : layouts) {
        auto* layout = child<QLayout>(&w, l.name);
        QCOMPARE(layout->spacing(), l.spacing);
        QCOMPARE(layout->contentsMargins(), l.margins);
    }
    auto* row = child<QHBoxLayout>(&w, "horizontalLayout");
    QCOMPARE(row->itemAt(0)->widget(), child<QWidget>(&w, "widget_XY"));
    QCOMPARE(row->itemAt(1)->widget(), static_cast<QWidget*>(scroll));
    QCOMPARE(row->stretch(0), 8);
    QCOMPARE(row->stretch(1), 0);

    const struct
    {
        const char* name;
        int minimum, maximum, value;
        bool enabled;
    } spins[] = {{"edit_y_start", 0, 8, 0, false},
                 {"edit_x_start", -8, 0, -5, true},
                 {"edit_x_end", 0, 8, 5, true},
                 {"edit_y_end", 0, 12, 8, true}};
    for (const auto& s : spins) {
        auto* spin = child<QSpinBox>(&w, s.name);
        QCOMPARE(spin->minimum(), s.minimum);
        QCOMPARE(spin->maximum(), s.maximum);
        QCOMPARE(spin->value(), s.value); // no stored range: the defaults
        QCOMPARE(spin->isEnabled(), s.enabled);
    }
    QCOMPARE(child<QSpinBox>(&w, "edit_x_end")->displayIntegerBase(), 10);
    QCOMPARE(child<QLabel>(&w, "label_9")->text(), QString(","));
    QCOMPARE(child<QLabel>(&w, "label_11")->text(), QString(","));
}

void WindowTest::settingsColumnKeepsItsWidth()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    auto* scroll = child<QScrollArea>(w.get(), "scrollArea");
    auto* plot = child<QWidget>(w.get(), "widget_XY");
    auto* row = child<QWidget>(w.get(), "widget");
    const int margins = 9 + 9 + 6;

    w->resize(1267, 863);
    QTRY_COMPARE(row->width(), 1267 - 22);
    const int columnWidth = scroll->width();
    QVERIFY(columnWidth >= 260);
    QCOMPARE(plot->width(), row->width() - margins - columnWidth);

    w->resize(1700, 1100);
    QTRY_COMPARE(row->width(), 1700 - 22);
    QCOMPARE(scroll->width(), columnWidth);
    QCOMPARE(plot->width(), row->width() - margins - columnWidth);
    QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());

    w->resize(1267, 500); // below the column's content: the column scrolls
    QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
    QCOMPARE(scroll->width(), columnWidth);
}

void WindowTest::translatedTexts_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("Chinese") << 0;
    QTest::newRow("English") << 1;
}

void WindowTest::translatedTexts()
{
    QFETCH(int, language);
    WorkDir dir(QByteArray("[language]\nindex=") + QByteArray::number(language) + '\n');
    QVERIFY(dir.isValid());
    TranslationTable expected;
    expected.load(language);
    QVERIFY(!expected.text(0x0B).isEmpty());

    // Filling and preselecting the language box must not ask the language question.
    ModalAnswerer anyBox(QMessageBox::No);
    MainWindow w;
    QVERIFY2(!anyBox.answered(), qPrintable(anyBox.text()));
    const struct
    {
        const char* name;
        int id;
    } texts[] = {{"groupBox_comm_setting", 0x1C},
                 {"label_comm_name", 0x09},
                 {"label_comm_baudrate", 0x0A},
                 {"btn_comm_open", 0x0B},
                 {"groupBox_XY", 0x0D},
                 {"label_X", 0x0E},
                 {"label_Y", 0x0F},
                 {"btn_set_xy", 0x10},
                 {"label_target_show", 0x11},
                 {"groupBox_area_setting", 0x12},
                 {"label_area_no", 0x13},
                 {"label_area_status", 0x14},
                 {"label_area_type", 0x15},
                 {"groupBox_area_pos", 0x16},
                 {"label_start_point", 0x17},
                 {"label_end_point", 0x18},
                 {"btn_mouse_capture", 0x19},
                 {"btn_setArea", 0x10},
                 {"btn_unset_area", 0x1A},
                 {"label_language", 0x1D}};
    for (const auto& t : texts) {
        QObject* o = w.findChild<QObject*>(t.name);
        QVERIFY2(o, t.name);
        const char* property = qobject_cast<QGroupBox*>(o) ? "title" : "text";
        QCOMPARE(o->property(property).toString(), expected.text(t.id));
    }

    const auto items = [&w](const char* name) {
        QStringList list;
        auto* box = child<QComboBox>(&w, name);
        for (int i = 0; i < box->count(); ++i)
            list << box->itemText(i);
        return list;
    };
    QCOMPARE(items("cbx_area_index"), QStringList({"1", "2", "3"}));
    QCOMPARE(items("cbx_area_type"), QStringList({expected.text(0x03), expected.text(0x04)}));
    QCOMPARE(items("cbx_area_status"), QStringList({expected.text(0x05), expected.text(0x06)}));
    QCOMPARE(items("cbx_target_show"), QStringList({expected.text(0x07), expected.text(0x08)}));
    QCOMPARE(items("cbx_language"), QStringList({expected.text(0x01), expected.text(0x02)}));
    QCOMPARE(child<QComboBox>(&w, "cbx_language")->currentIndex(), language);
    QCOMPARE(child<QComboBox>(&w, "cbx_target_show")->currentText(), expected.text(0x07));

    // What the table does not cover keeps the built-in texts in both languages.
    QCOMPARE(w.windowTitle(), QString("ZPR_RV7350_TOOL_V1.02"));
    QCOMPARE(child<QLabel>(&w, "label_9")->text(), QString(","));
    QCOMPARE(child<QGroupBox>(&w, "groupBox_6")->title(), QString());
}

void WindowTest::initialState()
{
    WorkDir dir;
    QVERIFY(dir.isValid());
    std::unique_ptr<MainWindow> w;
    {
        DebugCapture capture;
        w = showWindow();
        // Every slot that setupUi connects by name has its object and signal.
        const QStringList byName = capture.warnings().filter("connectSlotsByName");
        QVERIFY2(byName.isEmpty(), qPrintable(byName.join('\n')));
    }
    QVERIFY(w);

    VERIFY_CLOSED(w.get());
    for (const char* name : {"groupBox_area_setting", "btn_mouse_capture", "lineEdit_left_top_x",
                             "lineEdit_right_bottom_y", "btn_set_xy", "cbx_comm_name",
                             "cbx_comm_baudrate", "btn_comm_open", "cbx_language"})
        QVERIFY2(child<QWidget>(w.get(), name)->isEnabled(), name);

    auto* baud = child<QComboBox>(w.get(), "cbx_comm_baudrate");
    QStringList rates;
    for (int i = 0; i < baud->count(); ++i)
        rates << baud->itemText(i);
    QCOMPARE(rates, BaudRates);
    QVERIFY(child<QComboBox>(w.get(), "cbx_comm_name")->isEditable());

    QVERIFY(captureOverlay());
    QVERIFY(!captureOverlay()->isVisible());
    QCOMPARE(child<QLineEdit>(w.get(), "lineEdit_left_top_x")->text(), QString("0.0"));
}

void WindowTest::startConfiguration_data()
{
    QTest::addColumn<QByteArray>("ini"); // "%DIR%" stands for the working directory
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("unappliedPort");

    QTest::newRow("no file") << QByteArray() << 0 << "9600" << QString();
    QTest::newRow("baud not in the list")
        << QByteArray("[comm]\nbaudrate=1234\n") << 0 << "2400" << QString();
    // Only the exact text of a listed rate selects it, as the companion takes it too.
    QTest::newRow("rate with a leading zero")
        << QByteArray("[comm]\nbaudrate=057600\n") << 0 << "2400" << QString();
    QTest::newRow("rate with a blank")
        << QByteArray("[comm]\nbaudrate=\" 57600\"\n") << 0 << "2400" << QString();
    QTest::newRow("stored port does not open")
        << QByteArray("[comm]\nport=%DIR%/no-such-tty\nbaudrate=19200\n") << 0 << "19200"
        << "%DIR%/no-such-tty";
    QTest::newRow("language out of range")
        << QByteArray("[language]\nindex=7\n[comm]\nbaudrate=115200\n") << 7 << "115200"
        << QString();
}

void WindowTest::startConfiguration()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, language);
    QFETCH(QString, baud);
    QFETCH(QString, unappliedPort);

    WorkDir dir(ini);
    QVERIFY(dir.isValid());
    if (!ini.isEmpty()) {
        QFile file("ZPR_conf.ini");
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray content = file.readAll().replace("%DIR%", QDir::currentPath().toUtf8());
        file.resize(0);
        file.write(content);
    }
    unappliedPort.replace("%DIR%", QDir::currentPath());

    {
        auto w = showWindow();
        QVERIFY(w);
        auto* port = child<QComboBox>(w.get(), "cbx_comm_name");
        QCOMPARE(child<QComboBox>(w.get(), "cbx_comm_baudrate")->currentText(), baud);
        QCOMPARE(TranslationTable::instance().languageIndex(), language);
        // Index 7 is no item: the language box shows no selection.
        QCOMPARE(child<QComboBox>(w.get(), "cbx_language")->currentIndex(),
                 language <= 1 ? language : -1);
        // No preselection: the first listed port, or nothing when none could be opened.
        // (Which ports open can change from moment to moment while other tests run.)
        QCOMPARE(port->currentIndex(), port->count() > 0 ? 0 : -1);
        QCOMPARE(port->currentText(), port->itemText(0));
        if (!unappliedPort.isEmpty())
            QCOMPARE(port->findText(unappliedPort), -1);
        TranslationTable chinese;
        chinese.load(0);
        QCOMPARE(child<QPushButton>(w.get(), "btn_comm_open")->text(), chinese.text(0x0B));
    }
    // Starting and closing writes nothing.
    if (ini.isEmpty())
        QVERIFY(!QFile::exists(dir.filePath("ZPR_conf.ini")));
}

void WindowTest::storedPseudoTerminalIsSelectedOnlyThroughALink_data()
{
    // How the stored port names the test-held terminal; %1 is its number.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("selected");
    QTest::newRow("its number") << "/dev/pts/%1" << false;
    QTest::newRow("its number below /dev") << "pts/%1" << false;
    QTest::newRow("a link to it") << "link" << true;
}

void WindowTest::storedPseudoTerminalIsSelectedOnlyThroughALink()
{
    QFETCH(QString, stored);
    QFETCH(bool, selected);
    // The number stands for a terminal that another program got after the stored run: it
    // may not even be the device that was used then.
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir links;
    QVERIFY(links.isValid());
    if (stored == "link") {
        stored = links.filePath("rv7350-sim.pty");
        QVERIFY(QFile::link(pty.slavePath(), stored));
    } else {
        stored = stored.arg(pty.slavePath().mid(pty.slavePath().lastIndexOf('/') + 1));
    }
    const TerminalState before = terminalState(pty);
    WorkDir dir("[comm]\nport=" + stored.toUtf8() + "\nbaudrate=57600\n");
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    auto* port = child<QComboBox>(w.get(), "cbx_comm_name");
    QCOMPARE(port->findText(stored) >= 0, selected);
    QCOMPARE(port->currentText() == stored, selected);
    if (selected)
        QCOMPARE(port->currentIndex(), port->findText(stored));
    QCOMPARE(port->findText(pty.slavePath()), -1);
    QCOMPARE(child<QComboBox>(w.get(), "cbx_comm_baudrate")->currentText(), QString("57600"));
    // Deciding opens nothing: the terminal is as it was, and the link stays closed.
    VERIFY_CLOSED(w.get());
    QVERIFY(terminalState(pty) == before);
}

void WindowTest::lookingOpensNoDevice_data()
{
    QTest::addColumn<bool>("storedAsLink");
    QTest::newRow("stored as the device") << false;
    QTest::newRow("stored as a link to it") << true;
}

// Building the window and opening its port popup decide from facts alone: a link stored to
// it is listed, yet another program's terminal keeps its line settings and its exclusive mode,
// and is neither opened nor locked.
void WindowTest::lookingOpensNoDevice()
{
    QFETCH(bool, storedAsLink);
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString device = pty.slavePath();
    const int holder = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(holder >= 0);
    const auto closeHolder = qScopeGuard([holder] { ::close(holder); });
    termios line{};
    QCOMPARE(::tcgetattr(holder, &line), 0);
    ::cfsetispeed(&line, B4800);
    ::cfsetospeed(&line, B4800);
    line.c_lflag |= ICANON | ECHO;
    QCOMPARE(::tcsetattr(holder, TCSANOW, &line), 0);
    QCOMPARE(::ioctl(holder, TIOCEXCL), 0);
    QTemporaryDir links;
    const QString link = links.filePath("radar");
    QVERIFY(QFile::link(device, link));
    const QString stored = storedAsLink ? link : device;
    WorkDir dir("[comm]\nport=" + stored.toUtf8() + "\n");
    QVERIFY(dir.isValid());
    OpenWatch watch(device, "LCK.." + device.mid(5).replace('/', '_'));
    QVERIFY(watch.isValid());

    {
        auto w = showWindow();
        QVERIFY(w);
        auto* port = child<PortComboBox>(w.get(), "cbx_comm_name");
        // A bare pseudo-terminal number is not even listed; a link to it is.
        QCOMPARE(port->findText(stored) >= 0, storedAsLink);
        port->showPopup();
        QTRY_VERIFY(port->view()->isVisible());
        QCOMPARE(port->findText(stored) >= 0, storedAsLink);
        port->hidePopup();
    }
    QCOMPARE(watch.events(), QStringList());
    int exclusive = 0;
    QCOMPARE(::ioctl(holder, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1);
    termios now{};
    QCOMPARE(::tcgetattr(holder, &now), 0);
    QCOMPARE(::cfgetispeed(&now), speed_t(B4800));
    QCOMPARE(::cfgetospeed(&now), speed_t(B4800));
    QCOMPARE(now.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));

    // The watch sees an open when there is one.
    QCOMPARE(::ioctl(holder, TIOCNXCL), 0);
    const int probe = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(probe >= 0);
    ::close(probe);
    QCOMPARE(watch.events(), QStringList{"opened"});
}

void WindowTest::openSendsAreaQueryAndSavesSettings()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    WorkDir dir;
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    child<QComboBox>(w.get(), "cbx_comm_baudrate")->setCurrentText("19200");
    clickOpen(w.get(), pty.slavePath());

    QVERIFY(inOpenState(w.get()));
    QCOMPARE(pty.readBytes(AreaQuery.size()), AreaQuery);
    QCOMPARE(pty.slaveBaudRate(), 19200);

    w.reset();
    QCOMPARE(dir.stored(config::kCommPort.path()), pty.slavePath());
    QCOMPARE(dir.stored(config::kCommBaudrate.path()), QString("19200"));
    QVERIFY(!RaderCommunicate::instance().isPortOpen()); // the destructor closes the port
}

void WindowTest::failedOpenTellsWhyAndChangesNothing()
{
    WorkDir dir("[comm]\nbaudrate=38400\n");
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    const QStringList logBefore = logTexts();
    const QString missing = dir.filePath("no-such-tty");
    ModalAnswerer answer(QMessageBox::Ok);
    {
        DebugCapture debug;
        clickOpen(w.get(), missing);
        QCOMPARE(debug.count("串口打开失败"), 1);
        QCOMPARE(debug.count("Comm open failed."), 0);
    }
    // The user is told why, with what to do about it, in the window's language.
    QVERIFY(answer.waitAnswered());
    QVERIFY(answer.clickedWanted());
    QCOMPARE(answer.title(), text(0x1F));
    QCOMPARE(answer.icon(), QMessageBox::Warning);
    QCOMPARE(answer.text(), text(0x28).arg(missing, text(0x2B).arg(missing), text(0x2C)));
    QVERIFY(answer.text().startsWith(QString("串口 %1 打开失败").arg(missing)));
    QVERIFY(answer.text().contains(QString("%1 不存在").arg(missing)));
    VERIFY_CLOSED(w.get());
    QVERIFY(!QApplication::activeModalWidget());
    // The log tells the reason on the line after the failure.
    const QStringList logAfter = logTexts().mid(logBefore.size());
    const int failed = logAfter.indexOf("Comm open failed.");
    QVERIFY2(failed >= 0, qPrintable(logAfter.join('\n')));
    QCOMPARE(logAfter.count("Comm open failed."), 1);
    QCOMPARE(logAfter.value(failed + 1), missing + " does not exist");
    QCOMPARE(logAfter.count("串口打开失败"), 0);

    w.reset();
    QCOMPARE(dir.stored(config::kCommPort.path()), QString());
    QCOMPARE(dir.stored(config::kCommBaudrate.path()), QString("38400"));
}

void WindowTest::failedOpenSpeaksTheWindowsLanguage_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("okText");
    QTest::newRow("Chinese, missing") << 0 << "no-such-tty"
                                      << "";
    QTest::newRow("Chinese, no port") << 0 << ""
                                      << "";
    QTest::newRow("Chinese, not a device") << 0 << "plain-file"
                                           << "";
    QTest::newRow("English, missing") << 1 << "no-such-tty"
                                      << "OK";
}

void WindowTest::failedOpenSpeaksTheWindowsLanguage()
{
    QFETCH(int, language);
    QFETCH(QString, port);
    QFETCH(QString, okText);

    WorkDir dir("[language]\nindex=" + QByteArray::number(language) + "\n");
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath("plain-file"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    auto w = showWindow();
    QVERIFY(w);
    const QString path = port.isEmpty() ? port : dir.filePath(port);
    ModalAnswerer answer(QMessageBox::Ok);
    clickOpen(w.get(), path);
    QVERIFY(answer.waitAnswered());
    QVERIFY(answer.clickedWanted());
    QCOMPARE(answer.icon(), QMessageBox::Warning);
    QCOMPARE(answer.buttonTexts().size(), 1);

    // Words are what a reader reads: the path and the quoted commands to type are no words.
    QString message = answer.text();
    if (!path.isEmpty())
        message.remove(path);
    message.remove(QRegularExpression("'[^']*'"));
    message.remove("/dev/ttyUSB0");
    static const QRegularExpression word("[A-Za-z]{2,}");
    if (language == 0) {
        QVERIFY2(!message.contains(word), qPrintable(message));
        QVERIFY2(!answer.buttonTexts().first().contains(word),
                 qPrintable(answer.buttonTexts().first()));
        // Qt's own context menu of a line edit too; its mnemonics "(&U)" and shortcut
        // keys "Ctrl+Z" are no words.
        std::unique_ptr<QMenu> menu(
            child<QLineEdit>(w.get(), "lineEdit_left_top_x")->createStandardContextMenu());
        int texts = 0;
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            ++texts;
            const QString shown =
                action->text().section('\t', 0, 0).remove(QRegularExpression("\\(&.\\)"));
            QVERIFY2(!shown.contains(word), qPrintable(action->text()));
        }
        QVERIFY(texts > 0);
    } else {
        QCOMPARE(answer.buttonTexts().first(), okText);
        QVERIFY(message.contains(" does not exist"));
        std::unique_ptr<QMenu> menu(
            child<QLineEdit>(w.get(), "lineEdit_left_top_x")->createStandardContextMenu());
        // After a Chinese window, Qt's texts are English again.
        QCOMPARE(menu->actions().first()->text().section('\t', 0, 0), QString("&Undo"));
    }
}

void WindowTest::openFailureForEachVerdict_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<bool>("holder");
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("fix");
    const auto v = [](diag::Verdict verdict) { return int(verdict); };
    const QString port = "/dev/ttyUSB7";
    QTest::newRow("no port") << "" << v(diag::Verdict::Ok) << false << 0x29 << 0x2A;
    QTest::newRow("missing") << port << v(diag::Verdict::Missing) << false << 0x2B << 0x2C;
    QTest::newRow("not a device") << port << v(diag::Verdict::NotADevice) << false << 0x2D << 0x2E;
    QTest::newRow("held by a program") << port << v(diag::Verdict::Held) << true << 0x33 << 0x35;
    QTest::newRow("in exclusive use") << port << v(diag::Verdict::Held) << false << 0x34 << 0x35;
    QTest::newRow("locked") << port << v(diag::Verdict::Locked) << false << 0x36 << 0x35;
    QTest::newRow("no hardware") << port << v(diag::Verdict::NoHardware) << false << 0x37 << 0x38;
    QTest::newRow("open failed") << port << v(diag::Verdict::OpenFailed) << false << 0x39 << 0x3A;
    QTest::newRow("diagnosis finds nothing")
        << port << v(diag::Verdict::Ok) << false << 0x39 << 0x3A;
    QTest::newRow("a verdict added later") << port << 99 << false << 0x39 << 0x3A;
}

void WindowTest::openFailureForEachVerdict()
{
    QFETCH(QString, port);
    QFETCH(int, verdict);
    QFETCH(bool, holder);
    QFETCH(int, reason);
    QFETCH(int, fix);

    WorkDir dir;
    QVERIFY(dir.isValid());
    TranslationTable::instance().load(0);
    diag::Diagnosis d;
    d.path = port;
    d.resolved = port;
    d.verdict = static_cast<diag::Verdict>(verdict);
    d.reason = "an English reason";
    d.fix = "an English fix";
    if (holder)
        d.holders.append({4242, "minicom", "kill 4242"});

    const OpenFailure failure = describeOpenFailure(port, d);
    QString expectedReason = text(reason);
    if (expectedReason.contains("%1"))
        expectedReason = expectedReason.arg(port);
    if (holder)
        expectedReason = expectedReason.arg("minicom").arg(4242);
    QString expectedFix = text(fix);
    if (expectedFix.contains("%1"))
        expectedFix = expectedFix.arg(port);
    QCOMPARE(failure.reason, expectedReason);
    QCOMPARE(failure.fix, expectedFix);
    // Chinese throughout: nothing of the diagnosis's English, no kill advice.
    static const QRegularExpression han("\\p{Han}");
    static const QRegularExpression word("[A-Za-z]{2,}");
    for (QString shown : {failure.reason, failure.fix}) {
        QVERIFY2(shown.contains(han), qPrintable(shown));
        shown.remove(port).remove(QRegularExpression("'[^']*'")).remove("/dev/ttyUSB0");
        if (holder)
            shown.remove("minicom");
        QVERIFY2(!shown.contains(word), qPrintable(shown));
    }
    QVERIFY(!failure.fix.contains("kill"));
}

namespace {

/// text(id) with `args` put in, in order; an argument "#NN" is text(0xNN) itself.
QString filled(int id, const QStringList& args)
{
    QString result = text(id);
    for (const QString& arg : args)
        result = result.arg(arg.startsWith('#') ? text(arg.mid(1).toInt(nullptr, 16)) : arg);
    return result;
}

} // namespace

void WindowTest::openFailureNamesTheExactCause_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QStringList>("reasonArgs");
    QTest::addColumn<int>("fix");
    QTest::addColumn<QStringList>("fixArgs");
    // What the diagnosis knows beyond the verdict: "holders", "tool lock", "lock", "stale",
    // "errno", "session", "getty", "accessible".
    QTest::addColumn<QString>("facts");
    const auto v = [](diag::Verdict verdict) { return int(verdict); };
    const QString usb = "/dev/ttyUSB7";
    const QString lock = "/run/lock/LCK..ttyUSB7";
    QTest::newRow("a character device that is no terminal")
        << "/dev/null" << v(diag::Verdict::NotATerminal) << 0x40 << QStringList{"/dev/null"} << 0x2E
        << QStringList() << "";
    QTest::newRow("a directory") << "/dev/" << v(diag::Verdict::Directory) << 0x41
                                 << QStringList{"/dev/"} << 0x2E << QStringList() << "";
    QTest::newRow("held by another window, others too")
        << usb << v(diag::Verdict::HeldByTool) << 0x42 << QStringList{usb, "rv7350-tool", "3100"}
        << 0x43 << QStringList{"#0C"} << "holders";
    QTest::newRow("locked by another window")
        << usb << v(diag::Verdict::Locked) << 0x46 << QStringList{usb, "rv7350-open", "3100", lock}
        << 0x43 << QStringList{"#0C"} << "tool lock";
    QTest::newRow("locked by another program")
        << usb << v(diag::Verdict::Locked) << 0x46 << QStringList{usb, "minicom", "977", lock}
        << 0x47 << QStringList{"minicom", "977"} << "lock";
    QTest::newRow("locked without a lock file")
        << usb << v(diag::Verdict::Locked) << 0x36 << QStringList{usb} << 0x35 << QStringList{usb}
        << "";
    QTest::newRow("a stale lock this user may not remove")
        << usb << v(diag::Verdict::StaleLock) << 0x44 << QStringList{usb, lock, "bob"} << 0x45
        << QStringList{lock} << "stale";
    QTest::newRow("the system's reason")
        << usb << v(diag::Verdict::OpenFailed) << 0x48
        << QStringList{usb, QString::fromLocal8Bit(std::strerror(EINVAL))} << 0x3A
        << QStringList{usb} << "errno";
    QTest::newRow("a session's terminal")
        << "/dev/pts/3" << v(diag::Verdict::TerminalSession) << 0x4B << QStringList{"/dev/pts/3"}
        << 0x2E << QStringList() << "session";
    QTest::newRow("a login prompt on the line")
        << "/dev/ttyS0" << v(diag::Verdict::TerminalSession) << 0x4B << QStringList{"/dev/ttyS0"}
        << 0x4C << QStringList{"ttyS0"} << "getty";
    // /dev/null's mode lets everybody read and write: what refuses is the system.
    QTest::newRow("the system refuses what the mode allows")
        << "/dev/null" << v(diag::Verdict::NoPermission) << 0x49
        << QStringList{"/dev/null", diag::currentUser().name} << 0x4A << QStringList() << "";
    QTest::newRow("it opens now") << usb << v(diag::Verdict::Ok) << 0x4E << QStringList{usb} << 0x4F
                                  << QStringList{"#0B"} << "accessible";
}

void WindowTest::openFailureNamesTheExactCause()
{
    QFETCH(QString, port);
    QFETCH(int, verdict);
    QFETCH(int, reason);
    QFETCH(QStringList, reasonArgs);
    QFETCH(int, fix);
    QFETCH(QStringList, fixArgs);
    QFETCH(QString, facts);

    diag::Diagnosis d;
    d.path = d.resolved = port;
    d.verdict = static_cast<diag::Verdict>(verdict);
    d.reason = "an English reason";
    d.fix = "an English fix, 'kill 977'";
    if (facts == "holders")
        d.holders = {{900, "ModemManager", "kill 900", false}, {3100, "rv7350-tool", "", true}};
    if (facts.endsWith("lock")) {
        d.lock.path = "/run/lock/LCK..ttyUSB7";
        d.lock.pidAlive = true;
        d.lock.pid = facts == "tool lock" ? 3100 : 977;
        d.lock.pidName = facts == "tool lock" ? "rv7350-open" : "minicom";
    }
    if (facts == "stale") {
        d.lock.path = "/run/lock/LCK..ttyUSB7";
        d.lock.pid = 5150;
        d.lock.ownerName = "bob";
    }
    if (facts == "errno")
        d.openErrno = EINVAL;
    if (facts == "session" || facts == "getty")
        d.session = {facts == "getty" ? 640 : 2001, facts == "getty" ? "agetty" : "bash"};
    d.accessible = facts == "accessible";

    static const QRegularExpression han("\\p{Han}");
    static const QRegularExpression word("[A-Za-z]{2,}");
    for (int language : {0, 1}) {
        WorkDir dir;
        QVERIFY(dir.isValid());
        TranslationTable::instance().load(language);
        const OpenFailure failure = describeOpenFailure(port, d);
        QCOMPARE(failure.reason, filled(reason, reasonArgs));
        QCOMPARE(failure.fix, filled(fix, fixArgs));
        const QString message = openFailureMessage(port, failure);
        QCOMPARE(message, text(0x28).arg(port, failure.reason, failure.fix));
        QVERIFY2(!message.contains("kill") && !message.contains("  "), qPrintable(message));
        if (language == 1)
            continue;
        // Chinese throughout: only paths, names and quoted commands are in Latin letters.
        for (QString shown : {failure.reason, failure.fix}) {
            QVERIFY2(shown.contains(han), qPrintable(shown));
            shown.remove(QRegularExpression("'[^']*'")).remove(QRegularExpression("/[\\w/.]*"));
            for (const char* name : {"rv7350-tool", "rv7350-open", "minicom", "bob"})
                shown.remove(QLatin1String(name));
            shown.remove(diag::currentUser().name);
            QVERIFY2(!shown.contains(word), qPrintable(shown));
        }
    }
}

void WindowTest::failedOpenOfWhatIsNoPort_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("port"); // "@dir": a folder
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("fix");
    QTest::newRow("Chinese, no port") << 0 << "" << 0x29 << 0x2A;
    QTest::newRow("English, no port") << 1 << "" << 0x29 << 0x2A;
    QTest::newRow("Chinese, blanks for a port") << 0 << "  " << 0x29 << 0x2A;
    QTest::newRow("Chinese, a directory") << 0 << "@dir" << 0x41 << 0x2E;
    QTest::newRow("English, /dev/null") << 1 << "/dev/null" << 0x40 << 0x2E;
}

void WindowTest::failedOpenOfWhatIsNoPort()
{
    QFETCH(int, language);
    QFETCH(QString, port);
    QFETCH(int, reason);
    QFETCH(int, fix);

    WorkDir dir("[language]\nindex=" + QByteArray::number(language) + "\n");
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    if (port == "@dir")
        port = dir.filePath("folder");
    auto w = showWindow();
    QVERIFY(w);
    ModalAnswerer answer(QMessageBox::Ok);
    clickOpen(w.get(), port);
    QVERIFY(answer.waitAnswered());
    const QString reasonText = text(reason).contains("%1") ? text(reason).arg(port) : text(reason);
    const QString expected = port.trimmed().isEmpty() ? text(0x4D).arg(reasonText, text(fix))
                                                      : text(0x28).arg(port, reasonText, text(fix));
    QCOMPARE(answer.text(), expected);
    QVERIFY2(!answer.text().contains("  "), qPrintable(answer.text()));
    VERIFY_CLOSED(w.get());
}

void WindowTest::closeClearsThePlot()
{
    SimulatorProcess sim(Simulator, {"--rate", "20", "--targets", "3"});
    QVERIFY(sim.isReady());
    WorkDir dir;
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    auto* plot = child<XYView>(w.get(), "widget_XY");
    clickOpen(w.get(), sim.devicePath());
    QVERIFY(inOpenState(w.get()));

    // The area answer fills the three records; target reports follow.
    QTRY_VERIFY_WITH_TIMEOUT(plot->area(0).status != 0 && plot->area(2).status != 0, LongWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!plot->targets().isEmpty(), LongWaitMs);
    plot->setTargetAreaFlag(7);

    QTest::mouseClick(child<QPushButton>(w.get(), "btn_comm_open"), Qt::LeftButton);
    VERIFY_CLOSED(w.get());
    QVERIFY(!QApplication::activeModalWidget());
}

void WindowTest::baudChangeAnsweredNoSendsNothing()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    WorkDir dir;
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    QVERIFY(openOn(w.get(), pty));

    ModalAnswerer no(QMessageBox::No);
    child<QComboBox>(w.get(), "cbx_comm_baudrate")->setCurrentText("115200");
    QVERIFY(no.answered());
    QVERIFY(no.clickedWanted());
    QCOMPARE(no.title(), text(0x1F));
    QCOMPARE(no.text(), text(0x1E).arg("115200"));
    QCOMPARE(no.buttons(), QMessageBox::Yes | QMessageBox::No);

    // The next frame out is the one we trigger now, not a baud-rate command.
    QTest::mouseClick(child<QPushButton>(w.get(), "btn_unset_area"), Qt::LeftButton);
    const QByteArray cancelAll = codec::buildFrame(codec::CancelAllAreas, {});
    QCOMPARE(pty.readBytes(cancelAll.size()), cancelAll);
    QCOMPARE(pty.slaveBaudRate(), 9600);
    QVERIFY(inOpenState(w.get()));

    // The next open uses the rate now shown.
    QTest::mouseClick(child<QPushButton>(w.get(), "btn_comm_open"), Qt::LeftButton);
    VERIFY_CLOSED(w.get());
    QTest::mouseClick(child<QPushButton>(w.get(), "btn_comm_open"), Qt::LeftButton);
    QVERIFY(inOpenState(w.get()));
    QCOMPARE(pty.slaveBaudRate(), 115200);
}

void WindowTest::baudChangeAcceptedReopensAtNewRate()
{
    SimulatorProcess sim(Simulator, {"--rate", "20"});
    QVERIFY(sim.isReady());
    WorkDir dir;
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    RaderCommunicate& link = RaderCommunicate::instance();
    QSignalSpy targets(&link, &RaderCommunicate::signal_TargetResp);
    QSignalSpy commErrors(&link, &RaderCommunicate::signal_serial_comm_error);
    clickOpen(w.get(), sim.devicePath());
    QVERIFY(inOpenState(w.get()));
    QVERIFY(targets.wait(LongWaitMs));

    {
        ModalAnswerer yes(QMessageBox::Yes);
        child<QComboBox>(w.get(), "cbx_comm_baudrate")->setCurrentText("115200");
        QVERIFY(yes.answered());
        QVERIFY(yes.clickedWanted());
    }
    ModalAnswerer ok(QMessageBox::Ok);
    QVERIFY(ok.waitAnswered(LongWaitMs));
    QCOMPARE(ok.title(), text(0x1F));
    QCOMPARE(ok.text(), text(0x21));
    QCOMPARE(ok.buttons(), QMessageBox::Ok);
    QVERIFY(inOpenState(w.get()));

    // Reports keep coming and decode at the new rate.
    targets.clear();
    QTRY_VERIFY_WITH_TIMEOUT(targets.count() >= 3, LongWaitMs);
    QCOMPARE(commErrors.count(), 0);
    QVERIFY(inOpenState(w.get()));

    w.reset();
    QCOMPARE(dir.stored(config::kCommPort.path()), sim.devicePath());
    QCOMPARE(dir.stored(config::kCommBaudrate.path()), QString("115200"));
}

void WindowTest::baudChangeRefusedLeavesPort()
{
    SimulatorProcess sim(Simulator, {"--refuse", "--rate", "20"});
    QVERIFY(sim.isReady());
    WorkDir dir;
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    RaderCommunicate& link = RaderCommunicate::instance();
    QSignalSpy targets(&link, &RaderCommunicate::signal_TargetResp);
    clickOpen(w.get(), sim.devicePath());
    QVERIFY(inOpenState(w.get()));

    {
        ModalAnswerer yes(QMessageBox::Yes);
        child<QComboBox>(w.get(), "cbx_comm_baudrate")->setCurrentText("4800");
        QVERIFY(yes.clickedWanted());
    }
    ModalAnswerer ok(QMessageBox::Ok);
    QVERIFY(ok.waitAnswered(LongWaitMs));
    QCOMPARE(ok.title(), text(0x1F));
    QCOMPARE(ok.text(), text(0x22));
    QVERIFY(inOpenState(w.get()));

    targets.clear();
    QTRY_VERIFY_WITH_TIMEOUT(targets.count() >= 3, LongWaitMs); // still at 9600

    w.reset();
    QCOMPARE(dir.stored(config::kCommBaudrate.path()), QString("9600"));
}

void WindowTest::baudChangeReopenFailureClosesPanel()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    WorkDir dir;
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    QVERIFY(openOn(w.get(), pty));
    QVERIFY(acceptBaudChange(w.get(), pty, 19200));

    // The reopen takes the port shown when the answer arrives; make it one that fails.
    const QString gone = dir.filePath("no-such-tty");
    child<QComboBox>(w.get(), "cbx_comm_name")->setCurrentText(gone);
    const int loggedBefore = logTexts().count("comm open failed");
    {
        DebugCapture debug;
        ModalAnswerer ok(QMessageBox::Ok);
        QVERIFY(pty.write(BaudAccepted));
        QVERIFY(ok.waitAnswered(LongWaitMs));
        QCOMPARE(ok.title(), text(0x1F));
        QCOMPARE(ok.text(), text(0x21)); // the module did change its rate
        QCOMPARE(ok.buttons(), QMessageBox::Ok);
        QCOMPARE(debug.count("comm open failed"), 1);
    }
    QCOMPARE(logTexts().count("comm open failed") - loggedBefore, 1);
    VERIFY_CLOSED(w.get());

    w.reset();
    QCOMPARE(dir.stored(config::kCommPort.path()), pty.slavePath());
    QCOMPARE(dir.stored(config::kCommBaudrate.path()), QString("9600"));
}

void WindowTest::baudChangeReopensThePortShownNow()
{
    PtyPair first;
    PtyPair second;
    QVERIFY(first.isValid() && second.isValid());
    WorkDir dir;
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    QVERIFY(openOn(w.get(), first));
    QVERIFY(acceptBaudChange(w.get(), first, 38400));

    child<QComboBox>(w.get(), "cbx_comm_name")->setCurrentText(second.slavePath());
    ModalAnswerer ok(QMessageBox::Ok);
    QVERIFY(first.write(BaudAccepted));
    QVERIFY(ok.waitAnswered(LongWaitMs));
    QCOMPARE(ok.text(), text(0x21));
    QVERIFY(inOpenState(w.get()));
    QCOMPARE(second.slaveBaudRate(), 38400);

    // The link now listens on the second device.
    QSignalSpy shows(&RaderCommunicate::instance(), &RaderCommunicate::signal_TargetShowTypeResp);
    QVERIFY(second.write(codec::buildFrame(codec::QueryTargetShowType, QByteArray(1, '\x02'))));
    QVERIFY(shows.wait(LongWaitMs));

    w.reset();
    QCOMPARE(dir.stored(config::kCommPort.path()), second.slavePath());
    QCOMPARE(dir.stored(config::kCommBaudrate.path()), QString("38400"));
}

void WindowTest::equalButtonTextsAlwaysOpen()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    WorkDir dir;
    QVERIFY(dir.isValid());
    {
        // A table whose close text is the open text.
        QFile file(dir.filePath("ZPR_translate_cn.txt"));
        QVERIFY(file.open(QIODevice::Append));
        file.write("0000000B Same\n0000000C Same\n");
    }
    auto w = showWindow();
    QVERIFY(w);
    QVERIFY(openOn(w.get(), pty));
    QCOMPARE(child<QPushButton>(w.get(), "btn_comm_open")->text(), QString("Same"));

    // The second click takes the open path again: the port is reopened and queried.
    QTest::mouseClick(child<QPushButton>(w.get(), "btn_comm_open"), Qt::LeftButton);
    QCOMPARE(pty.readBytes(AreaQuery.size()), AreaQuery);
    QVERIFY(inOpenState(w.get()));
}

void WindowTest::hangUpReturnsToClosedState()
{
    SimulatorProcess sim(Simulator, {"--hangup-after", "1500", "--rate", "20"});
    QVERIFY(sim.isReady());
    WorkDir dir;
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    QSignalSpy lost(&RaderCommunicate::instance(), &RaderCommunicate::signal_serial_disconnected);
    ModalAnswerer anyBox(QMessageBox::Ok, LongWaitMs);
    clickOpen(w.get(), sim.devicePath());
    QVERIFY(inOpenState(w.get()));

    QVERIFY(lost.wait(LongWaitMs));
    VERIFY_CLOSED(w.get());

    // Nothing spins after the loss, and the loss is not reported again.
    const int wakeUps = wakeUpsWhileIdle();
    QVERIFY2(wakeUps < MaxIdleWakeUps, qPrintable(QString("%1 wake-ups").arg(wakeUps)));
    QCOMPARE(lost.count(), 1);
    QVERIFY(!anyBox.answered());
    VERIFY_CLOSED(w.get());
}

void WindowTest::rateMismatchShowsMessageAndCloses()
{
    SimulatorProcess sim(Simulator, {"--baud", "115200", "--rate", "50", "--targets", "8"});
    QVERIFY(sim.isReady());
    WorkDir dir;
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    child<QComboBox>(w.get(), "cbx_comm_baudrate")->setCurrentText("9600");
    ModalAnswerer ok(QMessageBox::Ok);
    clickOpen(w.get(), sim.devicePath());

    QVERIFY(ok.waitAnswered(LongWaitMs));
    QCOMPARE(ok.title(), text(0x1F));
    QCOMPARE(ok.text(), text(0x27));
    QCOMPARE(ok.buttons(), QMessageBox::Ok);
    VERIFY_CLOSED(w.get());
}

void WindowTest::overlayCloses_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("debugLines"); // "m_capture close"
    QTest::newRow("minimise") << "minimise" << 1;
    QTest::newRow("maximise") << "maximise" << 1;
    QTest::newRow("click outside the controls") << "click" << 1;
    QTest::newRow("closing the window") << "close" << 0;
}

void WindowTest::overlayCloses()
{
    QFETCH(QString, action);
    QFETCH(int, debugLines);
    WorkDir dir;
    QVERIFY(dir.isValid());
    auto w = showWindow();
    QVERIFY(w);
    CaptureScreen* capture = captureOverlay();
    QVERIFY(capture);

    QTest::mouseClick(child<QPushButton>(w.get(), "btn_mouse_capture"), Qt::LeftButton);
    QTRY_VERIFY(capture->isVisible());

    DebugCapture debug;
    if (action == "minimise") {
        w->showMinimized();
    } else if (action == "maximise") {
        w->showMaximized();
    } else if (action == "click") {
        // The central widget's margin: no control takes the press, so the window gets it.
        QTest::mouseClick(w->centralWidget(), Qt::LeftButton, {}, QPoint(3, 3));
    } else {
        QVERIFY(w->close());
    }
    QTRY_VERIFY(!capture->isVisible());
    QCOMPARE(debug.count("m_capture close"), debugLines);
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
