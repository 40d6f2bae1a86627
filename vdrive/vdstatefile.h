// The non-volatile memory of the drives of one bus, kept in a text file across runs: one line
// "node ADDRESS PARAMETER VALUE" per saved value, keyed by each node's configured address.
// Written whole into a temporary file and renamed over the old one. Plain functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

using VdNvImages = std::map<int, std::map<uint16_t, int32_t>>;

// Reads the file; a missing file is an empty memory (true), a malformed line is skipped.
bool vdReadStateFile(const std::string &path, VdNvImages &images);
bool vdWriteStateFile(const std::string &path, const VdNvImages &images);
