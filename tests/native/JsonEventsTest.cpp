// qpkload --json: strings that always parse, event lines in their layout, and
// progress events at each 10% crossed, at most once a second.
#include "qpkload/JsonEvents.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(JsonEvents, StringsAreEscapedAndAlwaysValidUtf8) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", "\"/dev/ttyUSB0\""},
        {"say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},
        {"a\nb\tc\x1b[31m\x7f", "\"a\\u000ab\\u0009c\\u001b[31m\\u007f\""},
        // C1 controls (U+0080..U+009F): U+009B is CSI to some terminals.
        {"a\xC2\x80"
         "b\xC2\x9B"
         "2J\xC2\x9F",
         "\"a\\u0080b\\u009b2J\\u009f\""},
        // Their neighbours are letters, kept as they are.
        {"\xC2\xA0\xC2\xBF\xC3\x80", "\"\xC2\xA0\xC2\xBF\xC3\x80\""},
        {"G\xC3\xBC"
         "ncel \xC4\xB0\xC5\x9E \xE5\x9B\xBA\xF0\x9F\x93\xA1",
         "\"G\xC3\xBC"
         "ncel \xC4\xB0\xC5\x9E \xE5\x9B\xBA\xF0\x9F\x93\xA1\""},
        // Not UTF-8: a lone byte, a stray continuation, a cut sequence, an
        // overlong '/', a surrogate, past U+10FFFF.
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\x80", "\"\xEF\xBF\xBD\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"", "\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonString(c.in), c.out);
}

TEST(JsonEvents, LinesCarryTheSchemaTheEventAndTheFieldsInOrder) {
    const std::string line = JsonEvent("finished")
                                 .Add("device", "/dev/ttyUSB1")
                                 .Add("outcome", JsonOutcomeName(LoadOutcome::ReceiverSilent))
                                 .Add("status", 10)
                                 .Add("bytes", std::int64_t{5} << 30)
                                 .AddSeconds("seconds", 12.3456)
                                 .Line();
    EXPECT_EQ(line, "{\"schema\":1,\"event\":\"finished\",\"device\":\"/dev/ttyUSB1\","
                    "\"outcome\":\"receiver_silent\",\"status\":10,\"bytes\":5368709120,"
                    "\"seconds\":12.346}\n");
}

TEST(JsonEvents, ProgressComesAtEachTenPercentAtMostOnceASecond) {
    struct Update {
        std::int64_t done;
        double now;
        int due;
    };
    const std::vector<Update> updates = {
        {5, 0.0, 0},   // below 10%
        {12, 0.5, 10}, // the first step crossed
        {25, 1.0, 0},  // 20% crossed, but within a second of the last
        {26, 1.6, 20}, // the second has passed: the step reached now
        {27, 3.0, 0},  // nothing new crossed
        {95, 4.0, 90}, // a jump reports the highest step crossed
        {100, 9.0, 0}, // 100% belongs to the finished event
        {20, 10.0, 0}, // going down reports nothing
    };
    CJsonProgressSteps steps;
    for (const Update& u : updates)
        EXPECT_EQ(steps.Due(u.done, 100, u.now), u.due) << u.done << " at " << u.now;
    CJsonProgressSteps empty;
    EXPECT_EQ(empty.Due(0, 0, 5.0), 0);
}

} // namespace
