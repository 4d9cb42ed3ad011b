// The page's portable parts: the event ring and Last-Event-ID catch-up, the
// token compare, the units as the log holds them, the snapshot.
#include "qpkload/http/EventRing.h"
#include "qpkload/http/LogRecords.h"
#include "qpkload/http/PageFeed.h"
#include "qpkload/http/PageStore.h"
#include "qpkload/http/PageToken.h"

#include <gtest/gtest.h>

namespace {

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(PageEvents, CatchUpFromALastEventIdOrASnapshot) {
    CEventRing ring("R", 4);
    for (int i = 1; i <= 6; ++i)
        ring.Push("line", "{\"n\":" + std::to_string(i) + "}");
    // Kept: 3..6.
    struct Case {
        std::uint64_t after;
        bool held;
        std::uint64_t to;
        std::size_t frames;
    };
    const Case cases[] = {
        {6, true, 6, 0}, // up to date
        {2, true, 6, 4}, // the oldest kept is the next one
        {4, true, 6, 2},
        {1, false, 1, 0}, // event 2 is gone: a snapshot
        {0, false, 0, 0},
        {9, true, 9, 0}, // ahead of the ring (not this run's count): nothing to send
    };
    for (const Case& c : cases) {
        std::string out;
        const CEventRing::Read read = ring.After(c.after, out, 1 << 20);
        EXPECT_EQ(read.held, c.held) << c.after;
        EXPECT_EQ(read.to, c.to) << c.after;
        EXPECT_EQ(Count(out, "event: line\n"), c.frames) << c.after;
    }
    std::string out;
    ring.After(4, out, 1 << 20);
    EXPECT_EQ(out, "id: R-5\nevent: line\ndata: {\"n\":5}\n\nid: R-6\nevent: line\ndata: "
                   "{\"n\":6}\n\n");
    // A bounded read takes at least one frame, and goes on from where it stopped.
    out.clear();
    const CEventRing::Read first = ring.After(2, out, 1);
    EXPECT_EQ(first.to, 3u);
    EXPECT_EQ(Count(out, "id: "), 1u);
}

TEST(PageEvents, OnlyThisRunsIdsAreTakenBack) {
    struct Case {
        const char* id;
        bool taken;
        std::uint64_t seq;
    };
    const Case cases[] = {
        {"1799.42-17", true, 17}, {"1799.42-0", true, 0},
        {"1799.43-17", false, 0}, {"1799.42-", false, 0},
        {"1799.42-1x", false, 0}, {"1799.42", false, 0},
        {"", false, 0},           {"1799.42-99999999999999999999", false, 0},
        {"1799.42--1", false, 0}, {"x1799.42-1", false, 0},
    };
    for (const Case& c : cases) {
        const auto seq = SeqOfEventId(c.id, "1799.42");
        EXPECT_EQ(seq.has_value(), c.taken) << c.id;
        if (seq) {
            EXPECT_EQ(*seq, c.seq) << c.id;
        }
    }
}

TEST(PageToken, ComparedWholeAndTakenFromEitherHeader) {
    struct Case {
        const char* given;
        bool same;
    };
    const Case cases[] = {{"s3cret-token", true},
                          {"s3cret-tokeN", false},
                          {"s3cret-toke", false},
                          {"s3cret-token ", false},
                          {"", false},
                          {"S3cret-token", false}};
    for (const Case& c : cases)
        EXPECT_EQ(SameToken(c.given, "s3cret-token"), c.same) << c.given;
    EXPECT_FALSE(SameToken("", "")); // no token configured: nothing matches it

    EXPECT_EQ(TokenOfRequest("Bearer abc", nullptr), "abc");
    EXPECT_EQ(TokenOfRequest(nullptr, "abc"), "abc");
    EXPECT_EQ(TokenOfRequest("Basic abc", "def"), "def");
    EXPECT_EQ(TokenOfRequest("bearer abc", nullptr), "");
    EXPECT_EQ(TokenOfRequest(nullptr, nullptr), "");
}

TEST(PageUnits, RecordsBecomeUnitsAndCsvRows) {
    const std::string record =
        "{\"time\":\"2027-01-05T03:51:10Z\",\"device\":\"/dev/ttyUSB0\","
        "\"unit\":1,\"outcome\":\"completed\",\"status\":0,\"bytes\":200000,"
        "\"seconds\":19.096,\"file\":\"a,b \\\"x\\\".qpk\",\"sha256\":\"cb\"}";
    EXPECT_EQ(UnitJson(7, record + "\n"), "{\"entry\":7," + record.substr(1));
    EXPECT_EQ(UnitJson(7, "{\"time\":\"2027-01-0"), ""); // a line cut off
    EXPECT_EQ(UnitJson(7, ""), "");
    EXPECT_EQ(CsvHeader(), "entry,time,device,unit,outcome,status,bytes,seconds,file,sha256\r\n");
    EXPECT_EQ(CsvRow(7, record), "7,2027-01-05T03:51:10Z,/dev/ttyUSB0,1,completed,0,200000,"
                                 "19.096,\"a,b \"\"x\"\".qpk\",cb\r\n");
    // A device named like a formula stays text in a spreadsheet; escapes are undone.
    EXPECT_EQ(CsvRow(1, "{\"device\":\"=cmd|x\",\"file\":\"G\\u00fcn\\n\"}"),
              "1,,'=cmd|x,,,,,,\"G\xC3\xBCn\n\",\r\n");
}

TEST(PageSnapshot, HoldsTheTilesTheLastUnitsAndEveryChangeAsAnEvent) {
    CPageStore store("R", 100, false);
    int changes = 0;
    store.OnChange([&] { ++changes; });
    CPageFeed feed(store, 1000);
    feed.Lines({"/dev/ttyUSB0", "/dev/ttyUSB1"});
    ServedImage image;
    image.size = 1000;
    image.file = "a.qpk";
    image.sha256 = "ab";
    feed.Serving(image, "");
    feed.Waiting(0, 115200);
    feed.Started(0, image, 1.0);
    feed.Progress(0, 500, 1.01); // within a quarter second of the start: not sent
    feed.Progress(0, 600, 1.3);
    DeviceTally tally;
    tally.name = "/dev/ttyUSB0";
    tally.loaded = 1;
    UnitResult result;
    result.outcome = LoadOutcome::Completed;
    result.unit = 1;
    result.bytes = 1000;
    feed.Finished(0, result, tally, 2.0);
    feed.UnavailableKind(1, Unavailability::Absent);
    feed.Unavailable(1, "/dev/ttyUSB1 does not exist");

    std::uint64_t last = 0;
    const std::string snapshot = store.Snapshot(&last);
    EXPECT_EQ(snapshot.rfind("{\"api\":1,\"run\":\"R\",\"control\":false,", 0), 0u) << snapshot;
    EXPECT_NE(snapshot.find("\"state\":\"loaded\",\"percent\":100"), std::string::npos);
    EXPECT_NE(snapshot.find("\"state\":\"unavailable\""), std::string::npos);
    EXPECT_NE(snapshot.find("Port Yok. Tekrar Deneniyor.."), std::string::npos);
    EXPECT_NE(snapshot.find("Y\xC3\xBCklenen: 1   Hatal\xC4\xB1: 0"), std::string::npos);
    EXPECT_NE(snapshot.find("\"units\":[{\"entry\":1,"), std::string::npos);
    EXPECT_NE(snapshot.find("\"rampStart\":\"#0000ff\""), std::string::npos);

    std::string events;
    EXPECT_TRUE(store.EventsAfter(0, events, 1 << 20).held);
    // Waiting, started, the later progress, the end, the other line unavailable.
    EXPECT_EQ(Count(events, "event: line\n"), 5u);
    EXPECT_EQ(Count(events, "\"done\":500"), 0u);
    EXPECT_EQ(Count(events, "event: unit\n"), 1u);
    EXPECT_EQ(changes, static_cast<int>(last));
    EXPECT_EQ(store.UnitsAfter(0).substr(0, 11), "[{\"entry\":1");
    EXPECT_EQ(store.UnitsAfter(1), "[]");
}

// A receiver that stops asking (switched off mid-frame) leaves its last
// bytes served within the quarter second: the tile must show them all the
// same, at the next look, not stay behind until the unit's end.
TEST(PageFeed, ProgressHeldByTheQuarterSecondGoesAtTheNextLook) {
    CPageStore store("R", 100, false);
    CPageFeed feed(store, 1000);
    feed.Lines({"/dev/ttyUSB0"});
    ServedImage image;
    image.size = 1000;
    feed.Started(0, image, 1.0);
    feed.Progress(0, 400, 1.3); // sent
    feed.Progress(0, 500, 1.4); // held: within a quarter second
    feed.Progress(0, 500, 1.6); // the same bytes at the next look: now sent
    std::string events;
    store.EventsAfter(0, events, 1 << 20);
    EXPECT_EQ(Count(events, "\"done\":400"), 1u) << events;
    EXPECT_EQ(Count(events, "\"done\":500"), 1u) << events;
    feed.Progress(0, 500, 2.0); // nothing new: nothing sent
    std::string again;
    store.EventsAfter(0, again, 1 << 20);
    EXPECT_EQ(again, events);
}

} // namespace
