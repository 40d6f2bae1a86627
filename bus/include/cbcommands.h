// Command ids of Corabus V2 and their names for traces.
#pragma once

#include <cstdint>

enum CbCommandId : uint8_t {
    CBCMD_INSTANT_CMD = 36,
    CBCMD_INSTANT_CMD_RET = 37,
    CBCMD_BUFFERED_CMD = 52,
    CBCMD_BUFFERED_CMD_RET = 53,
    CBCMD_BUFFERED_RETURN_DATA = 56,
    CBCMD_BUFFERED_RETURN_DATA_RET = 61,
    CBCMD_GET_CLOCK = 80,
    CBCMD_GET_CLOCK_RET = 83,
};

// The name of a command id as traces show it, "unknown cmdid" for ids without a name.
const char *cbCommandName(int id);
