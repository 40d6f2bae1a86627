/*
 * Maps command ids to names for trace lines: ids 36..83 are looked up in a table offset by 36, and
 * any other id, or a gap in the table, gives "unknown cmdid".
 */
#include "cbcommands.h"

namespace {
// Indexed by id minus 36, covering ids 36..83.
const char *const commandNames[48] = {
    "CBCMD_INSTANT_CMD", "CBCMD_INSTANT_CMD_RET", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "CBCMD_BUFFERED_CMD", "CBCMD_BUFFERED_CMD_RET", nullptr, nullptr,
    "CBCMD_BUFFERED_RETURN_DATA", nullptr, nullptr, nullptr, nullptr, "CBCMD_BUFFERED_RETURN_DATA_RET",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "CBCMD_GET_CLOCK", nullptr, nullptr, "CBCMD_GET_CLOCK_RET",
};
} // namespace

const char *cbCommandName(int id)
{
    // The range test comes first so the index stays within the 48 entries; for example, id 52
    // gives index 16, "CBCMD_BUFFERED_CMD".
    if (id < 36 || id > 83 || !commandNames[id - 36])
        return "unknown cmdid";
    return commandNames[id - 36];
}
