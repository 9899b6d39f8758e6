#include "FrameAssembler.h"

#include "FrameCodec.h"

namespace {

constexpr int kMinScanBytes = 11;
constexpr int kMaxLeftoverBytes = 128;

} // namespace

FrameAssembler::Result FrameAssembler::feed(const QByteArray& chunk)
{
    Result result;
    m_buffer.append(chunk);
    if (m_buffer.size() < kMinScanBytes)
        return result;
    int i = 0;
    while (i < m_buffer.size()) {
        if (!codec::headerAt(m_buffer, i)) {
            ++i;
            continue;
        }
        const std::optional<int> size = codec::frameSizeAt(m_buffer, i);
        if (!size || m_buffer.size() - i < *size) {
            m_buffer.remove(0, i);
            return result;
        }
        result.frames << m_buffer.mid(i, *size);
        m_buffer.remove(0, i + *size);
        i = 0;
    }
    if (m_buffer.size() > kMaxLeftoverBytes) {
        m_buffer.clear();
        result.overrun = true;
    }
    return result;
}
