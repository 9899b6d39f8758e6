#pragma once

#include <QByteArray>
#include <QList>

/// Joins received chunks into frames by the rules of the radar link: the search for
/// headers starts once 11 bytes are at hand; an incomplete frame is kept from its header
/// on; bytes with no header in them are kept until more than 128 of them are left over,
/// which counts as an unreadable stream (a wrong baud rate). Frames come out whole and
/// unverified; the checksum is the caller's business.
class FrameAssembler
{
public:
    struct Result
    {
        QList<QByteArray> frames;
        /// More than 128 bytes were left over; they have been dropped.
        bool overrun = false;
    };

    /// Appends one chunk and takes out every complete frame, in order.
    Result feed(const QByteArray& chunk);
    /// Forgets everything held (the link does so when it opens or closes the port).
    void clear() { m_buffer.clear(); }
    const QByteArray& held() const { return m_buffer; }

private:
    QByteArray m_buffer;
};
