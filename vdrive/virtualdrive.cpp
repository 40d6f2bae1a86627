// Lifecycle of a virtual drive node and its answers to requests: start, restart, power cycle,
// the simulation step, and the instant, buffered and clock commands.
#include "virtualdrive.h"

#include "cbcommands.h"
#include "cbitem.h"
#include "vddrivestate.h"
#include "vdprotocol.h"

#include <cmath>

using namespace reg;

// Instant commands act on the drive's parameters, with parameters 9 and 10 selecting the
// return data.
class VdItemAdapter : public VdItemTarget {
public:
    explicit VdItemAdapter(VirtualDrive &d) : d_(d) {}
    // Writes go through writeLocked, the same path the override table and the command buffer use,
    // and its refusal bits are returned unchanged.
    int32_t writeItem(uint16_t address, int32_t value) override
    {
        return d_.writeLocked(address, value);
    }
    void refuse(int32_t bits) override { d_.refuseLocked(bits); }
    // The return form and the address read for each reply both come from the drive's own
    // parameters, so an instant write to them affects every later instant reply.
    int returnForm() const override { return d_.s_->params.value(RETURN_FORM); }
    int32_t returnValue() override
    {
        return d_.readLocked(static_cast<uint16_t>(d_.s_->params.value(RETURN_ADDRESS)));
    }

private:
    VirtualDrive &d_;
};

// Buffered commands queue their writes; their own items 9 and 10 select what the replies
// carry (typically the free space, so that a stream can pace itself).
class VdBufferAdapter : public VdItemTarget {
public:
    explicit VdBufferAdapter(VirtualDrive &d) : d_(d) {}
    int32_t writeItem(uint16_t address, int32_t value) override
    {
        VirtualDrive::State &s = *d_.s_;
        // In the loader the queue is closed: every buffered write is refused with Nack.
        if (s.loaderMode) {
            refuse(deviceStatusBit::Nack);
            return deviceStatusBit::Nack;
        }
        // These two are validated like parameters but stored in the command buffer, leaving the
        // instant command's parameters 9 and 10 untouched.
        if (address == RETURN_ADDRESS || address == RETURN_FORM) {
            const int32_t bits = s.params.checkWrite(address, value);
            if (bits) {
                refuse(bits);
                return bits;
            }
            if (address == RETURN_ADDRESS)
                s.cmdbuf.returnAddress = value;
            else
                s.cmdbuf.returnForm = value;
            return 0;
        }
        int32_t bits = s.params.checkWrite(address, value);
        // A valid write that finds the queue full is refused with Nack; nothing is applied here,
        // because stepLocked drains the queue later.
        if (!bits && !s.cmdbuf.push(address, value))
            bits = deviceStatusBit::Nack;
        if (bits)
            refuse(bits);
        return bits;
    }
    void refuse(int32_t bits) override { d_.refuseLocked(bits); }
    int returnForm() const override { return d_.s_->cmdbuf.returnForm; }
    int32_t returnValue() override
    {
        // Reads the address the buffered commands selected, through the same readLocked path as
        // the instant adapter.
        return d_.readLocked(static_cast<uint16_t>(d_.s_->cmdbuf.returnAddress));
    }

private:
    VirtualDrive &d_;
};

namespace {

// Per-family numbers chosen by modelOf: the limits handed to the parameter memory, the motor's
// electrical and mechanical ratings, and the base simulation rate in steps per second.
struct Model {
    VdModelLimits limits;
    VdMotorRatings motor;
    double baseRate;
};

Model modelOf(int deviceType)
{
    Model m;
    // The family is the type divided by 100: 11001 gives 110, 4001 gives 40.
    const int family = deviceType / 100;
    // Only these three families set motor ratings here; all others keep VdMotorRatings' defaults
    // and run at 20000 steps per second.
    if (family == 40 || family == 50 || family == 60) {
        m.limits = {false, 18000, 20000, 8000};
        m.motor.supplyVolts = 160;
        m.motor.resistance = 2.0;
        m.motor.inductance = 5e-3;
        m.motor.torqueConstant = 0.2;
        m.motor.inertia = 1.1e-4;
        m.motor.busCapacitance = 4.7e-4;
        m.baseRate = 17500;
    } else {
        // In family 110 the last digit picks the variant: 11001 counts as pro and gets 25000,
        // while 11000 gets 12000; family 114 is always pro.
        const bool pro = family == 114 || (family == 110 && deviceType % 10 != 0);
        m.limits = {true, pro ? 25000 : 12000, 6000, 1800};
        m.baseRate = 20000;
    }
    return m;
}

} // namespace

