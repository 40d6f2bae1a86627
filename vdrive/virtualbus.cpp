/*
 * Runs a set of virtual drives behind one pseudo-terminal on a background thread that start()
 * launches and stop() joins. Each pass of the serve loop reads bytes and first advances every
 * drive's simulated clock to the line's elapsed time. It then feeds the bytes to the framer, and
 * each complete request goes to the first drive that answers its address. The reply passes through
 * the line's fault injector before it is delayed and written. Fault state, the hit time and the
 * post-hit exchange times are shared with other threads under faultLock_, while the counters are
 * published through atomics.
 */
#include "virtualbus.h"

#include "vdprotocol.h"
#include "vdpty.h"
#include "vdstatefile.h"

#include <chrono>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

// Per-line state kept behind a pointer: the pseudo-terminal, the packet framer, the fault injector
// and the time origin from which every drive clock and framer timestamp is measured.
struct VirtualBus::Line {
    VdPty pty;
    VdFramer framer;
    VdLineFaults faults;
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch).count();
    }
};

VirtualBus::VirtualBus(const VirtualBusConfig &config) : config_(config), line_(new Line)
{
    // An empty node list still yields one drive with the default configuration, so drives_ and
    // config_.nodes keep the same length and saveState can index both with one counter.
    if (config_.nodes.empty())
        config_.nodes.push_back(VirtualDriveConfig());
    VdNvImages images;
    if (!config_.statePath.empty())
        vdReadStateFile(config_.statePath, images);
    for (const VirtualDriveConfig &c : config_.nodes) {
        drives_.emplace_back(new VirtualDrive(c));
        // Stored images are keyed by the configured address; a node with no entry keeps whatever
        // its own start produced.
        auto it = images.find(c.address);
        if (it != images.end())
            drives_.back()->setNvImage(it->second);
    }
    line_->faults.configure(config_.faults);
    // One lag entry per drive, all starting at zero; only serve() reads and grows them.
    lag_.assign(drives_.size(), 0.0);
}

VirtualBus::~VirtualBus() { stop(); }

bool VirtualBus::start(std::string *error)
{
    // A second call while the thread runs does nothing and reports success.
    if (thread_.joinable())
        return true;
    if (!line_->pty.open(error))
        return false;
    stopping_ = false;
    // stopping_ is reset before the thread starts, so a bus stopped earlier can serve again.
    thread_ = std::thread([this] { serve(); });
    return true;
}

void VirtualBus::stop()
{
    // The flag is checked at the top of each serve pass, so the join waits for the current read
    // and the packets it produced; the pty is closed only after the thread is gone.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    line_->pty.close();
}

std::string VirtualBus::devicePath() const { return line_->pty.devicePath(); }

VirtualDrive *VirtualBus::drive(int index) const
{
    // Out-of-range indices, negative ones included, give nullptr.
    return index >= 0 && index < driveCount() ? drives_[static_cast<size_t>(index)].get()
                                              : nullptr;
}

VirtualDrive *VirtualBus::driveAt(int address) const
{
    // Linear search on each drive's current address, which can change after a restart; the first
    // match wins.
    for (const auto &d : drives_)
        if (d->address() == address)
            return d.get();
    return nullptr;
}

void VirtualBus::armFault(const VdLineFault &fault, VdRequestTest when)
{
    std::lock_guard<std::mutex> g(faultLock_);
    line_->faults.arm(fault, std::move(when));
    // The list of exchange times restarts with each arm, so it only describes the latest armed
    // fault.
    sinceHit_.clear();
}

void VirtualBus::clearFaults()
{
    std::lock_guard<std::mutex> g(faultLock_);
    line_->faults.clear();
}

bool VirtualBus::armedFaultHit() const
{
    std::lock_guard<std::mutex> g(faultLock_);
    return line_->faults.armedHit();
}

std::chrono::steady_clock::time_point VirtualBus::armedFaultHitTime() const
{
    std::lock_guard<std::mutex> g(faultLock_);
    return hitTime_;
}

unsigned long VirtualBus::armedFaultTriggeredAt() const
{
    std::lock_guard<std::mutex> g(faultLock_);
    return line_->faults.armedTriggeredAt();
}

std::vector<std::chrono::steady_clock::time_point> VirtualBus::exchangesSinceHit() const
{
    std::lock_guard<std::mutex> g(faultLock_);
    return sinceHit_;
}

void VirtualBus::saveState()
{
    if (config_.statePath.empty())
        return;
    VdNvImages images;
    for (size_t i = 0; i < drives_.size(); ++i)
        images[config_.nodes[i].address] = drives_[i]->nvImage();
    vdWriteStateFile(config_.statePath, images);
}

