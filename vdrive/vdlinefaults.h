// Faults of the line that the virtual drive injects on request, for tests and benchmarks of
// the master side: a dropped reply, a corrupted CRC, silence or a hang-up after some exchanges,
// and the request echoed back in front of the reply (as a half-duplex adapter with local echo
// does). An exchange is a request that a node of the bus answers. Used by the serving thread.
#pragma once

#include <string>
#include <vector>

enum VdLineFaultKind { VD_LINE_DROP, VD_LINE_CRC, VD_LINE_SILENT, VD_LINE_ECHO, VD_LINE_HANGUP };

struct VdLineFault {
    VdLineFaultKind kind;
    int n; // drop, crc, echo: every n-th exchange; silent, hangup: after n exchanges
};

// Parses "KIND" or "KIND:N" with KIND one of drop, crc, silent, echo, hangup. Without N the
// periodic kinds act on every exchange and the others start at once.
bool vdParseLineFault(const std::string &text, VdLineFault &out);

class VdLineFaults {
public:
    struct Action {
        bool drop = false;    // send nothing
        bool corrupt = false; // flip the CRC
        bool echo = false;    // send the request back first
        bool hangUp = false;  // close the line instead of answering
    };
    void configure(const std::vector<VdLineFault> &faults) { faults_ = faults; }
    // Decides the fate of the next exchange's reply.
    Action next();
    unsigned long exchanges() const { return count_; }

private:
    std::vector<VdLineFault> faults_;
    unsigned long count_ = 0;
};
