// station.exe: the command line, then the station window until it closes;
// the exit status is the window's (as qpkload --repeat's).
#include "StationCommandLine.h"
#include "StationDlg.h"
#include "base/win32/WinText.h"
#include "framework/App.h"

#include <shellapi.h>

namespace {

std::vector<std::wstring> Arguments() {
    std::vector<std::wstring> args;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv)
        return args;
    for (int i = 1; i < count; ++i)
        args.emplace_back(argv[i]);
    ::LocalFree(argv);
    return args;
}

// Why the run cannot begin: said where it was typed (the standard error a
// script or a console gives the program), else in a box.
void SayError(const std::string& text) {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (err && err != INVALID_HANDLE_VALUE &&
        ::WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return;
    ::MessageBoxW(nullptr, WideFromUtf8(text).c_str(), L"station", MB_OK | MB_ICONERROR);
}

class CStationApp : public CWinApp {
public:
    BOOL InitInstance() override {
        StationCommandLine line;
        std::string error;
        if (!ParseStationCommandLine(Arguments(), line, error)) {
            SayError("station: " + error + "\n" + kStationUsage);
            m_nExitStatus = kExitUsage;
            return FALSE;
        }
        CStationDlg dlg(std::move(line));
        m_pMainWnd = &dlg;
        dlg.OnSessionEnded([](int status) { ::ExitProcess(static_cast<UINT>(status)); });
        m_nExitStatus = static_cast<int>(dlg.DoModal());
        if (!dlg.Refusal().empty())
            SayError("station: " + dlg.Refusal() + "\n");
        m_pMainWnd = nullptr;
        return FALSE;
    }
    int ExitInstance() override { return m_nExitStatus; }

private:
    int m_nExitStatus = 0;
};

CStationApp theApp;

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    return AfxWinMain(hInstance);
}