void VirtualBus::serve()
{
    Line &line = *line_;
    uint8_t input[512];
    uint8_t reply[CB_MAX_PAYLOAD + 8];
    uint8_t echo[CB_MAX_PAYLOAD + 8];
    using namespace std::chrono;
#if defined(__linux__)
    // Pacing sleeps until each byte's turn on the line; the default timer slack (50 us) would
    // let every wait overrun by that much and make the drive slower than the line it models.
    if (config_.pace)
        (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif

    while (!stopping_) {
        // The read returns a byte count, or a negative value when no program holds the slave side.
        const int n = line.pty.read(input, sizeof input, 5);
        const double now = line.seconds();
        // Drives are advanced before the read result is checked, so their simulation keeps running
        // while no master is attached.
        for (size_t k = 0; k < drives_.size(); ++k) {
            VirtualDrive &d = *drives_[k];
            std::lock_guard<std::mutex> g(d.lock());
            // After a stall of the host the drives' time falls behind rather than racing
            // through the lost time in one go.
            double target = now - lag_[k];
            // Catch-up per pass is capped at half a second: with now = 10.0, no lag and a drive at
            // 8.0, the gap of 2.0 adds 1.5 to the lag and the drive advances only to 8.5.
            if (target - d.timeLocked() > 0.5) {
                lag_[k] += target - d.timeLocked() - 0.5;
                target = now - lag_[k];
            }
            d.advanceToLocked(target);
        }
        if (n < 0) {
            // No program holds the line: look again shortly.
            std::this_thread::sleep_for(milliseconds(2));
            continue;
        }
        for (int i = 0; i < n; ++i) {
            // feed returns true only when a packet completes; the framer gets milliseconds since
            // the epoch, and its drop count is mirrored for other threads.
            if (!line.framer.feed(input[i], now * 1000.0)) {
                dropped_ = line.framer.droppedPackets();
                continue;
            }
            const CbReceiver &request = line.framer.packet();
            int size = 0;
            bool saved = false;
            // Only the first drive that answers the address handles the request; size stays 0 when
            // none does or when that drive is silent.
            for (const auto &d : drives_) {
                std::lock_guard<std::mutex> g(d->lock());
                if (!d->answersLocked(request.address))
                    continue;
                size = d->handleLocked(request, reply);
                break;
            }
            // Every drive's saved flag is taken, even for requests nobody answered, so each save
            // reaches the state file.
            for (const auto &d : drives_)
                saved |= d->takeNvSaved();
            if (saved)
                saveState();
            if (size == 0)
                continue;

            VdLineFaults::Action action;
            {
                std::lock_guard<std::mutex> g(faultLock_);
                // hitTime_ is set only on the transition into the hit state, so later exchanges do
                // not move it.
                const bool hitBefore = line.faults.armedHit();
                action = line.faults.next(request);
                if (!hitBefore && line.faults.armedHit())
                    hitTime_ = steady_clock::now();
                // Bounded, for a bus that serves on for hours after a hit.
                if (line.faults.armedHit() && sinceHit_.size() < 100000)
                    sinceHit_.push_back(steady_clock::now());
                exchanges_ = line.faults.exchanges();
            }
            if (action.hangUp) {
                // Returning ends the thread; stop() still joins it and closes the pty again.
                line.pty.close();
                hungUp_ = true;
                return;
            }
            if (action.drop)
                continue;
            // Flips bits in the reply's last byte so the master receives a damaged packet.
            if (action.corrupt)
                reply[size - 1] ^= 0x5A;

            // A reply starts after the whole request has crossed the line (when pacing) and
            // after the turnaround delay.
            const int requestBytes = request.expectedLength + (cbSizeClass(request.id) == 4 ? 5 : 4);
            // With a size class of 4, a 6-byte payload makes 11 bytes on the line, otherwise 10;
            // when pacing, the reply is due at the packet's start plus that many byte times, and
            // the turnaround delay is added in both cases.
            double due = now;
            if (config_.pace)
                due = std::max(due, line.framer.packetStartMs() / 1000.0 +
                                        requestBytes * VdPty::byteSeconds());
            due += config_.turnaroundUs * 1e-6;
            // The wait is measured against the clock after handling, so time spent in the drive
            // counts towards the delay.
            const double wait = due - line.seconds();
            if (wait > 0)
                std::this_thread::sleep_for(duration<double>(wait));

            // When the fault asks for an echo, the request is rebuilt and written ahead of the
            // reply.
            if (action.echo) {
                const int echoSize = vdBuildPacket(request.id, request.address, request.payload,
                                                   request.expectedLength, echo);
                line.pty.write(echo, echoSize, config_.pace);
            }
            line.pty.write(reply, size, config_.pace);
        }
    }
}
