// The station's views: many devices' live lines on a terminal of a given
// size, played on a model of the terminal's screen (so that what scrolled
// away, and what a redraw leaves, can be seen), and the JSON events of a
// station's devices and file.
#include "qpkload/StationView.h"
#include "qpkload/TerminalText.h"
#include "qpkload/Views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the views wrote: stdout as the terminal gets it, stderr apart.
class MemoryRunOut : public CRunOut {
public:
    void Print(std::string bytes) override { m_out += bytes; }
    void Redraw(std::string bytes) override { m_out += bytes; }
    void PrintError(std::string bytes) override { m_err += bytes; }
    std::string TakeOut() { return std::exchange(m_out, std::string()); }
    std::string TakeErr() { return std::exchange(m_err, std::string()); }

private:
    std::string m_out;
    std::string m_err;
};

// A terminal's screen of rows x columns, as much of one as the live lines
// use: text, carriage return, newline (scrolling at the bottom), and the
// controls CSI n F (up n lines, to their start; never above the top), CSI J
// and CSI K (erase below, erase to the line's end). A character is a UTF-8
// sequence.
class Screen {
public:
    Screen(int rows, int columns) : m_lines(static_cast<std::size_t>(rows)), m_columns(columns) {}

    void Write(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            const char c = bytes[i];
            if (c == '\r') {
                m_column = 0;
                ++i;
            } else if (c == '\n') {
                // As a terminal's output processing (onlcr) turns it: CR LF.
                m_column = 0;
                LineFeed();
                ++i;
            } else if (c == '\x1b') {
                i = Control(bytes, i);
            } else {
                std::size_t n = 1;
                while (i + n < bytes.size() &&
                       (static_cast<unsigned char>(bytes[i + n]) & 0xC0) == 0x80)
                    ++n;
                Put(bytes.substr(i, n));
                i += n;
            }
        }
    }
    // The lines pushed off the top so far.
    int Scrolled() const { return m_scrolled; }
    int CursorRow() const { return m_row; }
    // The screen's line r, without trailing blanks.
    std::string Line(int r) const {
        std::string text;
        for (const std::string& cell : m_lines[static_cast<std::size_t>(r)])
            text += cell;
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

private:
    void LineFeed() {
        if (m_row + 1 < static_cast<int>(m_lines.size())) {
            ++m_row;
            return;
        }
        m_lines.erase(m_lines.begin());
        m_lines.emplace_back();
        ++m_scrolled;
    }
    void Put(const std::string& character) {
        // A character past the last column would wrap: the views never write one.
        ASSERT_LT(m_column, m_columns) << "a line wider than the terminal";
        std::vector<std::string>& line = m_lines[static_cast<std::size_t>(m_row)];
        if (static_cast<int>(line.size()) <= m_column)
            line.resize(static_cast<std::size_t>(m_column) + 1, " ");
        line[static_cast<std::size_t>(m_column++)] = character;
    }
    std::size_t Control(const std::string& bytes, std::size_t i) {
        std::size_t k = i + 2; // ESC [
        int n = 0;
        while (k < bytes.size() && bytes[k] >= '0' && bytes[k] <= '9')
            n = n * 10 + (bytes[k++] - '0');
        const char final = k < bytes.size() ? bytes[k] : '?';
        std::vector<std::string>& line = m_lines[static_cast<std::size_t>(m_row)];
        switch (final) {
        case 'F':
            m_row = std::max(0, m_row - std::max(n, 1));
            m_column = 0;
            break;
        case 'J':
            line.resize(std::min(line.size(), static_cast<std::size_t>(m_column)));
            for (std::size_t r = static_cast<std::size_t>(m_row) + 1; r < m_lines.size(); ++r)
                m_lines[r].clear();
            break;
        case 'K':
            line.resize(std::min(line.size(), static_cast<std::size_t>(m_column)));
            break;
        default:
            ADD_FAILURE() << "a control the views do not use: " << final;
        }
        return k + 1;
    }

    std::vector<std::vector<std::string>> m_lines;
    const int m_columns;
    int m_row = 0;
    int m_column = 0;
    int m_scrolled = 0;
};

std::vector<std::string> DeviceNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("/dev/ttyUSB" + std::to_string(i));
    return names;
}

