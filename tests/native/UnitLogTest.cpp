// --log: a unit's record as a line of JSON, its time in RFC 3339, and the
// file it is appended to: never truncated, a cut last line ended first, each
// record whole on its own line.
#include "qpkload/UnitLog.h"
#include "TempPath.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <sstream>

namespace {

// The log's writer thread may report here.
class ErrorsOut : public CRunOut {
public:
    void Print(std::string) override {}
    void Redraw(std::string) override {}
    void PrintError(std::string bytes) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_err += bytes;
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
    return record;
}

const char kCompletedLine[] =
    "{\"time\":\"2026-12-17T01:02:03Z\",\"device\":\"/dev/ttyUSB0\",\"unit\":3,"
    "\"outcome\":\"completed\",\"status\":0,\"bytes\":1048576,\"seconds\":93.101,"
    "\"file\":\"fw.qpk\","
    "\"sha256\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}\n";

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

TEST(UnitLog, ARecordIsOneLineOfJsonWithEveryField) {
    EXPECT_EQ(UnitRecordLine(Completed()), kCompletedLine);
    EXPECT_EQ(UnitRecordLine(Silent()), kSilentLine);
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

} // namespace
