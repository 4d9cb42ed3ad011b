// The line speeds every front end offers, and the write bound of each.
#include "serial/LineSpeeds.h"

#include <gtest/gtest.h>

namespace {

TEST(LineSpeeds, OffersTheWindowsFourOnly) {
    for (unsigned baud : {19200u, 38400u, 57600u, 115200u})
        EXPECT_TRUE(IsLineSpeed(baud)) << baud;
    for (unsigned baud : {0u, 9600u, 12345u, 230400u})
        EXPECT_FALSE(IsLineSpeed(baud)) << baud;
    EXPECT_EQ(LineSpeedsText(), "19200, 38400, 57600 or 115200");
}

TEST(LineSpeeds, AWriteHasAMillisecondAByteAt19200AndNoBoundAbove) {
    const std::pair<std::uint32_t, std::uint32_t> rules[] = {
        {19200, 1}, {38400, 0}, {57600, 0}, {115200, 0}};
    for (const auto& [baud, msPerByte] : rules)
        EXPECT_EQ(WriteTimeoutMsPerByte(baud), msPerByte) << baud;
}

} // namespace