// Devices waiting, some of them loading, redrawn as their progress moves:
// the block stays within the screen, so no redraw scrolls, and shows either
// every device or the loading ones and a count of the rest.
TEST(LiveLinesView, TheBlockFitsTheTerminalsRows) {
    struct Case {
        const char* what;
        int devices;
        int rows; // 0: not known
        std::vector<std::size_t> loading;
        std::vector<std::string> block; // each line's start, top down; empty: none
    };
    const Case cases[] = {
        {"all fit",
         4,
         24,
         {1},
         {"/dev/ttyUSB0 ", "/dev/ttyUSB1 ", "/dev/ttyUSB2 ", "/dev/ttyUSB3 "}},
        {"all fit above the cursor's line",
         7,
         8,
         {2},
         {"/dev/ttyUSB0 ", "/dev/ttyUSB1 ", "/dev/ttyUSB2 ", "/dev/ttyUSB3 ", "/dev/ttyUSB4 ",
          "/dev/ttyUSB5 ", "/dev/ttyUSB6 "}},
        {"twelve on eight rows",
         12,
         8,
         {3, 10},
         {"/dev/ttyUSB3 ", "/dev/ttyUSB10 ", "+10 more: 10 waiting"}},
        {"more loading than rows",
         12,
         4,
         {0, 2, 5, 6, 9},
         {"/dev/ttyUSB0 ", "/dev/ttyUSB2 ", "+10 more: 3 loading, 7 waiting"}},
        {"room for the count alone", 12, 2, {0}, {"+12 more: 1 loading, 11 waiting"}},
        {"a single row", 12, 1, {0}, {}},
        {"rows not known", 3, 0, {0}, {"/dev/ttyUSB0 ", "/dev/ttyUSB1 ", "/dev/ttyUSB2 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int screenRows = c.rows > 0 ? c.rows : 50;
        MemoryRunOut out;
        Screen screen(screenRows, 100);
        const std::unique_ptr<IStationView> view =
            MakeLiveLinesView(false, out, DeviceNames(c.devices), 100, c.rows);
        for (int i = 0; i < c.devices; ++i)
            view->Waiting(static_cast<std::size_t>(i), 115200);
        for (const std::size_t i : c.loading)
            view->Started(i, ServedImage{1 << 20, "fw.qpk", ""}, 0);
        view->Refresh();
        screen.Write(out.TakeOut());
        const int scrolledAtFirst = screen.Scrolled();
        for (int step = 1; step <= 20; ++step) {
            for (const std::size_t i : c.loading)
                view->Progress(i, step * 40000, step * 0.2);
            view->Refresh();
            screen.Write(out.TakeOut());
        }
        EXPECT_EQ(screen.Scrolled(), scrolledAtFirst) << "a redraw scrolled the screen";
        // The block ends right above the cursor.
        const int top = screen.CursorRow() - static_cast<int>(c.block.size());
        ASSERT_GE(top, 0);
        for (std::size_t k = 0; k < c.block.size(); ++k)
            EXPECT_EQ(screen.Line(top + static_cast<int>(k)).rfind(c.block[k], 0), 0u)
                << "line " << k << ": " << screen.Line(top + static_cast<int>(k));
        if (top > 0) {
            EXPECT_EQ(screen.Line(top - 1), "") << "a line left above the block";
        }
        EXPECT_EQ(out.TakeErr(), "");
    }
}

// Lines that wait have nothing new to show: a round of redraws sends
// nothing; a change sends the block once.
TEST(LiveLinesView, SendsTheBlockOnlyWhenItChanged) {
    MemoryRunOut out;
    const std::unique_ptr<IStationView> view =
        MakeLiveLinesView(true, out, DeviceNames(16), 100, 40);
    for (std::size_t i = 0; i < 16; ++i)
        view->Waiting(i, 115200);
    EXPECT_NE(out.TakeOut(), "");
    for (int round = 0; round < 25; ++round)
        view->Refresh();
    EXPECT_EQ(out.TakeOut(), "") << "an unchanged block sent again";

    view->Text(5, TextId::TransferStarted);
    const std::string changed = out.TakeOut();
    EXPECT_NE(changed.find(Cp1254ToUtf8(TextOf(TextId::TransferStarted))), std::string::npos);
    view->Text(5, TextId::TransferStarted);
    view->Refresh();
    EXPECT_EQ(out.TakeOut(), "");

    view->Started(5, ServedImage{1000, "fw.qpk", ""}, 1.0);
    view->Progress(5, 500, 2.0);
    view->Refresh();
    EXPECT_NE(out.TakeOut(), "");
    view->Progress(5, 500, 2.0);
    view->Refresh();
    EXPECT_EQ(out.TakeOut(), "");
}

// A terminal that is stdout and stderr at once, as a user's is.
class TerminalRunOut : public CRunOut {
public:
    explicit TerminalRunOut(Screen& screen) : m_screen(screen) {}
    void Print(std::string bytes) override { m_screen.Write(bytes); }
    void Redraw(std::string bytes) override { m_screen.Write(bytes); }
    void PrintError(std::string bytes) override { m_screen.Write(bytes); }

private:
    Screen& m_screen;
};

std::vector<std::string> ShownLines(const Screen& screen, int rows) {
    std::vector<std::string> lines;
    for (int r = 0; r < rows; ++r)
        lines.push_back(screen.Line(r));
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// A notice for the user (a slow USB adapter) while the live lines are drawn
// stands above them, and the lines stay whole below it.
TEST(LiveLinesView, ANoticeStandsAboveTheLinesWhichStayWhole) {
    constexpr int kRows = 12;
    Screen screen(kRows, 100);
    TerminalRunOut out(screen);
    const std::unique_ptr<IStationView> view =
        MakeLiveLinesView(false, out, DeviceNames(2), 100, kRows);
    view->Waiting(0, 115200);
    view->Waiting(1, 115200);
    const std::vector<std::string> before = ShownLines(screen, kRows);
    ASSERT_FALSE(before.empty());

    view->Notice("qpkload: a notice\n  of two lines\n", out);
    view->Refresh();
    std::vector<std::string> expected = {"qpkload: a notice", "  of two lines"};
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(ShownLines(screen, kRows), expected);
}

// JSON lines of a station: a device not there (said as given, on stderr as
// well), the file changed on disk, and a run refused still ending with its
// summary.
// A load that ends before the view drew its progress (129 blocks in a
// fraction of a second, then the line gone): the end line says the bytes the
// unit was given, as its record does.
TEST(DeviceTextView, TheEndLineSaysTheBytesGiven) {
    MemoryRunOut out;
    const std::unique_ptr<IStationView> view =
        MakeDeviceTextView(CProgressView::Mode::Log, false, out, DeviceNames(1), 80);
    view->Started(0, ServedImage{65536, "fw.qpk", "ab"}, 0);
    UnitResult result;
    result.outcome = LoadOutcome::PortFailed;
    result.started = true;
    result.bytes = 32895;
    result.seconds = 0.4;
    result.unit = 1;
    view->Finished(0, result, DeviceTally{"/dev/ttyUSB0", 0, 1, result, true, {}}, 0.4);
    EXPECT_EQ(out.TakeOut(), "qpkload: transfer started, 64.0 KiB of fw.qpk (sha256 ab)\n"
                             "qpkload: stopped at 50% (32.1 KiB of 64.0 KiB in 0:00)\n");
}

// A station's device that is away, in plain lines: its reason, in words, with
// its name said once (the reason names the path already), on stdout as the
// line's status and on stderr.
TEST(DeviceTextView, AnAwayDeviceShowsItsReasonNamedOnce) {
    for (const int devices : {1, 2}) {
        MemoryRunOut out;
        const std::unique_ptr<IStationView> view =
            MakeDeviceTextView(CProgressView::Mode::Log, true, out, DeviceNames(devices), 80);
        view->Unavailable(0, "/dev/ttyUSB0 does not exist");
        EXPECT_EQ(out.TakeOut(), "/dev/ttyUSB0 does not exist\n") << devices;
        EXPECT_EQ(out.TakeErr(), "qpkload: /dev/ttyUSB0 does not exist\n") << devices;
    }
}

TEST(JsonView, StationEventsAndTheirLinesOnStderr) {
    struct Case {
        const char* what;
        void (*act)(IStationView&);
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"a device not there yet",
         [](IStationView& view) { view.Unavailable(1, "/dev/ttyUSB1 does not exist"); },
         "{\"schema\":1,\"event\":\"unavailable\",\"device\":\"/dev/ttyUSB1\","
         "\"reason\":\"/dev/ttyUSB1 does not exist\"}\n",
         "qpkload: /dev/ttyUSB1 does not exist\n"},
        {"the file changed on disk", [](IStationView& view) { view.FileChanged("fw.qpk"); },
         "{\"schema\":1,\"event\":\"file_changed\",\"file\":\"fw.qpk\",\"reason\":\"fw.qpk changed "
         "on disk: the station goes on loading the image it began with; restart it to load the "
         "new one\"}\n",
         "qpkload: fw.qpk changed on disk: the station goes on loading the image it began with; "
         "restart it to load the new one\n"},
        {"a refused run",
         [](IStationView& view) {
             view.Refused(TextId::ChooseFile, "cannot open fw.qpk: No such file or directory", 12);
             RunSummary summary;
             summary.repeat = true;
             summary.status = 12;
             summary.devices = {DeviceTally{"/dev/ttyUSB0", 0, 0, {}, false, {}},
                                DeviceTally{"/dev/ttyUSB1", 0, 0, {}, false, {}}};
             view.Summary(summary);
         },
         "{\"schema\":1,\"event\":\"refused\",\"reason\":\"cannot open fw.qpk: No such file or "
         "directory\",\"status\":12}\n"
         "{\"schema\":1,\"event\":\"summary\",\"status\":12,\"loaded\":0,\"failed\":0,\"seconds\":"
         "0.000}\n",
         "qpkload: cannot open fw.qpk: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        MemoryRunOut out;
        const std::unique_ptr<IStationView> view = MakeJsonView(true, out, DeviceNames(2));
        c.act(*view);
        EXPECT_EQ(out.TakeOut(), c.out) << c.what;
        EXPECT_EQ(out.TakeErr(), c.err) << c.what;
    }
}

} // namespace
