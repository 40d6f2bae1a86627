/*
 * Encodes and decodes the sub-command items whose first byte carries the type in its top two bits
 * and the value big-endian after it; cbTakeReturnItem reads a reply by typing each item with
 * cbItemTypeOf and cbItemSize, then decoding it.
 */
#include "cbitem.h"

int cbEncodeItem(int type, int32_t value, uint8_t *out)
{
    if (type < 0 || type > 3)
        return 0;
    const int size = cbItemSize(type);
    const int valueBits = size * 8 - 2;
    // For example, type 2 has 2 bytes and 14 value bits, so -1 masks to 0x3FFF and encodes as 0xBF
    // 0xFF.
    uint32_t bits = static_cast<uint32_t>(value) & ((1u << valueBits) - 1u);
    for (int i = size - 1; i > 0; --i) {
        out[i] = static_cast<uint8_t>(bits & 0xFF);
        bits >>= 8;
    }
    out[0] = static_cast<uint8_t>(static_cast<uint32_t>(type) << 6 | bits);
    return size;
}

int32_t cbDecodeItem(const uint8_t *bytes, int size)
{
    uint32_t bits = bytes[0] & 0x3Fu;
    for (int i = 1; i < size; ++i)
        bits = bits << 8 | bytes[i];
    const int valueBits = size * 8 - 2;
    // Decoding 0xBF 0xFF: bits 0x3FFF, sign 0x2000, and (0x1FFF - 0x2000) gives -1.
    const uint32_t sign = 1u << (valueBits - 1);
    // Two's-complement sign extension from the item's width.
    return static_cast<int32_t>((bits ^ sign) - sign);
}

CbStatus cbTakeReturnItem(const uint8_t *data, int end, int *pos, int32_t *value, int *type)
{
    if (value)
        *value = 0;
    if (*pos < 0 || *pos >= end)
        return CB_STATUS_DATA_LENGTH;
    const uint8_t *item = data + *pos;
    const int itemType = cbItemTypeOf(item[0]);
    const int size = cbItemSize(itemType);
    // Moving `*pos` to `end` makes every later call fail too.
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
