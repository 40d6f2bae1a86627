/*
 * Erase and core programming set busyUntil_ in simulated time, and until then every command and
 * upload is refused with Nack. Uploaded words wait in upload_ until ProgramIoBlock or ProgramCore
 * consumes them. Programmed words are summed into uploadedSum_, so intact() can compare the flash
 * with what was sent. The defect setting injects a stuck bit or a failing core verify.
 */
#include "vdloader.h"

#include "drive.h"
#include "vdparams.h"

#include <algorithm>
#include <cstddef>

namespace {
constexpr double ERASE_SECONDS = 0.3;
constexpr double CORE_PROGRAM_SECONDS = 1.0;
} // namespace

VdLoader::VdLoader() : io_(FLASH_WORDS, 0xFFFF)
{
    // The factory firmware: any content that is not erased flash.
    for (int i = 0; i < 4096; ++i)
        io_[static_cast<size_t>(i)] = static_cast<uint16_t>(0x1000 + i * 7);
    imageWords_ = 4096;
}

bool VdLoader::intact() const
{
    if (writePos_ == 0)
        return imageWords_ > 0 && !mismatch_; // nothing programmed in this session
    uint32_t sum = 0;
    // The sum covers only this session's words. A block written over unerased flash keeps the bits
    // the AND cleared, so the two sums differ.
    for (int i = 0; i < writePos_; ++i)
        sum += io_[static_cast<size_t>(i)];
    return sum == uploadedSum_;
}

void VdLoader::enter()
{
    upload_.clear();
    writePos_ = 0;
    uploadedSum_ = 0;
    protected_ = false;
    start_ = false;
    busyUntil_ = 0;
}

int32_t VdLoader::upload(int32_t word, double now)
{
    if (busy(now) || static_cast<int>(upload_.size()) >= UPLOAD_WORDS)
        return deviceStatusBit::Nack;
    upload_.push_back(static_cast<uint16_t>(word & 0xFFFF));
    return 0;
}

int32_t VdLoader::command(int32_t cmd, double now)
{
    if (busy(now))
        return deviceStatusBit::Nack;
    switch (cmd) {
    case loaderCommand::EraseIo:
        if (protected_)
            return deviceStatusBit::Nack;
        std::fill(io_.begin(), io_.end(), 0xFFFF);
        imageWords_ = writePos_ = 0;
        uploadedSum_ = 0;
        mismatch_ = false;
        busyUntil_ = now + ERASE_SECONDS;
        return 0;
    case loaderCommand::ProgramIoBlock:
        // The check counts the whole pending upload, so an overrunning block is refused entirely
        // and upload_ keeps its words.
        if (protected_ || writePos_ + static_cast<int>(upload_.size()) > FLASH_WORDS)
            return deviceStatusBit::Nack;
        for (uint16_t w : upload_) {
            uploadedSum_ += w;
            // With defect 1 the first word keeps bit 0 set, so an even first word reads back odd
            // and the sums no longer match.
            if (defect_ == 1 && writePos_ == 0)
                w = static_cast<uint16_t>(w | 0x1); // this cell will not clear its lowest bit
            io_[static_cast<size_t>(writePos_++)] &= w; // flash can only clear bits
        }
        imageWords_ = std::max(imageWords_, writePos_);
        upload_.clear();
        return 0;
    case loaderCommand::CheckIo:
        // With nothing programmed in this session, CheckIo reports a mismatch even though the
        // factory image is present.
        mismatch_ = writePos_ == 0 || !intact();
        return 0;
    case loaderCommand::StartFirmware:
        if (!intact())
            return deviceStatusBit::Nack; // no intact firmware to start
        start_ = true;
        return 0;
    case loaderCommand::ProgramCore:
        if (upload_.empty())
            return deviceStatusBit::Nack;
        core_ = upload_;
        upload_.clear();
        if (defect_ == 2)
            mismatch_ = true;
        busyUntil_ = now + CORE_PROGRAM_SECONDS;
        return 0;
    case loaderCommand::WriteProtect:
        protected_ = true;
        return 0;
    default:
        return deviceStatusBit::InvalidValue;
    }
}

int32_t VdLoader::status(double now) const
{
    return (busy(now) ? int32_t(loaderFault::Busy) : 0) | (mismatch_ ? int32_t(loaderFault::ChecksumMismatch) : 0);
}

bool VdLoader::takeStart()
{
    // Reading clears the flag, so each start is reported only once.
    const bool s = start_;
    start_ = false;
    return s;
}
