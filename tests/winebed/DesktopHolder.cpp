// desktop_holder: keeps the Wine prefix's desktop open for a whole run of
// Windows programs (scripts/wine-prefix.sh starts it with the prefix's
// server, its standard streams on /dev/null, and `stop` ends it).
//
// The first program that needs the desktop makes Wine start its desktop
// process (explorer.exe /desktop), which inherits that program's stdout and
// stderr and lives while any program uses the desktop. Under ctest those are
// the test's output pipe: ctest then waited for the desktop process to end,
// long after the test itself had, and a program that started while the
// desktop was going away found none. Held from the start, the desktop is
// started here, on /dev/null, and never goes away during the run.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // One holder for a prefix is enough.
    const HANDLE single = CreateMutexW(nullptr, FALSE, L"QpkLoaderDesktopHolder");
    if (!single || GetLastError() == ERROR_ALREADY_EXISTS)
        return 0;
    GetDesktopWindow(); // starts the desktop process if there is none
    Sleep(INFINITE);
    return 0;
}
