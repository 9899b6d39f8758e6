#include "FrameAssembler.h"

#include "FrameCodec.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char kHeader0 = codec::kHeader[0];
constexpr unsigned char kHeader1 = codec::kHeader[1];
constexpr unsigned char kHeader2 = codec::kHeader[2];
/// Consumed bytes at the front of the buffer that make it worth shifting out.
constexpr int kCompactAt = 4096;

/// Position of the first complete header at or after `from`, or -1.
int findHeader(const char* data, int from, int size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    int i = from;
    while (i + 2 < size) {
        const void* hit = std::memchr(bytes + i, kHeader0, size_t(size - 2 - i));
        if (!hit)
            return -1;
        i = int(static_cast<const unsigned char*>(hit) - bytes);
        if (bytes[i + 1] == kHeader1 && bytes[i + 2] == kHeader2)
            return i;
        ++i;
    }
    return -1;
}

} // namespace

FrameAssembler::FrameAssembler(QByteArray& buffer, Listener& listener)
    : m_buffer(buffer), m_listener(listener)
{
}

void FrameAssembler::feed(const QByteArray& chunk)
{
    const int held = pendingSize();
    m_listener.chunkReceived(chunk, m_buffer.constData() + m_head,
                             held > 0 && tellHeld(held) ? held : 0);
    m_buffer.append(chunk);
    ++m_depth;
    process();
    --m_depth;
    compact();
}

void FrameAssembler::clear()
{
    m_buffer.clear();
    m_head = 0;
    ++m_generation;
    m_pendingFrame = false;
}

bool FrameAssembler::tellHeld(int held)
{
    if (!m_pendingFrame)
        return true;
    if (m_heldTold >= 0 &&
        held - m_heldTold < std::max(kRetellMinGrowth, m_heldTold / kRetellDivisor))
        return false;
    m_heldTold = held;
    return true;
}

void FrameAssembler::process()
{
    if (pendingSize() < kMinScanBytes)
        return;
    const std::uint64_t generation = m_generation;
    // Frames are handed over in a copy, since the buffer may move while one is handled (the
    // listener may feed more bytes or clear it). The outermost call reuses one copy for
    // every chunk; a call nested inside a listener has one of its own.
    QByteArray nested;
    QByteArray& frame = m_depth == 1 ? m_frame : nested;
    int i = m_head;
    for (;;) {
        i = findHeader(m_buffer.constData(), i, m_buffer.size());
        if (i < 0)
            break;
        m_listener.frameStarted();
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_buffer.constData());
        const int available = m_buffer.size() - i;
        const int size = available < codec::kSizeKnownAt
                             ? -1
                             : codec::frameSize(bytes[i + codec::kLengthOffset],
                                                bytes[i + codec::kLengthOffset + 1]);
        if (size < 0 || available < size) {
            if (!m_pendingFrame) {
                m_pendingFrame = true;
                m_heldTold = -1;
            }
            m_listener.frameIncomplete();
            m_head = i;
            return;
        }
        frame.resize(size);
        std::memcpy(frame.data(), bytes + i, size_t(size));
        m_head = i + size;
        m_pendingFrame = false;
        m_listener.frameComplete(frame);
        if (generation != m_generation)
            return;
        i = m_head;
    }
    if (pendingSize() > kMaxLeftoverBytes) {
        clear();
        m_listener.streamUnreadable();
    }
}

void FrameAssembler::compact()
{
    if (m_head >= m_buffer.size()) {
        // Keeps the allocation: the next chunk lands in the same storage.
        m_buffer.resize(0);
        if (m_buffer.capacity() == 0)
            m_buffer.reserve(kCompactAt);
        m_head = 0;
    } else if (m_head >= kCompactAt) {
        // Consumed bytes before a partial frame are shifted out only now and then: moving
        // the partial frame to the front after every small read costs more than the scan.
        m_buffer.remove(0, m_head);
        m_head = 0;
    }
}
