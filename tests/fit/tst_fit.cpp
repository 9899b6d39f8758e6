// Every text of the settings column fits its control, measured with the control's own
// font metrics and style, in both languages.

#include "MainWindow.h"
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSpinBox>
#include <QtTest>

#include <memory>

namespace {

/// QLineEdit draws its text this far inside its contents rectangle on either side.
constexpr int kLineEditTextMargin = 2;

/// The widest corners the fields accept (x from -8 to 8 m, y from 0 to 8 m, one decimal).
const QStringList kCornerTexts = {QStringLiteral("-8.0"), QStringLiteral("-7.5"),
                                  QStringLiteral("-0.5"), QStringLiteral("8.0")};

const char* const kLabels[] = {
    "label_comm_name",   "label_comm_baudrate", "label_X",           "label_Y",
    "label_target_show", "label_area_no",       "label_area_status", "label_area_type",
    "label_start_point", "label_end_point",     "label_9",           "label_11",
    "label_language"};
const char* const kButtons[] = {"btn_comm_open", "btn_set_xy", "btn_mouse_capture", "btn_setArea",
                                "btn_unset_area"};
const char* const kCombos[] = {"cbx_comm_baudrate", "cbx_target_show", "cbx_area_index",
                               "cbx_area_type",     "cbx_area_status", "cbx_language"};
const char* const kLineEdits[] = {"lineEdit_left_top_x", "lineEdit_left_top_y",
                                  "lineEdit_right_bottom_x", "lineEdit_right_bottom_y"};
const char* const kSpinBoxes[] = {"edit_x_start", "edit_x_end", "edit_y_start", "edit_y_end"};
const char* const kGroups[] = {"groupBox_comm_setting", "groupBox_XY", "groupBox_area_setting",
                               "groupBox_area_pos"};

/// Width of `text` in `widget`'s font.
int textWidth(const QWidget* widget, const QString& text)
{
    return widget->fontMetrics().horizontalAdvance(text);
}

/// Room for text inside a line edit of `widget`'s style and size.
int lineEditRoom(const QLineEdit* edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame()
                           ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * kLineEditTextMargin;
}

} // namespace

class FitTest : public QObject
{
    Q_OBJECT

private slots:
    void textsFit_data();
    void textsFit();
    void settingsColumnNeedsNoHorizontalScrollBar_data();
    void settingsColumnNeedsNoHorizontalScrollBar();

private:
    /// The window in `language`, built again only when the language changes.
    MainWindow& window(int language);

    std::unique_ptr<WorkDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
    int m_language = -1;
    bool m_exposed = false;
};

MainWindow& FitTest::window(int language)
{
    if (language != m_language || !m_window) {
        m_window.reset();
        m_dir.reset();
        m_dir = std::make_unique<WorkDir>(QByteArray("[language]\nindex=") +
                                          QByteArray::number(language) + '\n');
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        m_exposed = QTest::qWaitForWindowExposed(m_window.get());
        m_language = language;
    }
    return *m_window;
}

void FitTest::textsFit_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("name");
    for (int language : {0, 1}) {
        const char* const tag = language == 0 ? "cn" : "en";
        const auto add = [&](const char* name) {
            QTest::addRow("%s %s", tag, name) << language << QString::fromLatin1(name);
        };
        for (const char* name : kLabels)
            add(name);
        for (const char* name : kButtons)
            add(name);
        for (const char* name : kCombos)
            add(name);
        for (const char* name : kLineEdits)
            add(name);
        for (const char* name : kSpinBoxes)
            add(name);
        for (const char* name : kGroups)
            add(name);
    }
}

void FitTest::textsFit()
{
    QFETCH(int, language);
    QFETCH(QString, name);
    MainWindow& w = window(language);
    QVERIFY(m_dir->isValid() && m_exposed);
    QWidget* widget = w.findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));

    // Each pair: the text and the room it has.
    QList<QPair<QString, int>> checks;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QVERIFY(!label->text().isEmpty());
        checks << qMakePair(label->text(), label->contentsRect().width() - 2 * label->margin());
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QVERIFY(!button->text().isEmpty());
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect room =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // The open button also shows its close text once the port is open.
        QStringList texts{button->text()};
        if (name == QLatin1String("btn_comm_open"))
            texts << text(0x0C);
        for (const QString& t : texts)
            checks << qMakePair(t, room.width());
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        QVERIFY(combo->count() > 0);
        for (int i = 0; i < combo->count(); ++i) {
            QVERIFY(!combo->itemText(i).isEmpty());
            checks << qMakePair(combo->itemText(i), field.width());
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        for (const QString& t : kCornerTexts)
            checks << qMakePair(t, lineEditRoom(edit));
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        QStyleOptionSpinBox option;
        option.initFrom(spin);
        option.frame = spin->hasFrame();
        option.buttonSymbols = spin->buttonSymbols();
        option.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField |
                             QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
        const QRect field = spin->style()->subControlRect(QStyle::CC_SpinBox, &option,
                                                          QStyle::SC_SpinBoxEditField, spin);
        for (int value : {spin->minimum(), spin->maximum()})
            checks << qMakePair(spin->prefix() + QString::number(value) + spin->suffix(),
                                field.width() - 2 * kLineEditTextMargin);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        QVERIFY(!group->title().isEmpty());
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect frame = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                           QStyle::SC_GroupBoxFrame, group);
        checks << qMakePair(group->title(), frame.width());
    } else {
        QFAIL(qPrintable(name + " is of no measured kind"));
    }

    for (const auto& check : checks) {
        const int needed = textWidth(widget, check.first);
        QVERIFY2(needed <= check.second,
                 qPrintable(QStringLiteral("\"%1\" needs %2 px, %3 has %4 (font %5)")
                                .arg(check.first)
                                .arg(needed)
                                .arg(name)
                                .arg(check.second)
                                .arg(widget->fontInfo().family() + QLatin1Char('/') +
                                     widget->font().family())));
    }
}

void FitTest::settingsColumnNeedsNoHorizontalScrollBar_data()
{
    QTest::addColumn<int>("language");
    QTest::newRow("cn") << 0;
    QTest::newRow("en") << 1;
}

void FitTest::settingsColumnNeedsNoHorizontalScrollBar()
{
    QFETCH(int, language);
    MainWindow& w = window(language);
    QVERIFY(m_dir->isValid() && m_exposed);
    // The default size, and one so low that the column needs its vertical scroll bar.
    for (const QSize size : {QSize(1267, 863), QSize(1267, 700)}) {
        w.resize(size);
        auto* scroll = w.findChild<QScrollArea*>(QStringLiteral("scrollArea"));
        QTRY_COMPARE(w.size(), size);
        QTRY_VERIFY(!scroll->horizontalScrollBar()->isVisible());
        if (size.height() < 800)
            QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
    }
}

QTEST_MAIN(FitTest)
#include "tst_fit.moc"
