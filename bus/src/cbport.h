// Serial port layer of the bus library: the table of 10 port slots and the byte primitives.
//
// Used only inside the library (and by its tests). POSIX termios: raw 8N1, no flow control,
// exclusive open; a one-byte read waits at most the read time-out and is served from a small
// read-ahead buffer, so a reply costs one system call per burst, not two per byte.
#pragma once

#include <cstdint>

enum { CB_MAX_PORTS = 10, CB_TX_BUFFER = 128, CB_NO_SLOT = 255 };

// Opens the named port and returns its slot 0..9, or 255. Accepted names: "COM<n>" (the n-th
// serial port, /dev/ttyS<n-1>), names beginning "/dev/tty", any other device under /dev/ that
// is a terminal (/dev/serial/by-id/..., /dev/pts/<n>), and links elsewhere that lead to one.
// Anything else is refused. A name that passes is opened only when it names a terminal device
// (not the pseudo-terminal multiplexer /dev/ptmx); any other device is refused unopened, with
// the error ENOTTY.
uint8_t cbPortOpen(const char *portName);
bool cbPortClose(uint8_t slot);
// Appends a byte to the slot's 128-byte transmit buffer; false when it is full.
bool cbPortQueueByte(uint8_t slot, uint8_t byte);
// Appends `count` bytes; false, queueing none of them, when they do not all fit.
bool cbPortQueueBytes(uint8_t slot, const uint8_t *bytes, int count);
// Writes every queued byte in one go; the buffer is empty afterwards whatever happened.
// True only when every byte was written within 50 ms + 50 ms per byte.
bool cbPortFlush(uint8_t slot);
// Drops the queued bytes without writing them.
void cbPortDiscard(uint8_t slot);
// Reads one byte, waiting at most the read time-out set when the port was opened.
bool cbPortReadByte(uint8_t slot, uint8_t *byte);
// The bytes read ahead and not yet handed out, for a reader that takes them in runs: when
// there are none, waits at most the read time-out for the device to deliver some. Returns
// their number (0 when none came in time or the port failed) and points `bytes` at them; they
// stay there until cbPortConsume hands them out. Each byte's wait stays bounded by the read
// time-out, as with cbPortReadByte.
int cbPortPeek(uint8_t slot, const uint8_t **bytes);
// Hands out the first `count` of the bytes cbPortPeek showed.
void cbPortConsume(uint8_t slot, int count);

// Opens and configures the device, once it is known to be a terminal; returns its file
// descriptor or -1 after printing one of the port layer's messages on standard output.
int openComPort(const char *portName, int baudRate);

// The errno of the last failed open (0 when the failure had no operating-system cause; ENOTTY
// when the name leads to something other than a terminal).
int cbPortLastError();
