/*
 * Runs the main dialog inside the test process and keeps its messages moving while a test waits.
 * SetUp writes known settings, Open reads them into a fresh dialog, and PumpUntil dispatches
 * timers and posted messages until a condition holds or time runs out. TearDown destroys the
 * dialog before it clears the main window pointer. Separately, a guard registered before the tests
 * run turns an early process exit into a failure.
 */
#include "LoaderWindowFixture.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
// The program ends the process at the end of a transfer in auto mode and on
// Stop and Exit. A test that gets there by mistake must not pass for an
// ended test program: an exit before the tests have finished fails.
bool g_testsFinished = false;

class ExitGuard : public ::testing::Environment {
public:
    void SetUp() override {
        std::atexit([] {
            if (!g_testsFinished) {
                std::fputs("the process was ended in the middle of a test\n", stderr);
                // Ends the process at once with code 3, whatever code the exit began with; calling
                // exit again from an exit handler is undefined.
                std::_Exit(3);
            }
        });
    }
    void TearDown() override { g_testsFinished = true; }
};

// Initialised before main, so the guard is registered by the time the tests run. GoogleTest owns
// the object and deletes it.
const auto* const g_exitGuard = ::testing::AddGlobalTestEnvironment(new ExitGuard);
} // namespace

CWinApp& TestApp() {
    static CWinApp app("loader tests");
    return app;
}

double NowMs() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const double end = NowMs() + timeoutMs;
    for (;;) {
        MSG msg;
        // The queue is emptied before done() is asked, so the condition sees the effect of all
        // messages handled so far.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        const double left = end - NowMs();
        if (left <= 0)
            return done();
        // Sleeps until a message arrives, but at most 5 ms, since a condition may change without
        // one, as a file does. Near the deadline the wait is rounded up: 2.4 ms left gives 3,
        // never a spin at 0.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left < 5 ? left + 1 : 5),
                                  QS_ALLINPUT);
    }
}

void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

std::wstring TextOf(HWND hWnd) {
    const int n = GetWindowTextLengthW(hWnd);
    std::vector<wchar_t> text(static_cast<size_t>(n) + 1);
    GetWindowTextW(hWnd, text.data(), n + 1);
    return text.data();
}

std::wstring ItemText(HWND hDlg, int id) {
    return TextOf(GetDlgItem(hDlg, id));
}

HWND ChildWithText(HWND hDlg, const std::wstring& text) {
    for (HWND child = GetWindow(hDlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (TextOf(child) == text)
            return child;
    return nullptr;
}

std::wstring Wide(const std::string& cp1254) {
    return Widen(cp1254.c_str());
}

TestFolder::TestFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    static int serial = 0;
    // The process id keeps parallel runs apart, the counter the folders within one run.
    m_path = temp + (L"loader_ui_" + std::to_wstring(GetCurrentProcessId())) + L"_" +
             std::to_wstring(++serial);
    CreateDirectoryW(m_path.c_str(), nullptr);
}

TestFolder::~TestFolder() {
    // Two levels are all the tests make.
    std::vector<std::wstring> folders{m_path};
    // Goes by index because push_back inside the loop may move the elements. Parents come before
    // their subfolders in the list, so the removal below runs backwards: RemoveDirectoryW takes
    // only empty folders.
    for (size_t i = 0; i < folders.size(); ++i) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folders[i] + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folders[i] + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                folders.push_back(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        RemoveDirectoryW(folder->c_str());
}

std::wstring TestFolder::Write(const std::wstring& relativePath, size_t bytes) {
    const std::wstring path = PathOf(relativePath);
    const size_t slash = relativePath.find_last_of(L'\\');
    // Makes one level only: "a\b.qpk" creates a. If the folder is already there, the call fails
    // without harm.
    if (slash != std::wstring::npos)
        CreateDirectoryW(PathOf(relativePath.substr(0, slash)).c_str(), nullptr);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    std::vector<char> data(bytes, 'q');
    DWORD written = 0;
    if (bytes)
        WriteFile(file, data.data(), static_cast<DWORD>(bytes), &written, nullptr);
    CloseHandle(file);
    return path;
}

void LoaderWindowTest::SetUp() {
    TestApp();
    ProbeFirstRun(); // a later first-run reset would undo the settings below
    // No port can be opened unless a test says so: a Load ends in
    // "Initializing Failed!" instead of reaching for a line.
    WritePortSetting(5);
    WriteSpeedSetting(115200);
    WritePathSetting("C:\\*.QPK");
}

void LoaderWindowTest::TearDown() {
    m_dlg.reset();
    TestApp().m_pMainWnd = nullptr;
}

CLoaderDlg& LoaderWindowTest::Open(const wchar_t* argument) {
    // Without this the old dialog would live on until the new one had been constructed.
    m_dlg.reset();
    m_dlg = std::make_unique<CLoaderDlg>(CStringW(argument));
    // Set before Create, so code that runs during the dialog's start already finds its main
    // window.
    TestApp().m_pMainWnd = m_dlg.get();
    EXPECT_TRUE(m_dlg->Create(IDD_LOADER_DIALOG));
    PumpFor(20);
    return *m_dlg;
}
