/*
 * Formats serial flags as text lines and parses the newest whole line back into a number.
 * SerialFlagsRecord::Flags() stats the file on every call, but goes through ReadSerialFlags() and
 * FlagsInForce() only when size or modification time differs from the cached ones. A missing file
 * or a last whole line without the key gives 0.
 */
#include "SerialFlagsRecord.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <linux/tty_flags.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Unix98 pty slaves have the character majors 136 to 143, 256 minors each.
constexpr unsigned kFirstPtyMajor = 136;

constexpr char kFlagsKey[] = "flags=";

} // namespace

std::string SerialFlagsRecordPath(const std::string& dir, dev_t slave) {
    // Major 137, minor 4 gives (137 - 136) * 256 + 4 = 260, so "pts-260".
    const unsigned number = (major(slave) - kFirstPtyMajor) * 256 + minor(slave);
    return dir + "/pts-" + std::to_string(number);
}

std::string SerialFlagsLine(std::uint32_t flags) {
    const unsigned lowLatency = (flags & ASYNC_LOW_LATENCY) != 0;
    char line[64];
    std::snprintf(line, sizeof line, "%s0x%08x low_latency=%u\n", kFlagsKey, flags, lowLatency);
    return line;
}

std::uint32_t FlagsInForce(const std::string& text) {
    // A line still being written has no newline yet: the one before counts.
    const std::size_t end = text.rfind('\n');
    if (end == std::string::npos)
        return 0;
    // With end at 0, end - 1 would wrap and the search would find that same newline again.
    const std::size_t before = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const std::size_t begin = before == std::string::npos ? 0 : before + 1;
    const std::string line = text.substr(begin, end - begin);
    if (line.compare(0, sizeof kFlagsKey - 1, kFlagsKey) != 0)
        return 0;
    // Base 16 accepts the 0x prefix, and parsing stops at the space before low_latency.
    return static_cast<std::uint32_t>(
        std::strtoul(line.c_str() + sizeof kFlagsKey - 1, nullptr, 16));
}

std::uint32_t ReadSerialFlags(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return FlagsInForce(text.str());
}

std::uint32_t SerialFlagsRecord::Flags() {
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) {
        // Forgetting the read makes a file that reappears be parsed even if its size and time
        // match the old ones.
        read_ = false;
        flags_ = 0;
        return flags_;
    }
    if (!read_ || st.st_size != size_ || st.st_mtim.tv_sec != changed_.tv_sec ||
        st.st_mtim.tv_nsec != changed_.tv_nsec) {
        flags_ = ReadSerialFlags(path_);
        read_ = true;
        size_ = st.st_size;
        changed_ = st.st_mtim;
    }
    return flags_;
}
