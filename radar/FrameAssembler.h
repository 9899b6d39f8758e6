#pragma once

#include <QByteArray>

#include <cstdint>

/// Reassembles frames from the chunks of a byte stream. No port, no logging: what happens
/// is told to a `Listener`, in the order it happens, and the listener logs and dispatches.
///
/// The bytes not consumed yet live in a buffer that the caller owns (the link keeps one for
/// the process). A frame is taken out of the buffer before the listener sees it, and after
/// every frame the buffer is looked at afresh, so the listener may feed further bytes
/// (re-entering `feed`) or `clear` the buffer while it handles a frame: nothing is then
/// dispatched twice or lost, and a cleared buffer ends the processing of what it held.
class FrameAssembler
{
public:
    /// The search for headers starts only once this many bytes are at hand.
    static constexpr int kMinScanBytes = 11;
    /// More bytes than this left over outside an incomplete frame: an unreadable stream.
    static constexpr int kMaxLeftoverBytes = 128;
    /// The held bytes of a pending frame are told in full on the first chunk after it became
    /// pending, and again only once they have grown since they were last told by at least
    /// this many bytes and by at least 1/`kRetellDivisor` of what was told then. Told as hex
    /// text (3 log bytes a byte), each line is then at least 5/4 of the one before, so all
    /// the held lines of one pending frame come to at most 15 log bytes per byte received,
    /// plus one line head (time stamp, text, newline: 42 bytes) per 16 bytes: under 18 log
    /// bytes per input byte, however small the reads. Bytes held outside a pending frame
    /// (fewer than 11, or at most 128 without a header) are told on every chunk.
    static constexpr int kRetellMinGrowth = 16;
    static constexpr int kRetellDivisor = 4;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /// A chunk arrived; `held` is what the buffer kept from before, as far as it is to
        /// be told (see `kRetellMinGrowth`): all of it, or nothing (`heldSize` 0).
        virtual void chunkReceived(const QByteArray& chunk, const char* held, int heldSize) = 0;
        /// A header was found.
        virtual void frameStarted() = 0;
        /// The frame at the header has not arrived completely; it is kept from its header on.
        virtual void frameIncomplete() = 0;
        /// One complete frame, already removed from the buffer.
        virtual void frameComplete(const QByteArray& frame) = 0;
        /// Too many bytes that do not form frames; the buffer has been emptied.
        virtual void streamUnreadable() = 0;
    };

    FrameAssembler(QByteArray& buffer, Listener& listener);

    /// Takes one chunk: tells it to the listener, then hands over every complete frame.
    void feed(const QByteArray& chunk);
    /// Drops every byte held; a `feed` running further up the stack stops.
    void clear();
    /// Bytes held for the next chunk.
    int pendingSize() const { return m_buffer.size() - m_head; }
    /// The bytes held for the next chunk.
    QByteArray pending() const { return m_buffer.mid(m_head); }

private:
    void process();
    void compact();
    bool tellHeld(int held);

    QByteArray& m_buffer;
    Listener& m_listener;
    /// Bytes at the front of the buffer that are consumed already; dropped at the end of a
    /// chunk once all are consumed or 4 KiB have gathered.
    int m_head = 0;
    /// Calls of `feed` on the stack.
    int m_depth = 0;
    /// The outermost call's copy of the frame being handed over.
    QByteArray m_frame;
    /// Counts each `clear`, so that a frame loop notices that its listener emptied the buffer.
    std::uint64_t m_generation = 0;
    /// The held bytes are an incomplete frame from its header on.
    bool m_pendingFrame = false;
    /// Held bytes of the pending frame when they were last told; -1 before the first time.
    int m_heldTold = -1;
};
