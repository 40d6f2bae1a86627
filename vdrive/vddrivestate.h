// Private state of a VirtualDrive, shared by the source files that implement the drive
// (lifecycle, registers, supervision, homing, measurement), and the bit and code names of its
// registers. Not part of the library's API; every member is guarded by the drive's lock and
// touched only by the serving thread or a public method holding it.
#pragma once

#include "drive.h"
#include "vdcapture.h"
#include "vdcmdbuffer.h"
#include "vdloader.h"
#include "vdparams.h"
#include "vdservo.h"
#include "virtualdrive.h"

#include <map>
#include <memory>

enum VdHomingPhase { VD_HOME_IDLE, VD_HOME_SWITCH, VD_HOME_INDEX, VD_HOME_HARD_STOP,
                     VD_HOME_OFFSET };

enum VdMeasurePhase { VD_MEAS_IDLE, VD_MEAS_RESISTANCE, VD_MEAS_INDUCTANCE };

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
    uint32_t enableInputs = enableBit::Enable | enableBit::PosFeed | enableBit::NegFeed;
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
