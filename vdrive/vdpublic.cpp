// The public, locking side of VirtualDrive: what tests and the window use to inspect and steer
// a drive while the serving thread runs it.
#include "virtualdrive.h"

#include "vddrivestate.h"

#include <cmath>

using namespace reg;


// Each public call holds mutex_ for its whole body and then calls the *Locked helpers, which
// expect the lock to be held already. Calling a public method from inside another one would lock a
// std::mutex twice on one thread.
int VirtualDrive::address() { std::lock_guard<std::mutex> g(mutex_); return s_->address; }
bool VirtualDrive::inLoader() { std::lock_guard<std::mutex> g(mutex_); return s_->loaderMode; }
bool VirtualDrive::isSilent() { std::lock_guard<std::mutex> g(mutex_); return s_->silent; }

// readLocked takes the view from the top two address bits, so 0x4000|a reads the minimum of a,
// 0x8000|a its maximum, and 0xC000|a reads 0.
int32_t VirtualDrive::parameter(uint16_t address16)
{
    std::lock_guard<std::mutex> g(mutex_);
    return readLocked(address16);
}

// Returns the refusal bits, or 0 when the write was taken. Any refusal is also ORed into
// DEVICE_STATUS.
int32_t VirtualDrive::setParameter(uint16_t address, int32_t value)
{
    std::lock_guard<std::mutex> g(mutex_);
    return writeLocked(address, value);
}

// Prefers the saved image, then the definition's default, and gives 0 for an address that is
// neither saved nor defined.
int32_t VirtualDrive::savedParameter(uint16_t address)
{
    std::lock_guard<std::mutex> g(mutex_);
    const auto it = s_->nv.find(address);
    if (it != s_->nv.end())
        return it->second;
    const VdParamDef *d = s_->params.find(address);
    return d ? d->def : 0;
}

uint32_t VirtualDrive::statusWord() { std::lock_guard<std::mutex> g(mutex_); return statusLocked(); }
uint32_t VirtualDrive::faultWord() { std::lock_guard<std::mutex> g(mutex_); return s_->faults; }
bool VirtualDrive::isEnabled() { std::lock_guard<std::mutex> g(mutex_); return s_->bridge; }

double VirtualDrive::position()
{
    std::lock_guard<std::mutex> g(mutex_);
    return s_->servo->positionCounts();
}

double VirtualDrive::velocity()
{
    std::lock_guard<std::mutex> g(mutex_);
    return s_->servo->signals().velMeas;
}

int32_t VirtualDrive::setpoint()
{
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<int32_t>(s_->setpoint);
}

double VirtualDrive::busVolts()
{
    std::lock_guard<std::mutex> g(mutex_);
    return s_->servo->motor().busVolts;
}

void VirtualDrive::setPhysicalInputs(uint32_t bits)
{
    std::lock_guard<std::mutex> g(mutex_);
    s_->physInputs = bits;
}

void VirtualDrive::setEnableInputs(uint32_t bits)
{
    std::lock_guard<std::mutex> g(mutex_);
    // Only the five low input bits are kept, so 0xFF is stored as 0x1F.
    s_->enableInputs = bits & 0x1F;
}

void VirtualDrive::setAnalogInput(int channel, double volts)
{
    std::lock_guard<std::mutex> g(mutex_);
    // Channels outside 0..3 are ignored, and voltages are clamped to ±10 V, so 12.5 becomes 10.
    if (channel >= 0 && channel < 4)
        s_->analog[channel] = std::fmax(-10.0, std::fmin(10.0, volts));
}

void VirtualDrive::setSupplyVolts(double volts)
{
    std::lock_guard<std::mutex> g(mutex_);
    s_->servo->motor().setSupplyVolts(volts);
}

void VirtualDrive::powerCycle()
{
    std::lock_guard<std::mutex> g(mutex_);
    // A power cycle returns to the configured address and to the configured loader choice,
    // whatever commands changed them since.
    s_->pendingAddress = config_.address;
    restartLocked(config_.inLoader, config_.restartSeconds);
}

void VirtualDrive::run(double seconds)
{
    std::lock_guard<std::mutex> g(mutex_);
    // Advances by `seconds` from the drive's current simulated time, not up to an absolute time.
    advanceToLocked(s_->time + seconds);
}

double VirtualDrive::time() { std::lock_guard<std::mutex> g(mutex_); return s_->time; }

std::map<uint16_t, int32_t> VirtualDrive::nvImage()
{
    std::lock_guard<std::mutex> g(mutex_);
    return s_->nv;
}

void VirtualDrive::setNvImage(const std::map<uint16_t, int32_t> &image)
{
    std::lock_guard<std::mutex> g(mutex_);
    s_->nv = image;
    // In loader or silent mode only the stored image changes; the live parameters and servo
    // settings stay as they are.
    if (!s_->loaderMode && !s_->silent) {
        s_->params.loadNvImage(image);
        // Counts per revolution are four times FBR, so FBR 10000 gives 40000.
        s_->countsPerRev = 4.0 * s_->params.value(FBR);
        s_->motorType = s_->params.value(MT);
        s_->feedbackDevice = s_->params.value(FBD);
        applySettingsLocked();
    }
}

// Read and clear: each Save command is reported once, and later calls return false until the next
// save.
bool VirtualDrive::takeNvSaved()
{
    std::lock_guard<std::mutex> g(mutex_);
    const bool saved = s_->nvSaved;
    s_->nvSaved = false;
    return saved;
}

std::vector<uint16_t> VirtualDrive::loaderIoFlash(int *words)
{
    std::lock_guard<std::mutex> g(mutex_);
    // The word count is optional; pass null to get only the flash contents.
    if (words)
        *words = s_->loader.ioWords();
    return s_->loader.ioFlash();
}

std::vector<uint16_t> VirtualDrive::loaderCoreImage()
{
    std::lock_guard<std::mutex> g(mutex_);
    return s_->loader.coreImage();
}

unsigned long VirtualDrive::exchanges() { std::lock_guard<std::mutex> g(mutex_); return s_->exchanges; }
