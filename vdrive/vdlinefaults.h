// Faults of the line that the virtual drive injects on request, for tests and benchmarks of
// the master side: a dropped reply, a corrupted CRC, silence or a hang-up after some exchanges,
// and the request echoed back in front of the reply (as a half-duplex adapter with local echo
// does). An exchange is a request that a node of the bus answers. Used by the serving thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cbreceiver.h"

enum VdLineFaultKind { VD_LINE_DROP, VD_LINE_CRC, VD_LINE_SILENT, VD_LINE_ECHO, VD_LINE_HANGUP };

struct VdLineFault {
    VdLineFaultKind kind;
    int n; // drop, crc, echo: every n-th exchange; silent, hangup: after n exchanges
};

// Picks the request that sets off an armed fault.
using VdRequestTest = std::function<bool(const CbReceiver &request)>;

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
    // Arms one fault on top of the configured ones, to hit inside a chosen stretch of traffic:
    // the first exchange whose request `when` accepts (any when empty) sets it off, `fault.n`
    // exchanges pass from there on untouched, and then drop, crc and echo hit the one exchange
    // after them while silent and hangup hold from it on. Replaces a fault armed before.
    void arm(const VdLineFault &fault, VdRequestTest when = {});
    // Removes the configured faults and the armed one: the line behaves from now on.
    void clear();
    // Decides the fate of the reply to `request`.
    Action next(const CbReceiver &request);
    unsigned long exchanges() const { return count_; }
    // True once the armed fault has hit an exchange.
    bool armedHit() const { return armedHit_; }
    // The number (counted as exchanges() counts) of the exchange that set the armed fault off,
    // 0 while it has not been set off. With exchanges() it tells how many exchanges a task made.
    unsigned long armedTriggeredAt() const { return triggeredAt_; }

private:
    std::vector<VdLineFault> faults_;
    unsigned long count_ = 0;
    bool armed_ = false;
    bool triggered_ = false;
    bool armedHit_ = false;
    unsigned long triggeredAt_ = 0;
    VdLineFault armedFault_{VD_LINE_DROP, 0};
    VdRequestTest when_;
    int passLeft_ = 0;
};
