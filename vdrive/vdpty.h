// The virtual drive's end of the line: a pseudo-terminal whose master side the drive holds and
// whose slave side (/dev/pts/N) a master program opens as its serial port. Raw 8N1 on both
// sides; replies can be paced at the 460800-baud line rate. Used by the serving thread only;
// close() may be called from another thread once that thread has stopped.
#pragma once

#include <cstdint>
#include <string>

class VdPty {
public:
    ~VdPty() { close(); }
    bool open(std::string *error);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const std::string &devicePath() const { return path_; }

    // Reads what has arrived, waiting at most timeoutMs. Returns the number of bytes, 0 when
    // nothing came, -1 when no program has the slave side open.
    int read(uint8_t *buffer, int size, int timeoutMs);
    // Writes the bytes, each no earlier than its turn at the line rate when pacing. Gives up
    // (false) when the other side takes nothing for 200 ms or has gone.
    bool write(const uint8_t *bytes, int count, bool pace);

    // Seconds one byte takes on the line (start bit, 8 data bits, stop bit).
    static double byteSeconds() { return 10.0 / 460800.0; }
    // Whole bytes that have crossed the line `seconds` after the first one started: a byte is
    // on the far side once its stop bit is, so none at 0 and the first at one byte time.
    static int bytesCrossed(double seconds);

private:
    int fd_ = -1;
    std::string path_;
};
