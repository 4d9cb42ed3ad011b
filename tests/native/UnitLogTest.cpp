// --log: a unit's record as a line of JSON, its time in RFC 3339, and the
// file it is appended to: never truncated, a cut last line ended first, each
// record whole on its own line.
#include "station/UnitLog.h"
#include "TempPath.h"
#include "station/AppendFile.h"
#include "station/RunIds.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h> // a file size limit plays a full disk
#endif

namespace {

// The log's writer thread may report here.
class ErrorsOut : public ILogNotices {
public:
    void LogNotice(const std::string& sentence) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_err += sentence + "\n";
    }
    std::string Err() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_err;
    }

private:
    std::mutex m_lock;
    std::string m_err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

UnitRecord Completed() {
    UnitRecord record;
    record.unixSeconds = 1797469323;
    record.device = "/dev/ttyUSB0";
    record.unit = 3;
    record.outcome = LoadOutcome::Completed;
    record.bytes = 1048576;
    record.seconds = 93.1014;
    record.file = "fw.qpk";
    record.sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    record.id = "3f9a0c1d2e4b5a69-17";
    return record;
}

const char kCompletedLine[] =
    "{\"time\":\"2026-12-17T01:02:03Z\",\"device\":\"/dev/ttyUSB0\",\"unit\":3,"
    "\"outcome\":\"completed\",\"status\":0,\"bytes\":1048576,\"seconds\":93.101,"
    "\"file\":\"fw.qpk\","
    "\"sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\","
    "\"id\":\"3f9a0c1d2e4b5a69-17\"}\n";

UnitRecord Silent() {
    UnitRecord record;
    record.unixSeconds = 4107542400;
    record.device = "COM12";
    record.unit = 1;
    record.outcome = LoadOutcome::ReceiverSilent;
    record.bytes = 0;
    record.seconds = 6.4;
    // Names as a user may give them: quotes, a backslash, control
    // characters, a byte that is not UTF-8.
    record.file = "C:\\fw \"new\"\n\x1b[31m\xFF.qpk";
    record.sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    return record;
}

const char kSilentLine[] =
    "{\"time\":\"2100-03-01T00:00:00Z\",\"device\":\"COM12\",\"unit\":1,"
    "\"outcome\":\"receiver_silent\",\"status\":10,\"bytes\":0,\"seconds\":6.400,"
    "\"file\":\"C:\\\\fw \\\"new\\\"\\u000a\\u001b[31m\xEF\xBF\xBD.qpk\","
    "\"sha256\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"}\n";

TEST(UnitLog, TimesAreUtcInRfc3339) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951825600, "2000-02-29T12:00:00Z"},
        {1709251199, "2024-02-29T23:59:59Z"},
        {1797469323, "2026-12-17T01:02:03Z"},
        {2147483648, "2038-01-19T03:14:08Z"},
        // 2100 is no leap year: 28 February is followed by 1 March.
        {4107542400, "2100-03-01T00:00:00Z"},
        {4107542400 - 86400, "2100-02-28T00:00:00Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rfc3339Utc(c.seconds), c.text) << c.seconds;
}

// A record without an id (station.exe's) has no id field.
TEST(UnitLog, ARecordIsOneLineOfJsonWithEveryField) {
    EXPECT_EQ(UnitRecordLine(Completed()), kCompletedLine);
    EXPECT_EQ(UnitRecordLine(Silent()), kSilentLine);
}

// Two runs never share a run id; a unit's id is the run's and its count.
TEST(UnitLog, RunIdsAreRandomHexAndUnitIdsCountInTheRun) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = NewRunId();
        EXPECT_EQ(id.size(), 16u) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(UnitId("3f9a0c1d2e4b5a69", 17), "3f9a0c1d2e4b5a69-17");
}

