/*
 * Writes UTF-8 text to a console and carries out a few escape sequences by console calls. Write
 * cuts the text at each ESC: what stands before it goes to WriteText, and the sequence's number
 * and final character go to Control. This keeps their order, so a sequence acts from where the
 * text before it left the cursor. Only text that cannot be written makes Write return false; a
 * failed clear or cursor move is passed over.
 */
#include "ConsoleText.h"

#include "base/win32/WinText.h"

namespace {

constexpr char kEscape = '\x1b';
// WriteConsoleW takes at most about 64 KiB at a time on older Windows.
constexpr std::size_t kWritePiece = 8192;

} // namespace

bool CConsoleText::Write(const std::string& utf8) {
    std::size_t at = 0;
    while (at < utf8.size()) {
        const std::size_t escape = utf8.find(kEscape, at);
        const std::size_t textEnd = escape == std::string::npos ? utf8.size() : escape;
        if (textEnd > at && !WriteText(utf8.data() + at, textEnd - at))
            return false;
        if (escape == std::string::npos)
            break;
        // ESC [ digits final: a control sequence; ESC and anything else: dropped.
        at = escape + 1;
        if (at >= utf8.size() || utf8[at] != '[')
            continue;
        ++at;
        unsigned count = 0;
        bool counted = false;
        while (at < utf8.size() && ((utf8[at] >= '0' && utf8[at] <= '9') || utf8[at] == ';')) {
            // No digit is added from 10000 on, so count stays below 100000 and cannot overflow.
            if (utf8[at] != ';' && count < 10000) {
                count = count * 10 + static_cast<unsigned>(utf8[at] - '0');
                counted = true;
            }
            ++at;
        }
        // A sequence cut off by the end of the string is dropped; nothing of it is kept for the
        // next call.
        if (at < utf8.size()) {
            Control(utf8[at], counted ? count : 0);
            ++at;
        }
    }
    return true;
}

bool CConsoleText::WriteText(const char* utf8, std::size_t length) {
    const std::wstring wide = WideFromUtf8(std::string(utf8, length));
    std::size_t done = 0;
    while (done < wide.size()) {
        std::size_t piece = wide.size() - done < kWritePiece ? wide.size() - done : kWritePiece;
        // A surrogate pair stays in one piece.
        if (done + piece < wide.size() && IS_HIGH_SURROGATE(wide[done + piece - 1]))
            --piece;
        DWORD written = 0;
        // A call may write less than the piece, and the loop goes on from there; zero written
        // counts as a failure, as the loop would otherwise never end.
        if (!WriteConsoleW(m_console, wide.data() + done, static_cast<DWORD>(piece), &written,
                           nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    return true;
}

void CConsoleText::Control(char command, unsigned count) {
    switch (command) {
    case 'K':
        ClearFromCursor(false);
        break;
    case 'J':
        ClearFromCursor(true);
        break;
    case 'F': {
        CONSOLE_SCREEN_BUFFER_INFO info = {};
        if (!GetConsoleScreenBufferInfo(m_console, &info))
            return;
        // No count, or 0, means one line up. The row stops at 0: a count of 5 from row 3 goes to
        // row 0.
        const int up = count == 0 ? 1 : static_cast<int>(count);
        COORD to = {
            0, static_cast<SHORT>(info.dwCursorPosition.Y > up ? info.dwCursorPosition.Y - up : 0)};
        SetConsoleCursorPosition(m_console, to);
        break;
    }
    default:
        break;
    }
}

// From the cursor to the end of its line, or on to the bottom of the window
// (what the user sees is the screen); the cursor stays.
void CConsoleText::ClearFromCursor(bool toEndOfScreen) {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!GetConsoleScreenBufferInfo(m_console, &info))
        return;
    const COORD from = info.dwCursorPosition;
    // At column 10 of row 5, in a buffer 80 wide with the window's bottom at row 24, this is 70
    // cells, and 19 * 80 = 1520 more for the rest of the screen.
    DWORD cells = static_cast<DWORD>(info.dwSize.X - from.X);
    if (toEndOfScreen && info.srWindow.Bottom > from.Y)
        cells +=
            static_cast<DWORD>(info.srWindow.Bottom - from.Y) * static_cast<DWORD>(info.dwSize.X);
    DWORD done = 0;
    FillConsoleOutputCharacterW(m_console, L' ', cells, from, &done);
    // Blanks alone would keep the old background colours, so the cells take the current attributes
    // too.
    FillConsoleOutputAttribute(m_console, info.wAttributes, cells, from, &done);
}
