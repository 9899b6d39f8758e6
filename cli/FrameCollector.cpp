#include "FrameCollector.h"

#include <utility>

FrameCollector::FrameCollector() : m_assembler(m_buffer, *this) {}

FrameCollector::Result FrameCollector::feed(const QByteArray& chunk)
{
    m_result = Result();
    m_assembler.feed(chunk);
    return std::exchange(m_result, Result());
}
