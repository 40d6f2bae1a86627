// A bus of virtual drives on a pseudo-terminal, served by its own thread: the drives answer
// the requests addressed to them, the simulation follows real time, the line misbehaves on
// request, and saved non-volatile memory goes to the state file.
// Construct, start(), hand devicePath() to the master; the drives are reachable through
// drive() for inspection from any thread. stop() (or the destructor) ends the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vdlinefaults.h"
#include "virtualdrive.h"

struct VirtualBusConfig {
    std::vector<VirtualDriveConfig> nodes; // empty: one drive at address 1
    bool pace = false;                     // deliver replies at the line rate
    int turnaroundUs = 0;                  // extra delay before each reply
    std::vector<VdLineFault> faults;
    std::string statePath;                 // non-volatile memory file, none when empty
};

class VirtualBus {
public:
    explicit VirtualBus(const VirtualBusConfig &config = VirtualBusConfig());
    ~VirtualBus();
    VirtualBus(const VirtualBus &) = delete;
    VirtualBus &operator=(const VirtualBus &) = delete;

    // Opens the pseudo-terminal and starts serving. False (with a reason) when it cannot.
    bool start(std::string *error = nullptr);
    void stop();
    // The slave side's path, e.g. "/dev/pts/3", for cbBusOpen.
    std::string devicePath() const;

    int driveCount() const { return static_cast<int>(drives_.size()); }
    VirtualDrive *drive(int index) const;
    VirtualDrive *driveAt(int address) const; // by its current bus address

    // Arms a fault for a chosen moment (VdLineFaults::arm); clearFaults() removes the
    // configured and armed faults, so the same bus behaves again (a hung-up line stays down).
    // Both may be called from any thread.
    void armFault(const VdLineFault &fault, VdRequestTest when = {});
    void clearFaults();
    bool armedFaultHit() const;
    // When the armed fault hit its exchange (meaningful once armedFaultHit()), and the number
    // of the exchange that set it off (VdLineFaults::armedTriggeredAt, 0 before).
    std::chrono::steady_clock::time_point armedFaultHitTime() const;
    unsigned long armedFaultTriggeredAt() const;
    // When each exchange from the armed fault's hit on took place (the hit first), until the
    // next arm: the gaps show how the master went on after the fault.
    std::vector<std::chrono::steady_clock::time_point> exchangesSinceHit() const;

    // True once the line has been hung up (fault option); the thread has then stopped.
    bool hungUp() const { return hungUp_; }
    unsigned long exchanges() const { return exchanges_; }
    unsigned long droppedPackets() const { return dropped_; }

private:
    void serve();
    void saveState();

    VirtualBusConfig config_;
    std::vector<std::unique_ptr<VirtualDrive>> drives_;
    std::vector<double> lag_; // how far each drive's clock has fallen behind real time
    struct Line;
    std::unique_ptr<Line> line_;
    mutable std::mutex faultLock_; // the line's faults, armed from other threads
    std::chrono::steady_clock::time_point hitTime_; // guarded by faultLock_
    std::vector<std::chrono::steady_clock::time_point> sinceHit_; // guarded by faultLock_
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hungUp_{false};
    std::atomic<unsigned long> exchanges_{0};
    std::atomic<unsigned long> dropped_{0};
};
