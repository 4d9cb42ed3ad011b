// qpkload's output on a Windows console. The views speak UTF-8 with the few
// controls of a terminal that redraw live lines in place: carriage return,
// newline, ESC[K (clear to the end of the line), ESC[J (clear to the end of
// the screen) and ESC[nF (to the start of the line n lines up). A console
// before Windows 10 shows an ESC sequence as text, so the controls are done
// here through the console's own calls, and the text goes out as UTF-16
// (WriteConsoleW), which shows every language right whatever the console's
// code page.
#pragma once

#include <string>
#include <windows.h>

class CConsoleText {
public:
    explicit CConsoleText(HANDLE console) : m_console(console) {}
    // False when the console takes nothing (it was closed). Any other
    // control sequence is left out, never shown.
    bool Write(const std::string& utf8);

private:
    bool WriteText(const char* utf8, std::size_t length);
    void Control(char command, unsigned count);
    void ClearFromCursor(bool toEndOfScreen);

    HANDLE m_console;
};
