#pragma once

// The line settings of a pseudo-terminal, reached through the kernel's termios2 so that
// any rate (also 43000 or 256000) is read and set exactly. On the master they are the
// slave's settings, i.e. what the tool set on its port.

/// The output rate of the terminal behind `fd`, or 0 when it cannot be read.
int lineSpeed(int fd);

/// Puts the terminal behind `fd` into raw 8N1 mode at `baud` in both directions.
bool setRawLine(int fd, int baud);
