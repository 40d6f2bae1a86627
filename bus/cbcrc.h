// CRC-16 of Corabus V2 packets: reflected polynomial 0xA001, initial value 0, no final XOR
// (the CRC-16/ARC parameters). Pure function, callable from any thread.
#pragma once

#include <cstdint>

// Advances the running CRC by one byte. The running value W is kept with the byte that goes
// first on the wire (the CRC's low byte) in its high half, so sending W's high byte and then
// its low byte gives the wire order.
uint16_t cbCrcUpdate(uint16_t crc, uint8_t byte);

// The CRC of a whole byte string, in the same representation as cbCrcUpdate.
uint16_t cbCrcOf(const uint8_t *bytes, int length);
