#pragma once

#include <QComboBox>
#include <QStringList>

#include <functional>

/// The editable port box. Its text is the port name that opens, always the whole path;
/// while it does not have the focus it shows the end of that path (the part that tells
/// devices apart), and its tool tip holds the whole path. Each time its popup opens it
/// asks its lister for the ports again, keeping what is typed or selected, and the popup
/// is made as wide as its longest item.
class PortComboBox : public QComboBox
{
    Q_OBJECT

public:
    using Lister = std::function<QStringList()>;

    explicit PortComboBox(QWidget* parent = nullptr);

    /// Where the popup takes its list from; without one the list stays as it is.
    void setLister(Lister lister);

    /// Replaces the items with `names`, keeping the current text: a selected port that
    /// is gone stays as an item, a typed text stays typed.
    void setPortNames(const QStringList& names);

    void showPopup() override;

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    /// Puts the line edit's cursor at the end, so that the end of the path is shown.
    void showEnd();
    /// Makes the popup as wide as its longest item.
    void fitPopupWidth();

    Lister m_lister;
};
