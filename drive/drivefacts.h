// Fixed facts of the drives and their bus that more than one part of the program relies on.
#pragma once

#include <cstdint>

namespace drive {

// Drive currents travel in counts: 560 counts per ampere.
constexpr double countsPerAmpere = 560.0;

// The bus addresses a scan probes: the drives' addresses 1-20 and the loaders' 251-255.
constexpr int scannedAddresses[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                    18, 19, 20, 251, 252, 253, 254, 255};
constexpr bool isScannedAddress(int address)
{
    return (address >= 1 && address <= 20) || (address >= 251 && address <= 255);
}
// A drive answering above this address runs its firmware loader; at 255 the connect asks
// nothing and takes it for one.
constexpr int lastFirmwareAddress = 250;
constexpr int loaderAddress = 255;
// The one-time address of a drive just started by the loader after an upgrade.
constexpr int addressAfterUpgrade = 16;

// Free bytes of an empty command buffer (reg::CMDBUF_FREE): 2048 bytes, 4 per set-point.
constexpr int32_t commandBufferBytes = 2048;

} // namespace drive
