/*
 * Executes a request's items against a VdItemTarget, producing one return item per executed item.
 * It also frames incoming bytes into packets through the bus library's receiver, with a silence
 * timeout, and builds outgoing packets with their CRC. vdRunItems keeps the selected address in
 * the caller's variable, so it carries over between requests.
 */
#include "vdprotocol.h"

#include "cbcrc.h"
#include "cbitem.h"
#include "drive.h"
#include "vdparams.h"

namespace {

int returnItemType(int form)
{
    // Any form other than 1..3, including a negative one, gives the 32-bit value item.
    switch (form) {
    case 1: return CB_ITEM_VALUE24;
    case 2: return CB_ITEM_ADDRESS;
    case 3: return CB_ITEM_OTHER;
    default: return CB_ITEM_VALUE32;
    }
}

} // namespace

int vdRunItems(const uint8_t *items, int length, uint16_t &selected, VdItemTarget &target,
               uint8_t *reply)
{
    int in = 0;
    int out = 0;
    while (in < length) {
        const int type = cbItemTypeOf(items[in]);
        const int size = cbItemSize(type);
        if (in + size > length || type == CB_ITEM_OTHER) {
            target.refuse(deviceStatusBit::Nack);
            break;
        }
        const int32_t value = cbDecodeItem(items + in, size);
        in += size;

        // The return item's size follows the form as it stands after this item, so an item
        // that sets the form is sized by the form it sets.
        int form = target.returnForm();
        // For example, with RETURN_FORM selected, a value item of 2 makes this item's own return
        // an address item; an out-of-range value leaves the current form.
        if (type != CB_ITEM_ADDRESS && selected == reg::RETURN_FORM && value >= 0 && value <= 3)
            form = value;
        const int retType = returnItemType(form);
        // The room check comes before the item runs, so no write happens without space for its
        // return item.
        if (out + cbItemSize(retType) > CB_MAX_PAYLOAD) {
            target.refuse(deviceStatusBit::Nack);
            break;
        }

        int32_t status = 0;
        if (type == CB_ITEM_ADDRESS)
            selected = static_cast<uint16_t>(value & 0x3FFF);
        else
            status = target.writeItem(selected, value);

        // Under form 3 the return carries the write's refusal bits; an address item, which writes
        // nothing, returns 0 there.
        const int32_t ret = retType == CB_ITEM_OTHER ? status : target.returnValue();
        out += cbEncodeItem(retType, ret, reply + out);
    }
    return out;
}

int vdBuildPacket(uint8_t id, uint8_t address, const uint8_t *payload, int length, uint8_t *out)
{
    int n = 0;
    out[n++] = id;
    if (cbSizeClass(id) == 4)
        out[n++] = static_cast<uint8_t>(length);
    out[n++] = address;
    for (int i = 0; i < length; ++i)
        out[n++] = payload[i];
    // The CRC covers the id, the length byte when present, the address and the payload.
    const uint16_t crc = cbCrcOf(out, n);
    out[n++] = static_cast<uint8_t>(crc >> 8);
    out[n++] = static_cast<uint8_t>(crc & 0xFF);
    return n;
}

VdFramer::VdFramer(double gapMs) : gapMs_(gapMs)
{
    cbReceiverClear(rx_);
    rx_.packetComplete = false;
}

bool VdFramer::feed(uint8_t byte, double nowMs)
{
    // The gap only matters mid-packet: a stale partial packet counts as dropped and the new byte
    // starts afresh.
    if (rx_.state != RX_WAIT_ID && nowMs - lastByteMs_ > gapMs_) {
        ++dropped_;
        cbReceiverClear(rx_);
    }
    lastByteMs_ = nowMs;
    if (rx_.state == RX_WAIT_ID)
        startMs_ = nowMs;
    // The rejected byte is discarded with the packet rather than starting a new one.
    if (!cbReceiverStep(rx_, byte)) {
        ++dropped_;
        cbReceiverClear(rx_);
        rx_.packetComplete = false;
        return false;
    }
    return rx_.packetComplete;
}
