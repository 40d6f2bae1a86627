// Sub-command items carried in the payload of instant and buffered commands.
//
// The top two bits of an item's first byte give its type and length; the rest of the item is a
// big-endian two's-complement value of 14, 22, 30 or 6 bits. Pure functions used by both the
// master side (the command queue) and the drive side (the virtual drive).
#pragma once

#include <cstdint>

#include "cbstatus.h"

enum CbItemType : int {
    CB_ITEM_VALUE32 = 0, // 4 bytes, 30 value bits
    CB_ITEM_VALUE24 = 1, // 3 bytes, 22 value bits
    CB_ITEM_ADDRESS = 2, // 2 bytes, 14 value bits
    CB_ITEM_OTHER = 3,   // 1 byte, 6 value bits; only drives send it (a command status)
};

// Size in bytes of an item of the given type (0..3).
inline int cbItemSize(int type) { return type == CB_ITEM_OTHER ? 1 : 4 - type; }

// Type of the item that starts with `firstByte`.
inline int cbItemTypeOf(uint8_t firstByte) { return firstByte >> 6; }

// The codec is inline: a command queue encodes and decodes up to 40 items per exchange.

// Encodes `value` as an item of `type` into `out`, keeping only the value bits that fit; higher
// bits are dropped. Returns the number of bytes written, or 0 for a type outside 0..3.
inline int cbEncodeItem(int type, int32_t value, uint8_t *out)
{
    if (type < 0 || type > 3)
        return 0;
    const int size = cbItemSize(type);
    const int valueBits = size * 8 - 2;
    uint32_t bits = static_cast<uint32_t>(value) & ((1u << valueBits) - 1u);
    for (int i = size - 1; i > 0; --i) {
        out[i] = static_cast<uint8_t>(bits & 0xFF);
        bits >>= 8;
    }
    out[0] = static_cast<uint8_t>(static_cast<uint32_t>(type) << 6 | bits);
    return size;
}

// Decodes the item of `size` bytes at `bytes` (size from cbItemSize of its type) and
// sign-extends its value from the item's width.
inline int32_t cbDecodeItem(const uint8_t *bytes, int size)
{
    uint32_t bits = bytes[0] & 0x3Fu;
    for (int i = 1; i < size; ++i)
        bits = bits << 8 | bytes[i];
    const int valueBits = size * 8 - 2;
    const uint32_t sign = 1u << (valueBits - 1);
    // Two's-complement sign extension from the item's width.
    return static_cast<int32_t>((bits ^ sign) - sign);
}

// Takes the next return item of a reply: the return data are `data[0..end)` and `*pos` is the
// read position. On success stores the item's value in `value` and its type in `type` (each if
// not null), moves `*pos` past the item and gives CB_STATUS_OK. With nothing left (`*pos` at or
// past `end`, also for the end -1 of a failed exchange) it gives CB_STATUS_DATA_LENGTH and the
// value 0 and leaves `*pos`; an item cut off by `end` gives the same and sets `*pos` to `end`,
// so that nothing after it is taken either. Never reads at or past `end`.
[[nodiscard]] inline CbStatus cbTakeReturnItem(const uint8_t *data, int end, int *pos,
                                               int32_t *value, int *type = nullptr)
{
    if (value)
        *value = 0;
    if (*pos < 0 || *pos >= end)
        return CB_STATUS_DATA_LENGTH;
    const uint8_t *item = data + *pos;
    const int itemType = cbItemTypeOf(item[0]);
    const int size = cbItemSize(itemType);
    if (*pos + size > end) {
        *pos = end;
        return CB_STATUS_DATA_LENGTH;
    }
    *pos += size;
    if (value)
        *value = cbDecodeItem(item, size);
    if (type)
        *type = itemType;
    return CB_STATUS_OK;
}
