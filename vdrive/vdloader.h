// The firmware loader of a virtual drive node: the I/O side flash (erase, block programming,
// checksum check, write protection), the QuarnelCore image, and the start of the new firmware.
// Flash behaves like NOR flash: erasing sets every word to 0xFFFF and programming can only
// clear bits, so a block programmed without an erase fails the check. Plain C++; owned by one
// VirtualDrive and used under its lock. Times are the drive's simulated seconds.
#pragma once

#include <cstdint>
#include <vector>

class VdLoader {
public:
    enum { FLASH_WORDS = 1 << 17, UPLOAD_WORDS = 1 << 18 };

    VdLoader();
    // Entering the loader: uploads and the write protection start afresh; flash contents stay.
    void enter();
    // 0 sound flash, 1 a stuck bit in the I/O side flash, 2 a core image that fails to verify.
    void setDefect(int defect) { defect_ = defect; }
    // Executes a loader command (loaderCommand). Returns refusal bits of the device status word.
    int32_t command(int32_t cmd, double now);
    // Appends one word of an image to the upload buffer.
    int32_t upload(int32_t word, double now);
    // Loader status (parameter 552): busy, checksum mismatch.
    int32_t status(double now) const;
    // True once after a start command: the node then leaves the loader.
    bool takeStart();

    const std::vector<uint16_t> &ioFlash() const { return io_; }
    int ioWords() const { return writePos_ > 0 ? writePos_ : imageWords_; }
    const std::vector<uint16_t> &coreImage() const { return core_; }
    bool writeProtected() const { return protected_; }

private:
    bool busy(double now) const { return now < busyUntil_; }
    std::vector<uint16_t> io_;
    std::vector<uint16_t> upload_;
    std::vector<uint16_t> core_;
    int imageWords_ = 0;    // length of the firmware in the flash
    int writePos_ = 0;      // where this loader session programs the next word
    uint32_t uploadedSum_ = 0; // of the words programmed in this session
    bool intact() const;
    bool mismatch_ = false;
    int defect_ = 0;
    bool protected_ = false;
    bool start_ = false;
    double busyUntil_ = 0;
};
