/*
 * Spells a status bit mask as the names of its set bits joined by '|', written into the caller's
 * buffer. Names stop at the first one that would not fit along with the terminator. An empty
 * result reads "NONE" when the buffer holds five bytes.
 */
#include "cbstatus.h"

#include <cstring>

const char *cbStatusWords(CbStatus status, char *buf, size_t size)
{
    static const struct { CbStatus bit; const char *name; } names[] = {
        {CB_STATUS_OK, "OK"},
        {CB_STATUS_NO_DEVICE, "NO_DEVICE"},
        {CB_STATUS_BUS_ERROR, "BUS_ERROR"},
        {CB_STATUS_COMMUNICATION, "COMMUNICATION"},
        {CB_STATUS_INVALID_PARAMETER, "INVALID_PARAMETER"},
        {CB_STATUS_DATA_LENGTH, "DATA_LENGTH"},
    };
    if (size == 0)
        return buf;
    buf[0] = '\0';
    size_t used = 0;
    for (const auto &n : names) {
        if (!(status & n.bit))
            continue;
        const size_t len = strlen(n.name) + (used ? 1 : 0);
        // With size 10, "NO_DEVICE" needs 9 + 1 bytes and fits. "|BUS_ERROR" would then need 9 +
        // 10 + 1 bytes, so the loop stops there.
        if (used + len + 1 > size)
            break;
        if (used)
            buf[used++] = '|';
        memcpy(buf + used, n.name, strlen(n.name) + 1);
        used += strlen(n.name);
    }
    if (used == 0 && size > 4)
        memcpy(buf, "NONE", 5);
    return buf;
}
