// Corabus V2 drive bus library: the master side of the serial drive bus.
//
// Plain procedural code over two fixed process-wide tables (10 port slots, 10 bus handles):
// no heap, no exceptions, no retries, no locks. Every call takes a handle number 0..9 and
// returns a CbStatus; every call on an open handle also ORs its result into the handle's
// cumulative status word. All calls for one handle must come from one thread (in the program,
// the connection worker's). A call on a handle that is out of range or closed returns exactly
// CB_STATUS_NO_DEVICE and touches nothing.
//
// This header, with the ones it includes, is the library's whole public interface: consumers
// need no other. The headers it includes hold the types and pure functions that the drive
// side shares (status words, command ids, return items, the packet receiver, the CRC).
#pragma once

#include <cstdint>
#include <cstdio>

#include "cbcommands.h"
#include "cbcrc.h"
#include "cbitem.h"
#include "cbreceiver.h"
#include "cbstatus.h"

enum { CB_MAX_BUSES = 10, CB_NAME_SIZE = 64, CB_BAUD_RATE = 460800, CB_MAX_READ_TIMEOUT_MS = 5000 };

// ---- Bus handles ----------------------------------------------------------------------------

// Opens the serial port `portName` at 460800 baud, 8N1, and returns a handle 0..9, or -1 when
// no handle is free or the port cannot be opened (the port layer prints why on standard
// output; cbLastOpenError tells the operating system's reason).
int cbBusOpen(const char *portName);

// Closes the bus: CB_STATUS_OK, CB_STATUS_BUS_ERROR when the port would not close.
[[nodiscard]] CbStatus cbBusClose(int handle);

// The operating system's error number for the last failed cbBusOpen (EACCES when the user may
// not use the device, ENOENT when it does not exist, EBUSY when another program holds it,
// ENOTTY when the name leads to something other than a terminal, which is never opened), or 0
// when the failure had no such cause (no free handle, a port name that is refused).
int cbLastOpenError();

// Sets the per-byte read time-out of ports opened from now on: 0..5000 ms, else
// CB_STATUS_INVALID_PARAMETER and the setting stays as it was. Initially 500 ms.
[[nodiscard]] CbStatus cbSetReadTimeout(unsigned milliseconds);
unsigned cbReadTimeout();

// Trace: lines whose level is not above `level` go to `sink` (none when null) as
// "<port name>: <message>". Levels: 2 packet summaries, 3 bytes and receive failures,
// 4 return item decoding. Initially level 4 and no sink.
void cbSetTrace(unsigned level, FILE *sink);
void cbTrace(int handle, unsigned level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The cumulative status word of an open handle (0 for a bad handle), ORing bits into it and
// clearing it.
CbStatus cbCumulativeStatus(int handle);
void cbOrCumulativeStatus(int handle, CbStatus bits);
void cbClearCumulativeStatus(int handle);

// The port name an open handle was opened with (at most 63 characters), or null.
const char *cbBusName(int handle);

// The receiver of an open handle, for reading a reply's id, address and payload; null for a
// bad handle.
const CbReceiver *cbReceiverOf(int handle);

// ---- Packets --------------------------------------------------------------------------------

// Transmits one packet. `length` payload bytes are taken from `payload`; the length byte is
// sent only for ids of size class 4.
[[nodiscard]] CbStatus cbSendPacket(int handle, uint8_t id, uint8_t address, uint8_t length,
                                    const uint8_t *payload);
// Advances the handle's receiver by one byte; on an invalid packet the line is drained and the
// receiver reset (CB_STATUS_COMMUNICATION).
[[nodiscard]] CbStatus cbReceiveByte(int handle, uint8_t byte);
// Reads bytes until one packet is complete. A byte that does not arrive within the read
// time-out gives CB_STATUS_COMMUNICATION (the receiver is reset without draining).
[[nodiscard]] CbStatus cbReceivePacket(int handle);
// Resets the receiver and the command queue; with `drain` first discards what the line still
// delivers until it has been silent for one read time-out. Always CB_STATUS_COMMUNICATION.
CbStatus cbResetReceiver(int handle, bool drain);
// cbSendPacket, then on success cbReceivePacket; the reply stays in the handle's receiver.
// A packet carrying the request's own id (an adapter's echo of it) and packets from other
// nodes (late answers to earlier requests) are passed over; the reply is the next one.
// A packet with the request's own id ahead of the reply (an adapter's local echo) is passed
// over once; so it is in cbReadClock and the queue runs.
[[nodiscard]] CbStatus cbRawCommand(int handle, uint8_t id, uint8_t address, uint8_t length,
                                    const uint8_t *payload);
// Asks a drive for its 16-bit clock.
[[nodiscard]] CbStatus cbReadClock(int handle, uint8_t address, uint16_t *clock);

// ---- Command queue --------------------------------------------------------------------------

// Appends one item of type CB_ITEM_ADDRESS, CB_ITEM_VALUE24 or CB_ITEM_VALUE32. A type outside
// these gives CB_STATUS_INVALID_PARAMETER. An item that would pass the 120-byte bound is not
// written: the queue is marked overflowed, CB_STATUS_DATA_LENGTH, and the next run sends nothing.
[[nodiscard]] CbStatus cbQueueItem(int handle, int itemType, int32_t value);
// Two items: the parameter address, then the value. The reply's second item is the result.
[[nodiscard]] CbStatus cbQueueParamWrite(int handle, uint16_t address, int32_t value);
// Four items selecting return form 0 and the wanted address (as a signed 16-bit number, so
// addresses with bit 15 set travel negative). The reply's fourth item is the value.
[[nodiscard]] CbStatus cbQueueParamRead(int handle, uint16_t address);
// Sends the queue as an instant (id 36) or buffered (id 52) command and receives the reply's
// return items. The queue is empty afterwards whatever happened: a queue whose packet could not
// be sent is discarded, so stale items never reach a drive with a later command.
[[nodiscard]] CbStatus cbRunInstantQueue(int handle, uint8_t address);
[[nodiscard]] CbStatus cbRunBufferedQueue(int handle, uint8_t address);
// Decodes the next return item into `value` (if not null). Past the end of the return data,
// or for an item that runs past it, gives CB_STATUS_DATA_LENGTH and 0.
[[nodiscard]] CbStatus cbTakeReturnValue(int handle, int32_t *value);
// Take 2 (write) or 4 (read) return values and give the last one.
[[nodiscard]] CbStatus cbTakeWriteResult(int handle, int32_t *value);
[[nodiscard]] CbStatus cbTakeReadResult(int handle, int32_t *value);
// Bytes of return data not yet taken.
[[nodiscard]] CbStatus cbReturnBytesLeft(int handle, int *count);
// The bytes queued for the next run (for tests and traces); returns their number.
int cbQueuedBytes(int handle, const uint8_t **bytes);
