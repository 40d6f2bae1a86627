/*
 * Parses line-fault specifications and decides, exchange by exchange, what happens to each reply.
 * next() counts every request and applies the armed fault through its trigger, pass and hit
 * stages. It then ORs in each configured fault checked against the running count, so several
 * faults can act on one reply. arm() resets only the armed fields, so count_ keeps running across
 * arms.
 */
#include "vdlinefaults.h"

#include <cstdlib>

bool vdParseLineFault(const std::string &text, VdLineFault &out)
{
    static const struct {
        const char *name;
        VdLineFaultKind kind;
        int defaultN;
    } kinds[] = {
        {"drop", VD_LINE_DROP, 1}, {"crc", VD_LINE_CRC, 1}, {"silent", VD_LINE_SILENT, 0},
        {"echo", VD_LINE_ECHO, 1}, {"hangup", VD_LINE_HANGUP, 0},
    };
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    for (const auto &k : kinds) {
        if (name != k.name)
            continue;
        out.kind = k.kind;
        out.n = k.defaultN;
        if (colon == std::string::npos)
            return true;
        const std::string number = text.substr(colon + 1);
        char *end = nullptr;
        const long n = std::strtol(number.c_str(), &end, 10);
        // Silent and hangup accept 0, which means they act from the first exchange. The periodic
        // kinds need at least 1, because n is their period.
        const long least = (k.kind == VD_LINE_SILENT || k.kind == VD_LINE_HANGUP) ? 0 : 1;
        // The end-pointer check rejects trailing text such as "drop:3x", and the empty check
        // rejects "drop:", which strtol would read as 0.
        if (number.empty() || *end != '\0' || n < least || n > 1000000000L)
            return false;
        out.n = static_cast<int>(n);
        return true;
    }
    return false;
}

void VdLineFaults::arm(const VdLineFault &fault, VdRequestTest when)
{
    armed_ = true;
    triggered_ = false;
    armedHit_ = false;
    triggeredAt_ = 0;
    armedFault_ = fault;
    when_ = std::move(when);
    passLeft_ = 0;
}

void VdLineFaults::clear()
{
    faults_.clear();
    armed_ = false;
    when_ = nullptr;
}

VdLineFaults::Action VdLineFaults::next(const CbReceiver &request)
{
    ++count_;
    Action a;
    if (armed_ && !triggered_ && (!when_ || when_(request))) {
        triggered_ = true;
        triggeredAt_ = count_;
        // Example: crc with n 2, triggered on exchange 5, leaves exchanges 5 and 6 untouched,
        // corrupts 7, then disarms.
        passLeft_ = armedFault_.n;
    }
    if (armed_ && triggered_) {
        if (passLeft_ > 0) {
            --passLeft_;
        } else {
            armedHit_ = true;
            switch (armedFault_.kind) {
            case VD_LINE_DROP: a.drop = true; armed_ = false; break;
            case VD_LINE_CRC: a.corrupt = true; armed_ = false; break;
            case VD_LINE_ECHO: a.echo = true; armed_ = false; break;
            // Silent and hangup stay armed, so they hold on every later exchange until clear() or
            // another arm().
            case VD_LINE_SILENT: a.drop = true; break;
            case VD_LINE_HANGUP: a.hangUp = true; break;
            }
        }
    }
    for (const VdLineFault &f : faults_) {
        // drop:3 drops exchanges 3, 6 and 9; silent:3 drops from exchange 4 on, because after
        // needs count_ above n.
        const bool periodic = f.n > 0 && count_ % static_cast<unsigned long>(f.n) == 0;
        const bool after = count_ > static_cast<unsigned long>(f.n);
        switch (f.kind) {
        case VD_LINE_DROP: a.drop |= periodic; break;
        case VD_LINE_CRC: a.corrupt |= periodic; break;
        case VD_LINE_SILENT: a.drop |= after; break;
        case VD_LINE_ECHO: a.echo |= periodic; break;
        case VD_LINE_HANGUP: a.hangUp |= after; break;
        }
    }
    return a;
}
