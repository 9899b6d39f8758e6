#include "UartResampler.h"

#include <cstdint>

namespace {

constexpr int kBitsPerCharacter = 10; // start, 8 data, stop
constexpr int kDataBits = 8;

/// The line as the sender drives it. Time runs in ticks of 1 / (2 * senderBaud *
/// receiverBaud) seconds, so both bit times and the receiver's mid-bit samples are whole.
class SentLine
{
public:
    SentLine(const QByteArray& bytes, std::int64_t bitTicks) : m_bytes(bytes), m_bitTicks(bitTicks)
    {
    }

    /// The level at `tick`: 0 for a start bit or a data bit 0, 1 otherwise (idle, stop).
    int levelAt(std::int64_t tick) const
    {
        const std::int64_t cell = tick / m_bitTicks;
        const std::int64_t index = cell / kBitsPerCharacter;
        if (tick < 0 || index >= m_bytes.size())
            return 1;
        const int bit = static_cast<int>(cell % kBitsPerCharacter);
        if (bit == 0)
            return 0;
        if (bit == kBitsPerCharacter - 1)
            return 1;
        return (static_cast<std::uint8_t>(m_bytes.at(static_cast<int>(index))) >> (bit - 1)) & 1;
    }

    /// The first tick at or after `tick` at which the line is low, or -1 when it stays idle.
    std::int64_t nextLow(std::int64_t tick) const
    {
        const std::int64_t end = static_cast<std::int64_t>(m_bytes.size()) * kBitsPerCharacter;
        for (std::int64_t cell = tick / m_bitTicks; cell < end; ++cell) {
            const std::int64_t start = cell * m_bitTicks;
            const std::int64_t probe = start < tick ? tick : start;
            if (levelAt(probe) == 0)
                return probe;
        }
        return -1;
    }

private:
    const QByteArray& m_bytes;
    const std::int64_t m_bitTicks;
};

} // namespace

QByteArray resampleUart(const QByteArray& bytes, int senderBaud, int receiverBaud)
{
    if (senderBaud == receiverBaud || senderBaud <= 0 || receiverBaud <= 0)
        return bytes;
    const std::int64_t senderBit = 2 * static_cast<std::int64_t>(receiverBaud);
    const std::int64_t receiverHalfBit = senderBaud;
    const SentLine line(bytes, senderBit);

    QByteArray received;
    std::int64_t tick = 0;
    for (;;) {
        const std::int64_t start = line.nextLow(tick);
        if (start < 0)
            break;
        int value = 0;
        for (int bit = 0; bit < kDataBits; ++bit) {
            const std::int64_t sample = start + (2 * (bit + 1) + 1) * receiverHalfBit;
            value |= line.levelAt(sample) << bit;
        }
        received.append(static_cast<char>(value));
        // The stop bit's sample is where the receiver starts hunting again.
        tick = start + (2 * (kDataBits + 1) + 1) * receiverHalfBit;
    }
    return received;
}