VirtualDrive::VirtualDrive(const VirtualDriveConfig &config) : config_(config), s_(new State)
{
    const Model m = modelOf(config.deviceType);
    s_->model = m.limits;
    s_->motorRatings = m.motor;
    s_->baseRate = m.baseRate;
    // dt is one base step: a rate of 20000 gives 50 microseconds per step.
    s_->dt = 1.0 / m.baseRate;
    s_->servo.reset(new VdServo(m.motor, m.baseRate));
    s_->address = config.address;
    // A zero serial is derived from the address, so each address on a bus gets its own serial;
    // address 2 gives 20102026.
    if (config_.serial == 0)
        config_.serial = 20100000 + config.address * 1013;
    // The drive leaves the constructor already started, in the loader when the configuration asks
    // for it.
    startLocked(config.inLoader);
}

VirtualDrive::~VirtualDrive() = default;

double VirtualDrive::captureClockHz() const { return s_->baseRate; }

// Brings the drive to its state right after power-up or a restart. Identity and versions go into
// parameter memory, the loader or firmware side is set up, the servo is rebuilt and all run state
// is cleared. Only the firmware path loads the non-volatile image, runs the override table and
// applies settings.
void VirtualDrive::startLocked(bool loader)
{
    State &s = *s_;
    s.silent = false;
    s.loaderMode = loader;
    s.params.reset(s.model, loader);
    s.params.store(SERIAL, config_.serial);
    s.params.store(DEVICE_TYPE, config_.deviceType);
    if (loader) {
        s.params.store(FIRMWARE, config_.loaderVersion);
        s.params.store(FIRMWARE_COMPAT, config_.loaderCompat);
        s.params.store(PROTOCOL, config_.loaderProtocolVersion);
        s.params.store(PROTOCOL_COMPAT, config_.loaderProtocolCompat);
        s.loader.setDefect(config_.flashDefect);
        s.loader.enter();
    } else {
        s.params.store(FIRMWARE, config_.firmwareVersion);
        s.params.store(FIRMWARE_COMPAT, config_.firmwareCompat);
        s.params.store(CORE, config_.coreVersion);
        s.params.store(CORE_COMPAT, config_.coreCompat);
        s.params.store(PROTOCOL, config_.protocolVersion);
        s.params.store(PROTOCOL_COMPAT, config_.protocolCompat);
        // XOR with a fixed constant is one-to-one, so distinct serials give distinct UIDs.
        s.params.store(UID, static_cast<int32_t>(0x2A000000u ^ static_cast<uint32_t>(config_.serial)));
        s.params.loadNvImage(s.nv);
    }

    // The shaft stays where it is; everything electrical and every loop starts afresh.
    const double theta = s.servo->motor().theta;
    const double supply = s.servo->motor().ratings().supplyVolts;
    // Rebuilding the servo resets its electrical state and loops; the shaft angle and supply
    // voltage are carried over from the old one.
    s.servo.reset(new VdServo(s.motorRatings, s.baseRate));
    s.servo->motor().setSupplyVolts(supply);
    s.servo->motor().theta = theta;

    s.capture.reset();
    s.cmdbuf.clear();
    s.selected = 0;
    s.faults = 0;
    s.bridge = false;
    s.initialized = false;
    // Initialization is scheduled 50 ms of simulated time after the start.
    s.initAt = s.time + 0.05;
    s.permanentStop = false;
    s.recovering = false;
    s.wantedBefore = false;
    s.setpoint = 0;
    s.forcedInputs = 0;
    s.posTrackTicks = s.velTrackTicks = 0;
    s.brakeEngaged = true;
    s.limitStopped = false;
    s.homingPhase = VD_HOME_IDLE;
    s.measurePhase = VD_MEAS_IDLE;
    if (!loader) {
        // An FBR of 1000 gives 4000 counts per revolution.
        s.countsPerRev = 4.0 * s.params.value(FBR);
        s.motorType = s.params.value(MT);
        s.feedbackDevice = s.params.value(FBD);
        // Homing at start needs both bits of the mask set; either one alone is not enough.
        s.homeOnStart = (s.params.value(HOMING) & 0xA0) == 0xA0;
        // The override table writes its values once at every start.
        for (int i = 0; i < 3; ++i) {
            // Slots with address 0 are unused; the refusal bits of each override write are
            // ignored.
            const int32_t a = s.params.value(static_cast<uint16_t>(OVERRIDE_ADDR1 + i));
            if (a != 0)
                (void)writeLocked(static_cast<uint16_t>(a),
                                  s.params.value(static_cast<uint16_t>(OVERRIDE_VAL1 + i)));
        }
        // The status word is cleared after the override writes, and the settings are applied last
        // so they see the overridden values.
        s.params.store(DEVICE_STATUS, 0);
        applySettingsLocked();
    }
}

