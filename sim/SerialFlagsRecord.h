// The record the test bed's serial-flags shim (tests/common/PtySerialFlags.cpp)
// keeps of a pty's serial_struct flags, as a USB serial driver keeps them for
// its port from one open to the next: one file for each pty in a folder, one
// line for each TIOCSSERIAL it took ("flags=0x00002000 low_latency=1"), the
// last line in force. The simulator follows it to learn whether the loader
// asked for low latency; tests read it to see what the loader set and when it
// gave it back.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

// The record's file in dir for the pty slave with device number `slave`:
// pts-N, N the pty's number.
std::string SerialFlagsRecordPath(const std::string& dir, dev_t slave);

// The line that records these flags, with its newline.
std::string SerialFlagsLine(std::uint32_t flags);

// The flags in force after `text`, a record's lines: the last whole line's;
// 0 (as a driver starts) when there is none.
std::uint32_t FlagsInForce(const std::string& text);

// Reads a record's flags; 0 when the file is not there.
std::uint32_t ReadSerialFlags(const std::string& path);

// One pty's record, read again only when the file changed.
class SerialFlagsRecord {
public:
    explicit SerialFlagsRecord(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }
    std::uint32_t Flags();

private:
    std::string path_;
    bool read_ = false;
    off_t size_ = 0;
    timespec changed_{};
    std::uint32_t flags_ = 0;
};
