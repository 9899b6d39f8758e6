#include "LineSplitter.h"

#include <cstring>

namespace linklog {

namespace {

/// The first `c` in [pos, end), or `end`.
std::size_t find(const char* data, std::size_t pos, std::size_t end, char c)
{
    const void* at = pos < end ? std::memchr(data + pos, c, end - pos) : nullptr;
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - data) : end;
}

} // namespace

std::size_t skipZeros(const char* data, std::size_t pos, std::size_t end)
{
    constexpr std::size_t kWords = 4;
    constexpr std::size_t kStride = kWords * sizeof(std::uint64_t);
    while (pos + kStride <= end) {
        std::uint64_t words[kWords];
        std::memcpy(words, data + pos, kStride);
        if ((words[0] | words[1] | words[2] | words[3]) != 0)
            break;
        pos += kStride;
    }
    while (pos + sizeof(std::uint64_t) <= end) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + pos, sizeof word);
        if (word != 0)
            break;
        pos += sizeof word;
    }
    while (pos < end && data[pos] == '\0')
        ++pos;
    return pos;
}

void LineSplitter::start(char previous)
{
    m_block = Block();
    m_state = previous == '\0'   ? State::InNulRun
              : previous == '\n' ? State::Between
                                 : State::Skipping;
    m_line.overlong = false;
    m_line.inBlock = false;
    m_line.carry.clear();
}

void LineSplitter::feed(const char* data, std::size_t size, std::int64_t offset)
{
    // The logger never writes a NUL: most blocks are searched for one once.
    m_block = Block{data, 0, size, offset, find(data, 0, size, '\0')};
    m_line.inBlock = false;
}

std::size_t LineSplitter::lineEnd(std::size_t pos)
{
    if (m_block.nulAt < pos)
        m_block.nulAt = find(m_block.data, pos, m_block.end, '\0');
    return find(m_block.data, pos, m_block.nulAt, '\n');
}

LineSplitter::Step LineSplitter::next(Out& out)
{
    while (m_block.pos < m_block.end) {
        if (m_state == State::Skipping) {
            m_block.pos = lineEnd(m_block.pos);
            if (m_block.pos < m_block.end)
                m_state = State::Between;
            continue;
        }
        if (m_state == State::InLine) {
            const std::size_t end = lineEnd(m_block.pos);
            if (end < m_block.end)
                return endLine(end, out);
            gather(m_block.end);
            break;
        }
        const char c = m_block.data[m_block.pos];
        if (c == '\n') {
            m_state = State::Between;
            ++m_block.pos;
            continue;
        }
        if (c == '\0') {
            const std::size_t run = m_block.pos;
            m_block.pos = skipZeros(m_block.data, m_block.pos, m_block.end);
            if (m_state == State::InNulRun)
                continue;
            m_state = State::InNulRun;
            out = Out();
            out.at = m_block.offset + std::int64_t(run);
            return Step::NulRun;
        }
        m_state = State::InLine;
        m_line.overlong = false;
        m_line.inBlock = true;
        m_line.at = m_block.offset + std::int64_t(m_block.pos);
        m_line.carry.clear();
    }
    return Step::NeedMore;
}

bool LineSplitter::finish(Out& out)
{
    if (m_state != State::InLine)
        return false;
    m_state = State::Between;
    out.overlong = m_line.overlong;
    out.text = m_line.overlong ? nullptr : m_line.carry.data();
    out.size = m_line.overlong ? 0 : m_line.carry.size();
    out.at = m_line.at;
    return true;
}

void LineSplitter::gather(std::size_t end)
{
    m_line.inBlock = false;
    const std::size_t run = end - m_block.pos;
    if (!m_line.overlong) {
        if (m_line.carry.size() + run > kMaxLineBytes) {
            m_line.overlong = true;
            m_line.carry.clear();
            m_line.carry.shrink_to_fit();
        } else {
            m_line.carry.append(m_block.data + m_block.pos, run);
        }
    }
    m_block.pos = end;
}

LineSplitter::Step LineSplitter::endLine(std::size_t end, Out& out)
{
    if (m_line.inBlock) {
        out.size = end - m_block.pos;
        out.overlong = out.size > kMaxLineBytes;
        out.text = m_block.data + m_block.pos;
    } else {
        gather(end);
        out.overlong = m_line.overlong;
        out.text = m_line.carry.data();
        out.size = m_line.carry.size();
    }
    if (out.overlong) {
        out.text = nullptr;
        out.size = 0;
    }
    out.at = m_line.at;
    m_state = State::Between;
    m_line.inBlock = false;
    // A NUL that ends the line starts a run: it is told next.
    m_block.pos = m_block.data[end] == '\n' ? end + 1 : end;
    return Step::Line;
}

} // namespace linklog
