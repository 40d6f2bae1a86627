// One simulated drive node: identity and versions, parameter memory with limits and the device
// status word, the servo model with its faults, homing and measurement, the capture buffer,
// the command buffer and the firmware loader; it answers the requests addressed to it.
// Thread-safe: the public methods lock the drive; the serving thread takes lock() itself and
// then calls the *Locked methods. Time is simulated seconds, advanced by the owner.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "cbreceiver.h"

struct VirtualDriveConfig {
    int address = 1;
    int deviceType = 11001;   // family = type / 100: 40, 50, 60 Brisk; 110, 114 Lumo
    bool inLoader = false;    // starts in its firmware loader
    int32_t serial = 0;       // 0: derived from the address
    int firmwareVersion = 1052, firmwareCompat = 1048;
    int coreVersion = 1064, coreCompat = 1050;
    int protocolVersion = 25, protocolCompat = 25;
    int loaderVersion = 1262, loaderCompat = 1200;
    int loaderProtocolVersion = 22, loaderProtocolCompat = 20;
    double restartSeconds = 0.4; // silence after a restart command
    // A worn flash for upgrade tests: 1 the I/O side flash keeps a bit it should clear (its
    // check then fails), 2 the QuarnelCore image fails its verification after programming.
    int flashDefect = 0;
};

class VirtualDrive {
public:
    explicit VirtualDrive(const VirtualDriveConfig &config);
    ~VirtualDrive();
    VirtualDrive(const VirtualDrive &) = delete;
    VirtualDrive &operator=(const VirtualDrive &) = delete;

    // ---- Inspection and control (any thread) ----
    int address();
    bool inLoader();
    bool isSilent();                 // restarting: requests go unanswered
    int deviceType() const { return config_.deviceType; }
    double captureClockHz() const;
    // Reads an address as a parameter read on the bus does (0x4000|a minimum, 0x8000|a max).
    int32_t parameter(uint16_t address16);
    // Writes as a bus write does; returns the refusal bits (0 = accepted).
    int32_t setParameter(uint16_t address, int32_t value);
    // The value a parameter has in the non-volatile memory (what the last save stored), or its
    // default when no save has stored it.
    int32_t savedParameter(uint16_t address);
    uint32_t statusWord();
    uint32_t faultWord();
    bool isEnabled();
    double position();               // counts
    double velocity();               // counts per control period
    int32_t setpoint();
    double busVolts();
    // Physical inputs: GPI bits (parameter 128) and the enable inputs (bit 0 enable, 1 positive
    // and 2 negative feed enable, 3 home switch, 4 clear faults); the home switch also follows
    // the axis. Analog inputs in volts (-10..10).
    void setPhysicalInputs(uint32_t bits);
    void setEnableInputs(uint32_t bits);
    void setAnalogInput(int channel, double volts);
    void setSupplyVolts(double volts);
    // Power off and on: RAM values, a one-time bus address and the loader are left behind.
    void powerCycle();
    // Runs the simulation for `seconds` (tests without a bus).
    void run(double seconds);
    double time();
    std::map<uint16_t, int32_t> nvImage();
    void setNvImage(const std::map<uint16_t, int32_t> &image); // loaded at the next start
    // True once after the drive saved its non-volatile memory.
    bool takeNvSaved();
    std::vector<uint16_t> loaderIoFlash(int *words);
    std::vector<uint16_t> loaderCoreImage();
    unsigned long exchanges();       // requests answered

    // ---- Serving thread ----
    std::mutex &lock() { return mutex_; }
    void advanceToLocked(double seconds);
    double timeLocked() const;
    bool answersLocked(uint8_t address) const;
    // Handles a complete request addressed to this node; writes the reply packet into `out`
    // (CB_MAX_PAYLOAD + 5 bytes) and returns its size, 0 for no reply.
    int handleLocked(const CbReceiver &request, uint8_t *out);

private:
    friend class VdItemAdapter;
    friend class VdBufferAdapter;
    struct State;

    // Lifecycle
    void startLocked(bool loader);
    void restartLocked(bool loader, double silence);
    void stepLocked();
    void controlTickLocked();
    void applySettingsLocked();

    // Registers (vdregisters.cpp)
    int32_t readLocked(uint16_t address16);
    int32_t readLiveLocked(uint16_t address);
    int32_t writeLocked(uint16_t address, int32_t value);
    int32_t writeSpecialLocked(uint16_t address, int32_t value, bool &handled);
    void refuseLocked(int32_t bits);

    // Supervision (vdsupervisor.cpp)
    void superviseLocked();
    void tripLocked(uint32_t faultBit, int32_t location);
    void updateEnableLocked();
    uint32_t statusLocked();
    uint32_t enableInputsLocked();

    // Homing and measurement (vdhoming.cpp, vdmeasure.cpp)
    int32_t startHomingLocked();
    void homingTickLocked();
    int32_t startMeasurementLocked();
    void measurementTickLocked();

    void setSetpointLocked(int64_t value);
    void updateTargetLocked();
    void captureSampleLocked();

    VirtualDriveConfig config_;
    std::mutex mutex_;
    std::unique_ptr<State> s_;
};
