#pragma once

#include "FrameAssembler.h"

#include <QByteArray>
#include <QList>

/// The radar link's reassembly, with what it finds in one chunk gathered for the caller:
/// the complete frames (whole and unverified; the checksum is the caller's business) and
/// whether the stream proved unreadable, its bytes then dropped.
class FrameCollector : private FrameAssembler::Listener
{
public:
    struct Result
    {
        QList<QByteArray> frames;
        /// More than 128 bytes were left over outside a frame; they have been dropped.
        bool overrun = false;
    };

    FrameCollector();
    FrameCollector(const FrameCollector&) = delete;
    FrameCollector& operator=(const FrameCollector&) = delete;

    /// Appends one chunk and takes out every complete frame, in order.
    Result feed(const QByteArray& chunk);
    /// Forgets everything held (the link does so when it opens or closes the port).
    void clear() { m_assembler.clear(); }
    /// The bytes held for the next chunk.
    QByteArray held() const { return m_assembler.pending(); }

private:
    void chunkReceived(const QByteArray&, const char*, int) override {}
    void frameStarted() override {}
    void frameIncomplete() override {}
    void frameComplete(const QByteArray& frame) override { m_result.frames << frame; }
    void streamUnreadable() override { m_result.overrun = true; }

    /// Declared before the assembler, which keeps a reference to it.
    QByteArray m_buffer;
    FrameAssembler m_assembler;
    Result m_result;
};
