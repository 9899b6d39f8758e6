#include "PortComboBox.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QLineEdit>
#include <QScrollBar>

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent)
{
    // A pseudo-terminal or a by-id link may be typed: the box is editable from the start.
    setEditable(true);
    connect(this, &QComboBox::editTextChanged, this, [this](const QString& text) {
        setToolTip(text);
        showEnd();
    });
}

void PortComboBox::setLister(Lister lister)
{
    m_lister = std::move(lister);
}

void PortComboBox::setPortNames(const QStringList& names)
{
    const QString current = currentText();
    const bool selected = currentIndex() >= 0 && itemText(currentIndex()) == current;
    const QSignalBlocker blocker(this);
    clear();
    addItems(names);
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

void PortComboBox::showPopup()
{
    if (m_lister)
        setPortNames(m_lister());
    fitPopupWidth();
    QComboBox::showPopup();
}

void PortComboBox::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    showEnd();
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
