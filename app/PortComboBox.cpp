#include "PortComboBox.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>

namespace {

constexpr int kDetailsRole = Qt::UserRole + 1;
/// QLineEdit's own gap between its contents rectangle and the text.
constexpr int kTextGap = 2;
const char* const kFirstInterface = "00";

/// Draws each popup item as its name followed by its details.
class PortItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString details = index.data(kDetailsRole).toString();
        if (!details.isEmpty())
            option->text = QStringLiteral("%1  (%2)").arg(option->text, details);
    }
};

} // namespace

/// The box's line edit: edited as usual with the focus, and without it shows only the
/// distinguishing part of its text.
class PortLineEdit : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

    QString shownText() const
    {
        const bool editing = hasFocus() || (parentWidget() && parentWidget()->hasFocus());
        return editing ? text() : PortComboBox::distinguishingPart(text());
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QString shown = shownText();
        if (shown == text()) {
            QLineEdit::paintEvent(event);
            return;
        }
        QPainter painter(this);
        QStyleOptionFrame panel;
        initStyleOption(&panel);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
        QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
        area = area.marginsRemoved(textMargins()).adjusted(kTextGap, 0, -kTextGap, 0);
        painter.setPen(
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        // The end of the part is what differs most: cut from the left when it does not fit.
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(shown, Qt::ElideLeft, area.width()));
    }
};

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent)
{
    // A pseudo-terminal or a by-id link may be typed: the box is editable from the start.
    setEditable(true);
    m_edit = new PortLineEdit(this);
    setLineEdit(m_edit);
    view()->setItemDelegate(new PortItemDelegate(view()));
    connect(this, &QComboBox::editTextChanged, this, [this](const QString& text) {
        setToolTip(text);
        showEnd();
    });
}

void PortComboBox::setLister(Lister lister)
{
    if (!lister) {
        m_lister = nullptr;
        return;
    }
    m_lister = [lister = std::move(lister)] {
        QList<PortChoice> ports;
        for (const QString& name : lister())
            ports.append({name, QString()});
        return ports;
    };
}

void PortComboBox::setLister(DetailedLister lister)
{
    m_lister = std::move(lister);
}

void PortComboBox::setPortNames(const QStringList& names)
{
    QList<PortChoice> ports;
    for (const QString& name : names)
        ports.append({name, QString()});
    setPorts(ports);
}

void PortComboBox::setPorts(const QList<PortChoice>& ports)
{
    const QString current = currentText();
    const bool selected = currentIndex() >= 0 && itemText(currentIndex()) == current;
    const QSignalBlocker blocker(this);
    clear();
    for (const PortChoice& port : ports)
        addItem(port.name);
    for (int i = 0; i < ports.size(); ++i)
        setItemData(i, ports[i].details, kDetailsRole);
    if (!current.isEmpty() && findText(current) < 0 && selected)
        addItem(current);
    const int index = findText(current);
    if (!current.isEmpty() && index >= 0)
        setCurrentIndex(index);
    else
        setEditText(current);
    setToolTip(currentText());
    showEnd();
}

QString PortComboBox::detailsAt(int index) const
{
    return itemData(index, kDetailsRole).toString();
}

QString PortComboBox::shownText() const
{
    return m_edit->shownText();
}

QString PortComboBox::distinguishingPart(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = path.mid(slash + 1);
    // usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0: vendor, model and serial joined by '_'.
    static const QRegularExpression byId(
        QStringLiteral("^[a-z]+-(.+)_([^_]+)-if([0-9A-Fa-f]+)(?:-port[0-9]+)?$"));
    const QRegularExpressionMatch id = byId.match(last);
    if (id.hasMatch()) {
        const QString interface = id.captured(3);
        return interface == QLatin1String(kFirstInterface)
                   ? id.captured(2)
                   : QStringLiteral("%1-if%2").arg(id.captured(2), interface);
    }
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    if (slash > 0 && number.match(last).hasMatch()) {
        const int folder = path.lastIndexOf(QLatin1Char('/'), slash - 1);
        return path.mid(folder + 1);
    }
    return last.isEmpty() ? path : last;
}

void PortComboBox::showPopup()
{
    if (m_lister)
        setPorts(m_lister());
    fitPopupWidth();
    QComboBox::showPopup();
}

void PortComboBox::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    showEnd();
    m_edit->update();
}

void PortComboBox::showEnd()
{
    // The box holds the focus for its line edit.
    QLineEdit* edit = lineEdit();
    if (edit && !hasFocus())
        edit->setCursorPosition(edit->text().size());
}

void PortComboBox::fitPopupWidth()
{
    QAbstractItemView* list = view();
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = qMax(widest, list->sizeHintForIndex(model()->index(i, modelColumn())).width());
    const int frame = 2 * list->frameWidth();
    const int bar = list->verticalScrollBar()->sizeHint().width();
    list->setMinimumWidth(widest + frame + bar);
}