// Goes quiet without restarting yet: the bridge is switched off now, and stepLocked performs the
// actual start in the mode stored here once silentUntil passes.
void VirtualDrive::restartLocked(bool loader, double silence)
{
    State &s = *s_;
    s.silent = true;
    s.silentUntil = s.time + silence;
    s.pendingLoader = loader;
    s.bridge = false;
    s.servo->setBridge(false);
}

void VirtualDrive::advanceToLocked(double seconds)
{
    State &s = *s_;
    // Only whole dt steps are run, and the remainder carries to the next call: at 50 µs per step,
    // advancing from 0 to 0.00012 s runs two steps and leaves the time at 0.0001.
    while (s.time + s.dt <= seconds) {
        stepLocked();
        s.time += s.dt;
    }
}

double VirtualDrive::timeLocked() const { return s_->time; }

void VirtualDrive::stepLocked()
{
    State &s = *s_;
    // While silent nothing is simulated; the first step at or past silentUntil applies a pending
    // address, if one was set, and starts again.
    if (s.silent) {
        if (s.time >= s.silentUntil) {
            if (s.pendingAddress >= 0)
                s.address = s.pendingAddress;
            s.pendingAddress = -1;
            startLocked(s.pendingLoader);
        }
        return;
    }
    if (s.loaderMode) {
        // When the loader is told to start the firmware, the drive goes silent for restartSeconds
        // and comes back in firmware mode at address 16.
        if (s.loader.takeStart()) {
            s.pendingAddress = 16; // the new firmware's one-time address
            restartLocked(false, config_.restartSeconds);
        }
        return;
    }
    if (!s.cmdbuf.empty()) {
        // CMDBUF_PERIOD counts in units of 100 µs: a value of 10 puts 1 ms between queued writes.
        const double period = s.params.value(CMDBUF_PERIOD) * 1e-4;
        s.cmdbuf.advance(s.dt, period,
                         [this](uint16_t a, int32_t v) { (void)writeLocked(a, v); });
    }
    // The servo steps at the base rate and reports when a control period ends; only then do the
    // control-rate tasks run, while capture is offered a sample on every base step.
    if (s.servo->step())
        controlTickLocked();
    captureSampleLocked();
}

