#pragma once

#include <QByteArray>

/// What a UART receiving at `receiverBaud` reads from `bytes` sent back to back at
/// `senderBaud` (8 data bits, no parity, 1 stop bit, idle line before and after).
///
/// The receiver hunts for a low line, samples the middle of each of its own bit times
/// and takes the data bits whatever the stop bit holds, as a port with parity checking
/// off does. Equal rates give `bytes` unchanged; other rates give what a rate mismatch
/// makes of the line: more bytes (mostly start-bit zeros) for a faster receiver, fewer
/// and merged ones for a slower one.
QByteArray resampleUart(const QByteArray& bytes, int senderBaud, int receiverBaud);
