#include "ProgressView.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>

namespace {

constexpr const char kClearToEnd[] = "\x1b[K";
constexpr const char kSeparator[] = "  ";
constexpr std::size_t kMinBarCells = 10;
constexpr double kRateAfterSec = 0.5;
// Times given by the caller are sums of doubles: 0.3 - 0.1 must count as 0.2.
constexpr double kTimeSlackSec = 1e-9;

// A negative total counts as 0 here, which also keeps the upper bound from falling below the lower
// one, as std::clamp requires.
std::int64_t Clamp(std::int64_t done, std::int64_t total) {
    return std::clamp<std::int64_t>(done, 0, std::max<std::int64_t>(total, 0));
}

int Percent(std::int64_t done, std::int64_t total) {
    if (total <= 0)
        return 0;
    done = Clamp(done, total);
    // Integer division floors: 999 of 1000 gives 99, so 100 appears only on equality.
    return done == total ? 100 : static_cast<int>(done * 100 / total);
}

bool RateKnown(std::int64_t done, double elapsedSec) {
    return done > 0 && elapsedSec >= kRateAfterSec;
}

// Rounded to tenths without going through a double, so 1023.96 KiB and
// huge counts round alike. Unsigned: the remainder of an EiB times ten is
// past the signed range.
std::int64_t Tenths(std::int64_t bytes, std::int64_t unit) {
    const auto b = static_cast<std::uint64_t>(bytes);
    const auto u = static_cast<std::uint64_t>(unit);
    // Whole units and remainder are scaled apart, and half a unit is added to round. 1536 bytes in
    // KiB: 1 * 10 + (5120 + 512) / 1024 = 15, shown as 1.5. The rounding may carry: 1048535 bytes
    // give 10230 + 10 = 10240.
    return static_cast<std::int64_t>(b / u * 10 + ((b % u) * 10 + u / 2) / u);
}

std::string PadLeft(std::string text, std::size_t width) {
    if (text.size() < width)
        text.insert(0, width - text.size(), ' ');
    return text;
}

// Call only when RateKnown holds: it rules out a division by a zero elapsed time.
std::string FormatRate(std::int64_t done, double elapsedSec) {
    return FormatBytes(std::llround(static_cast<double>(done) / elapsedSec)) + "/s";
}

std::string Join(std::initializer_list<const std::string*> fields) {
    std::string line;
    for (const std::string* field : fields) {
        if (!line.empty())
            line += kSeparator;
        line += *field;
    }
    return line;
}

// "387.0 KiB of 1.0 MiB in 0:35, 11.0 KiB/s": what a log line says of the run.
std::string LogDetail(std::int64_t done, std::int64_t total, double elapsedSec, bool whole) {
    std::string text = FormatBytes(done);
    if (!whole)
        text += " of " + FormatBytes(total);
    text += " in " + FormatDuration(elapsedSec);
    if (RateKnown(done, elapsedSec))
        text += ", " + FormatRate(done, elapsedSec);
    return text;
}

} // namespace

std::string FormatBytes(std::int64_t bytes) {
    constexpr std::int64_t kKiB = 1024;
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    bytes = std::max<std::int64_t>(bytes, 0);
    char text[40];
    if (bytes < kKiB) {
        std::snprintf(text, sizeof text, "%" PRId64 " B", bytes);
        return text;
    }
    // The smallest unit that keeps the value under 1024.0 once rounded.
    std::size_t unit = 0;
    std::int64_t size = kKiB;
    std::int64_t tenths = Tenths(bytes, size);
    // Tested on the rounded tenths, so 1048535 bytes (10240 tenths of a KiB) move on to 1.0 MiB.
    // Each pass starts again from bytes, so no rounding is applied to an already rounded value.
    // Stopping at the last unit keeps size at 2^60, within the signed range.
    while (tenths >= 10 * kKiB && unit + 1 < std::size(kUnits)) {
        ++unit;
        size *= kKiB;
        tenths = Tenths(bytes, size);
    }
    std::snprintf(text, sizeof text, "%" PRId64 ".%" PRId64 " %s", tenths / 10, tenths % 10,
                  kUnits[unit]);
    return text;
}

std::string FormatDuration(double seconds) {
    constexpr double kLongest = 999999.0 * 3600;
    // Must come before llround, whose result is unspecified for NaN, infinity or values too large
    // for its type.
    if (!std::isfinite(seconds) || seconds > kLongest)
        return "--:--";
    // Rounded once, before the split, so 3599.6 becomes 1:00:00 and no field ever reads 60.
    const long long total = std::llround(std::max(seconds, 0.0));
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long secs = total % 60;
    char text[40];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, secs);
    return text;
}

