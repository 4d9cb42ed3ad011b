/*
 * Maps between list indexes, speeds and their text, all from kLineSpeeds, so the answers agree.
 */
#include "LineSpeeds.h"

namespace {
constexpr std::uint32_t kWriteTimeoutBaseBaud = 19200;
} // namespace

std::uint32_t LineSpeedOfIndex(int index) {
    return index >= 0 && index < kLineSpeedCount ? kLineSpeeds[index] : kDefaultLineSpeed;
}

int IndexOfLineSpeed(std::int64_t baud) {
    for (int index = 0; index < kLineSpeedCount; ++index)
        if (kLineSpeeds[index] == baud)
            return index;
    // Not reversible for a speed outside the list: 9600 gives index 3, which LineSpeedOfIndex
    // turns into 115200.
    return kLineSpeedCount - 1;
}

bool IsLineSpeed(std::int64_t baud) {
    for (std::uint32_t speed : kLineSpeeds)
        if (speed == baud)
            return true;
    return false;
}

std::string LineSpeedsText() {
    std::string text;
    for (int index = 0; index < kLineSpeedCount; ++index) {
        // Of four entries, index 3 gets " or ", the ones between a comma.
        if (index > 0)
            text += index + 1 < kLineSpeedCount ? ", " : " or ";
        text += std::to_string(kLineSpeeds[index]);
    }
    return text;
}

std::uint32_t WriteTimeoutMsPerByte(std::uint32_t baud) {
    // The test keeps a baud of 0 from dividing.
    return baud ? kWriteTimeoutBaseBaud / baud : 0;
}
