// Status words of the drive bus library.
//
// Every library call returns a CbStatus bit set. A batch of calls succeeds only when the OR of
// their results equals CB_STATUS_OK; any other bit names what went wrong. Plain data, no state:
// callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t CbStatus;

enum : CbStatus {
    CB_STATUS_OK = 1,
    CB_STATUS_NO_DEVICE = 2,          // handle out of range or not open
    CB_STATUS_BUS_ERROR = 4,          // the port refused a byte or wrote a short packet
    CB_STATUS_COMMUNICATION = 8,      // reply byte missing, malformed reply or CRC mismatch
    CB_STATUS_INVALID_PARAMETER = 16, // argument out of range, undecodable return item
    CB_STATUS_DATA_LENGTH = 32,       // queue full, or return data read past its end
};

// Writes the names of the bits set in `status` ("OK", "NO_DEVICE|COMMUNICATION", ...) into
// `buf` (always NUL-terminated) and returns `buf`. For traces and test failure messages.
const char *cbStatusWords(CbStatus status, char *buf, size_t size);
