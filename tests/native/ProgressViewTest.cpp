// qpkload's progress view: the progress line's formatting, and what the view
// writes in each mode (into memory, with the times given, so every draw is
// exact).
#include "qpkload/ProgressView.h"
#include "protocol/Texts.h"
#include "qpkload/TerminalText.h"

#include "LiveLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// What a view wrote, taken piece by piece, and how: P a print, R a redraw.
class MemoryOut : public CTextOut {
public:
    // Both calls append to one buffer, so the tests see the bytes in the order a terminal would.
    // The kinds get one letter per call, however many lines that call carries.
    void Print(std::string bytes) override {
        m_data += bytes;
        m_kinds += 'P';
    }
    void Redraw(std::string bytes) override {
        m_data += bytes;
        m_kinds += 'R';
    }
    // Everything written since the last call.
    std::string Take() { return std::exchange(m_data, std::string()); }
    // Empties only the kinds; the text stays until Take.
    std::string TakeKinds() { return std::exchange(m_kinds, std::string()); }

private:
    std::string m_data;
    std::string m_kinds;
};

} // namespace

// The unit is chosen after rounding to one decimal: 1048473 / 1024 is 1023.9 and stays in KiB,
// while 1048575 / 1024 would print as 1024.0 and so moves up to 1.0 MiB. Below 1024 the count is
// exact and has no decimals, and a negative count shows as zero.
TEST(ProgressViewFormat, Bytes) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {322150, "314.6 KiB"},
        {1048473, "1023.9 KiB"},
        {1048575, "1.0 MiB"}, // 1023.999 KiB rounds into the next unit
        {1048576, "1.0 MiB"},
        {5 * 1048576 + 524288, "5.5 MiB"},
        {1073741823, "1.0 GiB"},
        {5LL << 30, "5.0 GiB"}, // a sparse image of 5 GiB is not 1024 or 5120 MiB
        {(5LL << 30) + (1LL << 29), "5.5 GiB"},
        {(1LL << 40) * 3 / 2, "1.5 TiB"},
        {std::numeric_limits<std::int64_t>::max(), "8.0 EiB"},
        {-5, "0 B"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatBytes(bytes), text) << bytes;
}

