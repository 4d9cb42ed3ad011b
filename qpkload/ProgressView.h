// qpkload's own output, and the pure formatting behind it.
#pragma once

#include "TextOut.h"

#include <cstdint>
#include <mutex>
#include <string>

// What qpkload shows while it works. On a terminal: status texts as lines of
// their own, and one live line redrawn in place ("\r" + line + "\x1b[K"), at
// most every kRedrawIntervalSec and only when what it shows changed; the live
// line is cleared ("\r\x1b[K") before a status line is printed and drawn again
// after it.
// Not a terminal (a log or a pipe): plain lines only: a start line (the size,
// and what is loaded when the caller names it), the 10%
// steps crossed, an end line. When one Update jumps over several steps
// (0 -> 35%) only the highest one crossed is printed ("30%", with the bytes
// actually done), so every line reports a real measurement; a step is never
// printed twice, and done going down (re-sent blocks) prints nothing until it
// crosses a step not printed yet. 100% belongs to the end line only.
// Quiet: nothing at all (errors are the caller's, on stderr).
// Live-line draws go out as redraws, everything else as prints (CTextOut):
// every print leaves the screen whole by itself, so a redraw still waiting
// when one comes may be dropped.
// Status texts lose trailing white space; an empty one prints nothing. The same
// text as the last one shown is not printed again.
// Every member may be called from any thread: calls are serialized.
class CProgressView {
public:
    static constexpr double kRedrawIntervalSec = 0.2;
    enum class Mode { Terminal, Log, Quiet };

    CProgressView(CTextOut& out, Mode mode, int columns = 80);
    CProgressView(const CProgressView&) = delete;
    CProgressView& operator=(const CProgressView&) = delete;

    // Terminal width (after SIGWINCH; not from the signal handler itself).
    void SetColumns(int columns);
    // A status text line (same text twice in a row: printed once).
    void ShowText(const std::string& utf8);
    // The receiver started asking: clock and total. Starts over if called again.
    // source: what is loaded, for the log's start line ("fw.qpk (sha256 ...)").
    void Start(std::int64_t total, double nowSec, const std::string& source = std::string());
    // Bytes answered so far; cheap when nothing is drawn. Ignored before Start.
    void Update(std::int64_t done, double nowSec);
    // Ends the live line (newline) / prints the end line with done, the
    // bytes answered in the end (the last Update may lie well before it);
    // completed: 100%. Nothing before Start or after a previous Finish.
    void Finish(bool completed, std::int64_t done, double nowSec);

private:
    void DrawLiveLocked(const std::string& line);
    void WriteLocked(const std::string& bytes);

    std::mutex m_lock;
    CTextOut& m_out;
    const Mode m_mode;
    int m_columns;
    bool m_started = false;
    std::int64_t m_total = 0;
    std::int64_t m_done = 0;
    double m_startSec = 0;
    double m_lastCheckSec = 0;
    std::string m_liveLine; // as last drawn; empty when none is on screen
    std::string m_lastText;
    int m_loggedStep = 0; // highest 10% step printed in Log mode
};

// "[##########          ]  50%  512.0 KiB / 1.0 MiB  11.2 KiB/s  0:45 left"
// fitted to columns: never more than columns-1 characters, so no terminal
// wraps. Percent (4 wide), bytes done (at least 10 wide) and rate (at least 10)
// are right-aligned so the line keeps still while it is redrawn. Fields come
// first; the bar takes what they leave, at least 10 cells, or is left out.
// When even the fields do not fit, the rate goes, then the bytes, then the
// time left; a percent that does not fit either gives an empty line. Rate over
// the whole run (done/elapsed); "--:--" and "-- B/s" until it is known (0.5 s
// elapsed and something done). Percent floored, 100 only when done == total;
// total 0 -> 0%. done is clamped to 0..total.
std::string FormatProgressLine(std::int64_t done, std::int64_t total, double elapsedSec,
                               int columns);
// "512 B", "1.5 KiB", "1.0 MiB", "5.0 GiB" (on to EiB): one decimal, rounded;
// a value that rounds to 1024.0 of a unit shows as 1.0 of the next. Negative
// counts as 0.
std::string FormatBytes(std::int64_t bytes);
// "0:45", "12:03", "1:02:03", rounded to the second; negative as 0:00, not
// finite or beyond 999999 hours as "--:--".
std::string FormatDuration(double seconds);
