#pragma once

#include <QComboBox>
#include <QList>
#include <QStringList>

#include <functional>

class PortLineEdit;

/// One port of the list: the name that opens it and what the system knows of it
/// (description, serial number; empty when nothing).
struct PortChoice
{
    QString name;
    QString details;
};

/// The editable port box. Its text is the port name that opens, always the whole path,
/// and so is its tool tip; while it does not have the focus it shows the part of the path
/// that tells devices apart (see distinguishingPart). Each time its popup opens it asks
/// its lister for the ports again, keeping what is typed or selected; the popup lists
/// each port with its details and is made as wide as its longest item.
class PortComboBox : public QComboBox
{
    Q_OBJECT

public:
    using Lister = std::function<QStringList()>;
    using DetailedLister = std::function<QList<PortChoice>()>;

    explicit PortComboBox(QWidget* parent = nullptr);

    /// Where the popup takes its list from; without one the list stays as it is.
    void setLister(Lister lister);
    void setLister(DetailedLister lister);

    /// Replaces the items with `names`, keeping the current text: a selected port that
    /// is gone stays as an item, a typed text stays typed.
    void setPortNames(const QStringList& names);
    /// As setPortNames, each item with its details for the popup.
    void setPorts(const QList<PortChoice>& ports);

    /// The details shown in the popup beside item `index`.
    QString detailsAt(int index) const;
    /// What the box shows of its text while it does not have the focus.
    QString shownText() const;

    /// The part of `path` that differs between devices: for a /dev/serial/by-id name
    /// (usb-<vendor>_<model>_<serial>-if<NN>[-port<N>]) the serial number, with the
    /// interface when it is not the first; for a numbered node its folder and number
    /// ("pts/3"); otherwise the last component. Never empty for a non-empty path.
    static QString distinguishingPart(const QString& path);

    void showPopup() override;

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    /// Puts the line edit's cursor at the end, so that the end of the path is shown while
    /// editing.
    void showEnd();
    /// Makes the popup as wide as its longest item.
    void fitPopupWidth();

    DetailedLister m_lister;
    PortLineEdit* m_edit = nullptr;
};