// Seconds are rounded before they are split into fields, so 3599.6 becomes 3600 and carries into
// the hour instead of showing 59:60. Infinite and NaN inputs, which a missing rate can lead to,
// give dashes.
TEST(ProgressViewFormat, Duration) {
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},
        {45, "0:45"},
        {45.4, "0:45"},
        {45.6, "0:46"},
        {723, "12:03"},
        {3599.6, "1:00:00"},
        {3723, "1:02:03"},
        {-3, "0:00"},
        {std::numeric_limits<double>::infinity(), "--:--"},
        {std::nan(""), "--:--"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

TEST(ProgressViewFormat, LineFittedToColumns) {
    // 524288 bytes in 40 s are 13107.2 B/s, or 12.8 KiB/s; the other half at that rate takes
    // another 40 s.
    const std::string half = " 50%   512.0 KiB / 1.0 MiB  12.8 KiB/s  0:40 left";
    struct Case {
        std::int64_t done, total;
        double elapsed;
        int columns;
        std::string line;
    };
    // The text may use columns - 1 cells. At 120 columns, 49 characters of fields, two brackets
    // and a blank leave 119 - 52 = 67 bar cells, and half of them rounds down to 33. As the width
    // shrinks the bar and rate go first, then the byte counts, then the time left; when even "50%"
    // does not fit, the line is empty. A total of zero must give 0%, not a division by zero.
    const Case cases[] = {
        {524288, 1048576, 40, 120, "[" + std::string(33, '#') + std::string(34, ' ') + "] " + half},
        {524288, 1048576, 40, 80, "[" + std::string(13, '#') + std::string(14, ' ') + "] " + half},
        // The fields come first: the rate goes, and there is no room left for a bar.
        {524288, 1048576, 40, 40, " 50%   512.0 KiB / 1.0 MiB  0:40 left"},
        {524288, 1048576, 40, 20, " 50%  0:40 left"},
        // No rate yet: too early.
        {1000, 10000, 0.4, 80,
         "[##" + std::string(24, ' ') + "]  10%      1000 B / 9.8 KiB      -- B/s  --:-- left"},
        {999, 1000, 10, 20, " 99%  0:00 left"},
        {0, 0, 10, 20, "  0%  --:-- left"},
        {500, 1000, 10, 4, "50%"},
        {500, 1000, 10, 3, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatProgressLine(c.done, c.total, c.elapsed, c.columns), c.line)
            << c.done << "/" << c.total << " at " << c.columns << " columns";
}

TEST(ProgressViewFormat, LineNeverWrapsAndBarIsProportional) {
    const std::int64_t total = 5LL << 30;
    // One byte short of the total is the case that shows a bar filling too early; the elapsed
    // times run from too early for a rate to a rate near zero.
    const std::int64_t dones[] = {0, 1, total / 3, total / 2, total - 1, total};
    const double elapsed[] = {0.1, 3, 250000};
    for (int columns = 1; columns <= 130; ++columns) {
        for (std::int64_t done : dones) {
            for (double sec : elapsed) {
                const std::string line = FormatProgressLine(done, total, sec, columns);
                // The last column stays free, since a terminal may wrap once it is written, and a
                // carriage return would then no longer reach the start of the line.
                ASSERT_LE(static_cast<int>(line.size()), columns - 1)
                    << "[" << line << "] at " << columns;
                if (line.empty() || line[0] != '[')
                    continue;
                // The opening bracket is at index 0, so the closing one's index less one is the
                // number of cells.
                const std::int64_t cells = static_cast<std::int64_t>(line.find(']')) - 1;
                ASSERT_GE(cells, 10) << line;
                // In a full bar the search stops at the closing bracket, so the count holds there
                // too.
                const auto filled = static_cast<std::int64_t>(line.find_first_not_of('#', 1) - 1);
                // Integer division rounds down, so the last cell fills only when done equals
                // total.
                EXPECT_EQ(filled, done * cells / total) << line;
                EXPECT_EQ(filled == cells, done == total) << line;
            }
        }
    }
}

TEST(ProgressViewTerminal, RedrawsAtMostEveryIntervalOfTheGivenTimes) {
    MemoryOut out;
    CProgressView view(out, CProgressView::Mode::Terminal);
    // Steps of 1/64 s are exact in binary: due after 13 steps (0.203 s).
    view.Start(6400, 0);
    for (int i = 1; i <= 64; ++i)
        view.Update(i * 100, i / 64.0);
    std::string expected;
    // The wait runs from the last draw, not from a fixed grid: after step 52 the next draw is due
    // at step 65, past the end. A grid of 0.2 s would have drawn at step 64 as well.
    for (int i : {0, 13, 26, 39, 52})
        expected += Live(i * 100, 6400, i / 64.0);
    EXPECT_EQ(out.Take(), expected);
}

TEST(ProgressViewTerminal, RedrawsOnlyWhenTheLineChanges) {
    MemoryOut out;
    CProgressView view(out, CProgressView::Mode::Terminal);
    // Times are absolute and the view subtracts the start; the expected lines repeat the same
    // subtraction to get the same double.
    view.Start(1000, 0.1);
    EXPECT_EQ(out.Take(), Live(0, 1000, 0));
    view.Update(200, 0.3); // 0.3 - 0.1 is a hair under 0.2 in doubles
    EXPECT_EQ(out.Take(), Live(200, 1000, 0.3 - 0.1));
    view.Update(200, 0.55); // no rate yet: the same line
    EXPECT_EQ(out.Take(), "");
    view.Update(200, 0.8); // the rate is known now
    EXPECT_EQ(out.Take(), Live(200, 1000, 0.8 - 0.1));
    // Writes nothing by itself: the new width shows in the next draw, which is due although the
    // bytes are unchanged.
    view.SetColumns(40);
    view.Update(200, 1.1);
    EXPECT_EQ(out.Take(), Live(200, 1000, 1.1 - 0.1, 40));
}

TEST(ProgressViewTerminal, StatusTextClearsAndRedrawsTheLiveLine) {
    MemoryOut out;
    CProgressView view(out, CProgressView::Mode::Terminal);
    view.ShowText("Cihaz bekleniyor");
    view.Update(10, 5); // not started: nothing to show
    EXPECT_EQ(out.Take(), "Cihaz bekleniyor\n");

    view.Start(1000, 0);
    view.Update(500, 1);
    const std::string live = FormatProgressLine(500, 1000, 1, 80);
    out.Take();
    view.ShowText(Cp1254ToUtf8(TextOf(TextId::TransferStarted)));
    EXPECT_EQ(out.Take(),
              std::string("\r") + kClear + "YÜKLEME İŞLEMİ BAŞLADI..\n\r" + live + kClear);
    view.ShowText(Cp1254ToUtf8(TextOf(TextId::TransferStarted)));
    EXPECT_EQ(out.Take(), "");

    view.Finish(true, 1000, 2);
    EXPECT_EQ(out.Take(), Live(1000, 1000, 2) + "\n");
    view.Finish(true, 1000, 3);
    view.ShowText(Cp1254ToUtf8(TextOf(TextId::TransferSucceeded))); // trailing blanks dropped
    EXPECT_EQ(out.Take(), "YÜKLEME BAŞARILI!!!\n");
}

TEST(ProgressViewLog, PrintsEachStepOnceNeverBackwards) {
    struct Case {
        std::vector<std::int64_t> dones; // of 1000
        std::vector<std::string> steps;
    };
    // A step is printed when an update reaches a higher ten percent than before: after 500, the
    // 300, 450 and 520 are silent and 610 gives 60%.
    const Case cases[] = {
        {{350}, {"30%"}}, // a jump prints the highest step crossed only
        {{0, 99, 100, 150, 199, 200}, {"10%", "20%"}},
        {{500, 300, 450, 520, 610}, {"50%", "60%"}}, // blocks sent again
        {{900, 999, 1000, 1000}, {"90%"}},           // 100% is the end line's
    };
    for (const Case& c : cases) {
        MemoryOut out;
        CProgressView view(out, CProgressView::Mode::Log);
        view.Start(1000, 0);
        EXPECT_EQ(out.Take(), "qpkload: transfer started, 1000 B\n");
        std::vector<std::string> steps;
        for (std::size_t i = 0; i < c.dones.size(); ++i) {
            view.Update(c.dones[i], 1.0 + i);
            const std::string line = out.Take();
            if (line.empty())
                continue;
            ASSERT_EQ(line.rfind("qpkload: ", 0), 0u) << line;
            ASSERT_EQ(line.back(), '\n') << line;
            // The prefix is nine characters long; the percentage runs from there to the next
            // blank.
            steps.push_back(line.substr(9, line.find(' ', 9) - 9));
        }
        EXPECT_EQ(steps, c.steps) << "after " << c.dones.size() << " updates from "
                                  << c.dones.front();
    }
}

TEST(ProgressViewLog, LinesSayWhatALogNeeds) {
    MemoryOut out;
    CProgressView view(out, CProgressView::Mode::Log);
    view.Start(1048576, 0);
    view.Update(322150, 28);
    view.ShowText("Cihaz hazır");
    view.Finish(true, 1048576, 93);
    EXPECT_EQ(out.Take(), "qpkload: transfer started, 1.0 MiB\n"
                          "qpkload: 30% (314.6 KiB of 1.0 MiB in 0:28, 11.2 KiB/s)\n"
                          "Cihaz hazır\n"
                          "qpkload: 100% (1.0 MiB in 1:33, 11.0 KiB/s)\n");

    view.Start(1000, 0);
    view.Update(370, 0.2); // no rate yet
    view.Finish(false, 370, 10);
    EXPECT_EQ(out.Take(), "qpkload: transfer started, 1000 B\n"
                          "qpkload: 30% (370 B of 1000 B in 0:00)\n"
                          "qpkload: stopped at 37% (370 B of 1000 B in 0:10, 37 B/s)\n");
}

TEST(ProgressViewQuiet, WritesNothing) {
    MemoryOut out;
    CProgressView view(out, CProgressView::Mode::Quiet);
    view.ShowText("Cihaz bekleniyor");
    view.Start(1000, 0);
    for (int i = 1; i <= 10; ++i)
        view.Update(i * 100, i);
    view.ShowText("x");
    view.Finish(true, 1000, 11);
    EXPECT_EQ(out.Take(), "");
}

// Only the live line's draws may give way to later output; in a log every
// line stays.
TEST(ProgressViewKinds, OnlyLiveLineDrawsAreRedraws) {
    struct Case {
        CProgressView::Mode mode;
        const char* kinds; // of Start, Update, ShowText, Update, Finish
    };
    const Case cases[] = {
        {CProgressView::Mode::Terminal, "RRPRP"},
        {CProgressView::Mode::Log, "PPPPP"},
    };
    for (const Case& c : cases) {
        MemoryOut out;
        CProgressView view(out, c.mode);
        std::string kinds;
        view.Start(1000, 0);
        kinds += out.TakeKinds();
        view.Update(150, 1);
        kinds += out.TakeKinds();
        view.ShowText("Cihaz hazır");
        kinds += out.TakeKinds();
        view.Update(450, 2);
        kinds += out.TakeKinds();
        view.Finish(false, 450, 3);
        kinds += out.TakeKinds();
        EXPECT_EQ(kinds, c.kinds) << (c.mode == CProgressView::Mode::Log ? "log" : "terminal");
    }
}