// Counts control periods for the clock command, then runs measurement, homing, supervision, enable
// and target updates in that order, so each sees what the earlier ones changed in this period.
void VirtualDrive::controlTickLocked()
{
    State &s = *s_;
    ++s.ticks;
    measurementTickLocked();
    homingTickLocked();
    superviseLocked();
    updateEnableLocked();
    updateTargetLocked();
}

void VirtualDrive::captureSampleLocked()
{
    State &s = *s_;
    if (!s.capture.wantsSample())
        return;
    const VdSignals &g = s.servo->signals();
    const double amps = drive::countsPerAmpere;
    const double bus = s.servo->motor().busVolts;
    // One word per capture source, in captureSource order: currents are scaled by countsPerAmpere,
    // output and flux voltages by 16383, PWM duties by 16384, the bus voltage to hundredths of a
    // volt and the I2t value to thousandths.
    const int32_t words[captureSource::Count] = {
        static_cast<int32_t>(std::lround(g.torqueRef * amps)),
        static_cast<int32_t>(std::lround(g.torqueMeas * amps)),
        static_cast<int32_t>(std::lround(g.velRef)),
        static_cast<int32_t>(std::lround(g.velMeas)),
        static_cast<int32_t>(std::llround(g.posRef)),
        static_cast<int32_t>(std::llround(g.posMeas)),
        static_cast<int32_t>(std::llround(g.posRef - g.posMeas)),
        static_cast<int32_t>(std::lround(g.outputVoltage * 16383)),
        static_cast<int32_t>(std::lround(bus * 100)),
        static_cast<int32_t>(std::lround(g.pwm[0] * 16384)),
        static_cast<int32_t>(std::lround(g.pwm[1] * 16384)),
        static_cast<int32_t>(std::lround(g.pwm[2] * 16384)),
        static_cast<int32_t>(std::lround(g.velIntegral * amps)),
        static_cast<int32_t>(std::lround(s.servo->i2t() * 1000)),
        static_cast<int32_t>(std::lround(g.fluxCurrent * amps)),
        static_cast<int32_t>(std::lround(g.fluxVoltage * 16383)),
    };
    s.capture.record(words);
}

bool VirtualDrive::answersLocked(uint8_t address) const
{
    return address == s_->address;
}

int VirtualDrive::handleLocked(const CbReceiver &request, uint8_t *out)
{
    State &s = *s_;
    // A restarting drive returns 0, so the bus writes nothing.
    if (s.silent)
        return 0;
    uint8_t reply[CB_MAX_PAYLOAD];
    int n = 0;
    uint8_t id = 0;
    switch (request.id) {
    case CBCMD_INSTANT_CMD: {
        VdItemAdapter target(*this);
        // Instant and buffered commands share the item runner but keep separate item selections
        // and use different adapters, so their writes reach different targets.
        n = vdRunItems(request.payload, request.expectedLength, s.selected, target, reply);
        id = CBCMD_INSTANT_CMD_RET;
        break;
    }
    case CBCMD_BUFFERED_CMD: {
        VdBufferAdapter target(*this);
        n = vdRunItems(request.payload, request.expectedLength, s.cmdbuf.selected, target, reply);
        id = CBCMD_BUFFERED_CMD_RET;
        break;
    }
    case CBCMD_GET_CLOCK: {
        // The clock counts control periods (2500 per second) and wraps at 16 bits.
        const auto clock = static_cast<uint16_t>(s.ticks & 0xFFFF);
        // The low byte goes first: 70000 ticks wrap to 4464 (0x1170), sent as 0x70 and then 0x11.
        reply[0] = static_cast<uint8_t>(clock & 0xFF);
        reply[1] = static_cast<uint8_t>(clock >> 8);
        n = 2;
        id = CBCMD_GET_CLOCK_RET;
        break;
    }
    default:
        return 0; // a command this drive does not know gets no answer
    }
    // Counted only for requests that get an answer; the reply carries the current address, which
    // can differ from the configured one after a restart.
    ++s.exchanges;
    return vdBuildPacket(id, static_cast<uint8_t>(s.address), reply, n, out);
}