std::string FormatProgressLine(std::int64_t done, std::int64_t total, double elapsedSec,
                               int columns) {
    if (columns <= 1)
        return std::string();
    const std::size_t limit = static_cast<std::size_t>(columns) - 1;
    total = std::max<std::int64_t>(total, 0);
    done = Clamp(done, total);

    const std::string percent = PadLeft(std::to_string(Percent(done, total)) + "%", 4);
    const std::string bytes = PadLeft(FormatBytes(done), 10) + " / " + FormatBytes(total);
    const bool known = RateKnown(done, elapsedSec);
    const std::string rate = PadLeft(known ? FormatRate(done, elapsedSec) : "-- B/s", 10);
    // Remaining bytes at the average rate so far: 45 s for half the total leaves 0:45. RateKnown
    // also guarantees that done, the divisor, is not zero.
    const std::string left = (known ? FormatDuration(static_cast<double>(total - done) *
                                                     elapsedSec / static_cast<double>(done))
                                    : std::string("--:--")) +
                             " left";

    std::string fields;
    // Widest first, so the first candidate that fits keeps the most fields. The text is plain
    // ASCII, so its size in bytes is its width in columns.
    for (const std::string& candidate :
         {Join({&percent, &bytes, &rate, &left}), Join({&percent, &bytes, &left}),
          Join({&percent, &left}), percent}) {
        if (candidate.size() <= limit) {
            fields = candidate;
            break;
        }
    }
    if (fields.empty()) {
        // A cut percent ("50" of "50%") would mislead; nothing is better.
        const std::string bare = percent.substr(percent.find_first_not_of(' '));
        return bare.size() <= limit ? bare : std::string();
    }

    // The 3 are the two brackets and the space after them. With 80 columns and 49 characters of
    // fields, 79 - 49 - 3 leaves 27 cells, 13 of them filled at half the total.
    if (fields.size() + 3 + kMinBarCells > limit)
        return fields;
    const std::size_t cells = limit - fields.size() - 3;
    const std::size_t filled =
        total > 0 ? static_cast<std::size_t>(done * static_cast<std::int64_t>(cells) / total) : 0;
    return "[" + std::string(filled, '#') + std::string(cells - filled, ' ') + "] " + fields;
}

CProgressView::CProgressView(CTextOut& out, Mode mode, int columns)
    : m_out(out), m_mode(mode), m_columns(columns) {}

// Draws nothing itself; the new width applies from the next line formatted.
void CProgressView::SetColumns(int columns) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_columns = columns;
}

void CProgressView::ShowText(const std::string& utf8) {
    if (m_mode == Mode::Quiet)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    const std::size_t end = utf8.find_last_not_of(" \t\r\n");
    const std::string text = end == std::string::npos ? std::string() : utf8.substr(0, end + 1);
    if (text == m_lastText)
        return;
    // Stored even when empty, so an empty text between two equal ones lets the second be printed.
    m_lastText = text;
    if (text.empty())
        return;
    // One print erases the live line, writes the text in its place and repeats the live line on
    // the row below, as last drawn rather than recomputed.
    if (m_mode == Mode::Terminal && !m_liveLine.empty())
        WriteLocked(std::string("\r") + kClearToEnd + text + "\n\r" + m_liveLine + kClearToEnd);
    else
        WriteLocked(text + "\n");
}

void CProgressView::Start(std::int64_t total, double nowSec, const std::string& source) {
    if (m_mode == Mode::Quiet)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_started = true;
    m_total = std::max<std::int64_t>(total, 0);
    m_done = 0;
    m_startSec = nowSec;
    m_lastCheckSec = nowSec;
    m_loggedStep = 0;
    if (m_mode == Mode::Terminal)
        DrawLiveLocked(FormatProgressLine(0, m_total, 0, m_columns));
    else
        WriteLocked("qpkload: transfer started, " + FormatBytes(m_total) +
                    (source.empty() ? std::string() : " of " + source) + "\n");
}

void CProgressView::Update(std::int64_t done, double nowSec) {
    if (m_mode == Mode::Quiet)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_started)
        return;
    // Recorded before the redraw interval is checked, so Finish reports the latest count even if
    // it was never drawn.
    m_done = Clamp(done, m_total);
    if (m_mode == Mode::Terminal) {
        if (nowSec - m_lastCheckSec < kRedrawIntervalSec - kTimeSlackSec)
            return;
        // Moved on even when the line turns out unchanged, so formatting is held to the interval
        // as well.
        m_lastCheckSec = nowSec;
        std::string line = FormatProgressLine(m_done, m_total, nowSec - m_startSec, m_columns);
        if (line != m_liveLine)
            DrawLiveLocked(line);
        return;
    }
    // 37% becomes step 30. The test below drops step 0 too, since m_loggedStep starts at 0.
    const int step = Percent(m_done, m_total) / 10 * 10;
    if (step <= m_loggedStep || step >= 100)
        return;
    m_loggedStep = step;
    WriteLocked("qpkload: " + std::to_string(step) + "% (" +
                LogDetail(m_done, m_total, nowSec - m_startSec, false) + ")\n");
}

void CProgressView::Finish(bool completed, std::int64_t done, double nowSec) {
    if (m_mode == Mode::Quiet)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_started)
        return;
    m_started = false;
    done = completed ? m_total : Clamp(done, m_total);
    const double elapsedSec = nowSec - m_startSec;
    if (m_mode == Mode::Terminal) {
        WriteLocked("\r" + FormatProgressLine(done, m_total, elapsedSec, m_columns) + kClearToEnd +
                    "\n");
        m_liveLine.clear();
    } else if (completed) {
        WriteLocked("qpkload: 100% (" + LogDetail(done, m_total, elapsedSec, true) + ")\n");
    } else {
        WriteLocked("qpkload: stopped at " + std::to_string(Percent(done, m_total)) + "% (" +
                    LogDetail(done, m_total, elapsedSec, false) + ")\n");
    }
}

// The caller holds m_lock, which is not recursive; the same goes for WriteLocked.
void CProgressView::DrawLiveLocked(const std::string& line) {
    m_liveLine = line;
    m_out.Redraw("\r" + line + kClearToEnd);
}

void CProgressView::WriteLocked(const std::string& bytes) {
    m_out.Print(bytes);
}
