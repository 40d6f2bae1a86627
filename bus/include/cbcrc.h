// CRC-16 of Corabus V2 packets: reflected polynomial 0xA001, initial value 0, no final XOR
// (the CRC-16/ARC parameters). Pure function, callable from any thread.
#pragma once

#include <cstdint>

// The two halves of the table-driven update (cbcrc.cpp): the low and the high byte of each
// entry of the standard reflected CRC-16 table.
extern const uint8_t cbCrcHiTable[256];
extern const uint8_t cbCrcLoTable[256];

// Advances the running CRC by one byte. The running value W is kept with the byte that goes
// first on the wire (the CRC's low byte) in its high half, so sending W's high byte and then
// its low byte gives the wire order. Inline: it runs for every byte sent and received.
inline uint16_t cbCrcUpdate(uint16_t crc, uint8_t byte)
{
    const uint8_t index = static_cast<uint8_t>((crc >> 8) ^ byte);
    return static_cast<uint16_t>(((crc & 0xFF) ^ cbCrcHiTable[index]) << 8 | cbCrcLoTable[index]);
}

// The CRC of a whole byte string, in the same representation as cbCrcUpdate.
uint16_t cbCrcOf(const uint8_t *bytes, int length);
