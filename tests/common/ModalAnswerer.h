#pragma once

// Answers the next modal message box of the application under test by clicking a button,
// so that the code under test keeps its real QMessageBox calls. Header-only.

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QObject>
#include <QTest>
#include <QTimer>

/// Polls `QApplication::activeModalWidget()` from the moment of construction; the first
/// QMessageBox found is recorded (title, text, buttons) and answered with `button`. A box
/// that lacks `button` is recorded as well and closed with its escape button (or
/// rejected), so that a wrong expectation fails the test instead of hanging it. Polling
/// stops after the first box or when `timeoutMs` has passed, whichever comes first.
class ModalAnswerer : public QObject
{
public:
    explicit ModalAnswerer(QMessageBox::StandardButton button, int timeoutMs = 30000)
        : m_button(button), m_deadline(timeoutMs)
    {
        m_timer.setInterval(PollMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

    /// A box has been seen (and answered or closed).
    bool answered() const { return m_answered; }
    /// The box had the wanted button and it was clicked.
    bool clickedWanted() const { return m_clickedWanted; }
    QString title() const { return m_title; }
    QString text() const { return m_text; }
    QMessageBox::StandardButtons buttons() const { return m_buttons; }
    QMessageBox::Icon icon() const { return m_icon; }
    /// The texts of the box's buttons, as shown.
    QStringList buttonTexts() const { return m_buttonTexts; }

    /// Runs the event loop until a box has been answered or `timeoutMs` has passed.
    bool waitAnswered(int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_answered && !deadline.hasExpired())
            QTest::qWait(PollMs);
        return m_answered;
    }

private:
    static constexpr int PollMs = 20;

    void poll()
    {
        if (m_answered || m_deadline.hasExpired()) {
            m_timer.stop();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        m_timer.stop();
        m_answered = true;
        m_title = box->windowTitle();
        m_text = box->text();
        m_buttons = box->standardButtons();
        m_icon = box->icon();
        for (const QAbstractButton* button : box->buttons())
            m_buttonTexts << button->text();
        if (QAbstractButton* wanted = box->button(m_button)) {
            m_clickedWanted = true;
            wanted->click();
        } else if (QAbstractButton* escape = box->escapeButton()) {
            escape->click();
        } else {
            box->reject();
        }
    }

    QMessageBox::StandardButton m_button;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
    bool m_answered = false;
    bool m_clickedWanted = false;
    QString m_title;
    QString m_text;
    QMessageBox::StandardButtons m_buttons;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
    QStringList m_buttonTexts;
};