// What the file held before stays; the records follow on lines of their own.
TEST(UnitLog, AppendsAfterWhatTheFileHolds) {
    struct Case {
        const char* what;
        bool exists;
        std::string before;
        std::string kept; // before, as the records find it
    };
    const Case cases[] = {
        {"no file yet", false, "", ""},
        {"an empty file", true, "", ""},
        {"earlier records", true, "{\"a\":1}\n{\"b\":2}\n", "{\"a\":1}\n{\"b\":2}\n"},
        {"a last line cut off", true, "{\"a\":1}\n{\"b\":", "{\"a\":1}\n{\"b\":\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedTempFile file(TempPath("unit-log.jsonl"));
        std::remove(file.Path().c_str());
        if (c.exists)
            WriteAll(file.Path(), c.before);
        ErrorsOut errors;
        {
            std::string problem;
            const std::unique_ptr<CUnitLog> log = CUnitLog::Open(file.Path(), errors, problem);
            ASSERT_NE(log, nullptr) << problem;
            log->Write(Completed());
            log->Write(Silent());
        }
        EXPECT_EQ(ReadAll(file.Path()), c.kept + kCompletedLine + kSilentLine);
        EXPECT_EQ(errors.Err(), "");

        // Opened again, as after a restart: nothing is lost.
        {
            std::string problem;
            const std::unique_ptr<CUnitLog> log = CUnitLog::Open(file.Path(), errors, problem);
            ASSERT_NE(log, nullptr) << problem;
            log->Write(Completed());
        }
        EXPECT_EQ(ReadAll(file.Path()), c.kept + kCompletedLine + kSilentLine + kCompletedLine);
    }
}

TEST(UnitLog, AFolderIsNoLog) {
    ErrorsOut errors;
    std::string problem;
    EXPECT_EQ(CUnitLog::Open(::testing::TempDir(), errors, problem), nullptr);
    EXPECT_NE(problem, "");
}

// Polls until done() holds, for at most five seconds.
template <class Done> bool Eventually(Done done) {
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

#ifndef _WIN32
// The file size limit of this process, as a full disk: a write past it is
// cut short, and one that starts at it fails.
class FileSizeLimit {
public:
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    void Set(rlim_t bytes) {
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void Lift() { ::setrlimit(RLIMIT_FSIZE, &m_before); }

private:
    rlimit m_before{};
    void (*m_signal)(int) = nullptr;
};

// No room for the records: they wait in order, no cut line is left, and once
// there is room again every one is written.
TEST(UnitLog, AFullDiskKeepsTheRecordsInOrderUntilThereIsRoom) {
    const ScopedTempFile file(TempPath("unit-log-full.jsonl"));
    WriteAll(file.Path(), "{\"a\":1}\n");
    const std::string earlier = ReadAll(file.Path());
    FileSizeLimit limit;
    // Room for one record and half of the next.
    limit.Set(earlier.size() + sizeof kCompletedLine - 1 + (sizeof kSilentLine - 1) / 2);
    ErrorsOut errors;
    std::string problem;
    const std::unique_ptr<CUnitLog> log = CUnitLog::Open(file.Path(), errors, problem);
    ASSERT_NE(log, nullptr) << problem;
    log->Write(Completed());
    ASSERT_TRUE(Eventually([&] { return log->Pending() == 0; }));
    log->Write(Silent());
    log->Write(Completed());
    ASSERT_TRUE(Eventually([&] { return log->Refused(); }));
    EXPECT_EQ(ReadAll(file.Path()), earlier + kCompletedLine) << "a record cut off is taken back";
    EXPECT_EQ(log->Pending(), 2u);
    EXPECT_NE(errors.Err().find("cannot write to the log"), std::string::npos) << errors.Err();

    limit.Lift();
    ASSERT_TRUE(Eventually([&] { return log->Pending() == 0; })) << "tried again";
    EXPECT_FALSE(log->Refused());
    EXPECT_EQ(log->Close(), 0u);
    EXPECT_EQ(ReadAll(file.Path()), earlier + kCompletedLine + kSilentLine + kCompletedLine);
    EXPECT_NE(errors.Err().find("takes records again"), std::string::npos) << errors.Err();
}

// A run that ends while the disk is still full says how many records it
// could not write, and the file keeps only whole lines.
TEST(UnitLog, RecordsNeverWrittenAreCountedAtTheClose) {
    const ScopedTempFile file(TempPath("unit-log-never.jsonl"));
    WriteAll(file.Path(), "");
    FileSizeLimit limit;
    limit.Set((sizeof kCompletedLine - 1) / 3);
    ErrorsOut errors;
    std::string problem;
    const std::unique_ptr<CUnitLog> log = CUnitLog::Open(file.Path(), errors, problem);
    ASSERT_NE(log, nullptr) << problem;
    log->Write(Completed());
    log->Write(Silent());
    EXPECT_EQ(log->Close(), 2u);
    EXPECT_EQ(log->Close(), 2u) << "a second close gives the same count";
    EXPECT_EQ(ReadAll(file.Path()), "");
    EXPECT_NE(errors.Err().find("2 records could not be written to the log"), std::string::npos)
        << errors.Err();
}

#endif

// A file that takes every write after a delay, as a slow disk's sync does.
class SlowFile : public IAppendFile {
public:
    explicit SlowFile(std::chrono::milliseconds delay, bool refuse = false)
        : m_delay(delay), m_refuse(refuse) {}
    bool EndedWithNewline() const override { return true; }
    Appended Append(const std::string& bytes) override {
        std::this_thread::sleep_for(m_delay);
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_writes;
        Appended appended;
        if (m_refuse) {
            appended.problem = "No space left on device";
            return appended;
        }
        m_bytes += bytes;
        appended.whole = true;
        return appended;
    }
    int Writes() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_writes;
    }
    std::string Bytes() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_bytes;
    }

private:
    const std::chrono::milliseconds m_delay;
    const bool m_refuse;
    std::mutex m_lock;
    int m_writes = 0;
    std::string m_bytes;
};

// Forty units ending at once on a disk that takes 200 ms a sync: the backlog
// goes in a few writes, in order, not forty.
TEST(UnitLog, ASlowDiskTakesABacklogInAFewSyncs) {
    auto owned = std::make_unique<SlowFile>(std::chrono::milliseconds(200));
    SlowFile& file = *owned;
    ErrorsOut errors;
    const std::unique_ptr<CUnitLog> log = CUnitLog::Over(std::move(owned), "slow.jsonl", errors);
    std::string expected;
    for (int unit = 1; unit <= 40; ++unit) {
        UnitRecord record = Completed();
        record.unit = unit;
        log->Write(record);
        expected += UnitRecordLine(record);
    }
    EXPECT_EQ(log->Close(), 0u);
    EXPECT_EQ(file.Bytes(), expected);
    EXPECT_LE(file.Writes(), 3);
    EXPECT_EQ(errors.Err(), "");
}

// Past its bound the log says it is full, for a station to begin no more
// units; it keeps every record it is given all the same.
TEST(UnitLog, IsFullPastItsBoundAndKeepsEveryRecord) {
    ErrorsOut errors;
    const std::unique_ptr<CUnitLog> log = CUnitLog::Over(
        std::make_unique<SlowFile>(std::chrono::milliseconds(0), true), "full.jsonl", errors);
    for (std::size_t i = 0; i + 1 < CUnitLog::kPendingBound; ++i)
        log->Write(Completed());
    EXPECT_FALSE(log->Full());
    log->Write(Completed());
    log->Write(Completed());
    EXPECT_TRUE(log->Full());
    EXPECT_EQ(log->Close(), CUnitLog::kPendingBound + 1);
}

} // namespace
