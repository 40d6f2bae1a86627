// Private state of a VirtualDrive, shared by the source files that implement the drive
// (lifecycle, registers, supervision, homing, measurement), and the bit and code names of its
// registers. Not part of the library's API; every member is guarded by the drive's lock and
// touched only by the serving thread or a public method holding it.
#pragma once

#include "vdaddresses.h"
#include "vdcapture.h"
#include "vdcmdbuffer.h"
#include "vdloader.h"
#include "vdparams.h"
#include "vdservo.h"
#include "virtualdrive.h"

#include <map>
#include <memory>

// Fault register bits (parameter 552).
enum : uint32_t {
    VD_FAULT_TRACKING = 0x2,
    VD_FAULT_OVER_CURRENT = 0x4,
    VD_FAULT_FEEDBACK = 0x10,
    VD_FAULT_OVER_TEMPERATURE = 0x20,
    VD_FAULT_UNDER_VOLTAGE = 0x40,
    VD_FAULT_OVER_VOLTAGE = 0x80,
    VD_FAULT_OVER_VELOCITY = 0x400,
    VD_FAULT_INIT = 0x800,
    VD_FAULT_MOTION = 0x1000,
    VD_FAULT_MOTION_RANGE = 0x2000,
};

// Status register bits (parameter 553).
enum : uint32_t {
    VD_ST_TARGET_REACHED = 0x2,
    VD_ST_RECOVERING = 0x4,
    VD_ST_RUN = 0x8,
    VD_ST_ENABLED = 0x10,
    VD_ST_FAULT_STOP = 0x20,
    VD_ST_TRACKING_WARN = 0x40,
    VD_ST_STO = 0x80,
    VD_ST_READY = 0x100,
    VD_ST_BRAKING = 0x400,
    VD_ST_HOMING = 0x800,
    VD_ST_INITIALIZED = 0x1000,
    VD_ST_VOLTAGES_GOOD = 0x2000,
    VD_ST_PERMANENT_STOP = 0x8000,
};

// Enable input bits (parameter 2534).
enum : uint32_t {
    VD_IN_ENABLE = 0x1,
    VD_IN_POS_FEED = 0x2,
    VD_IN_NEG_FEED = 0x4,
    VD_IN_HOME = 0x8,
    VD_IN_CLEAR_FAULTS = 0x10,
};

enum VdHomingPhase { VD_HOME_IDLE, VD_HOME_SWITCH, VD_HOME_INDEX, VD_HOME_HARD_STOP,
                     VD_HOME_OFFSET };

enum VdMeasurePhase { VD_MEAS_IDLE, VD_MEAS_RESISTANCE, VD_MEAS_INDUCTANCE };

// Result codes of the resistance and inductance measurement (parameter 8104).
enum : int32_t {
    VD_MEAS_RUNNING = 100,
    VD_MEAS_OK = 800,
    VD_MEAS_FAULTED = 801,
    VD_MEAS_NO_ENABLE_INPUT = 802,
    VD_MEAS_MOVING = 803,
    VD_MEAS_VOLTAGE = 804,
};

struct VirtualDrive::State {
    VdModelLimits model{};
    VdMotorRatings motorRatings;
    double baseRate = 20000;
    double dt = 1.0 / 20000;
    VdParameters params;
    std::unique_ptr<VdServo> servo;
    VdCapture capture;
    VdCommandBuffer cmdbuf;
    VdLoader loader;

    double time = 0;
    unsigned long ticks = 0;
    unsigned long exchanges = 0;
    int address = 1;
    bool loaderMode = false;
    bool silent = false;
    double silentUntil = 0;
    bool pendingLoader = false;
    int pendingAddress = -1;

    std::map<uint16_t, int32_t> nv; // the non-volatile memory
    bool nvSaved = false;
    uint16_t selected = 0;          // instant commands' selected address

    // Settings that take effect at start
    double countsPerRev = 40000;
    int motorType = 3, feedbackDevice = 1;

    // Drive state
    uint32_t faults = 0;
    bool bridge = false;
    bool initialized = false;
    double initAt = 0;
    bool permanentStop = false;
    bool recovering = false;
    bool wantedBefore = false;
    int64_t setpoint = 0;
    uint32_t physInputs = 0;
    uint32_t enableInputs = VD_IN_ENABLE | VD_IN_POS_FEED | VD_IN_NEG_FEED;
    uint32_t forcedInputs = 0;
    double analog[4] = {0, 0, 0, 0};
    int posTrackTicks = 0, velTrackTicks = 0;
    double brakeTimer = 0;
    bool brakeEngaged = true;
    bool limitStopped = false;

    // Homing
    int homingPhase = VD_HOME_IDLE;
    double homingDir = -1;
    bool homeOnStart = false;
    double lastTurn = 0;

    // Measurement
    int measurePhase = VD_MEAS_IDLE;
    double measureT0 = 0;
    double measuredR = 0;
    double measureStepAt = 0;       // when the inductance step was applied, 0 before
};
