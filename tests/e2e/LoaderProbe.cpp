// loader_probe: drives the loader's main window from another process of the
// same Wine prefix, for the end-to-end scenarios and the demo.
//
//   wait-window TIMEOUT_MS        waits for the main window, prints its handle
//   text ID                       prints the control's text (ID 0: the caption)
//   wait-text ID TEXT TIMEOUT_MS  succeeds once the control's text equals TEXT;
//                                 otherwise prints the last text read
//   pos                           prints the progress bar's position (0..100)
//   wait-pos MIN TIMEOUT_MS       succeeds once the position is MIN or more
//   rect ID                       prints the control's screen rectangle:
//                                 left top right bottom (ID 0: the window's)
//   wait-uncovered ID TIMEOUT_MS  succeeds once the control's centre on the screen
//                                 shows the control, not a window over it
//   click ID                      posts BM_CLICK to the control (of the main
//                                 window, or of the panel it owns)
//   browse WINDOWS_PATH           clicks Browse, enters the path in the file dialog
//                                 and confirms it; prints the file name box after
//   close                         posts WM_CLOSE to the main window
//   wait-box TEXT TIMEOUT_MS      succeeds once a message box of the loader
//                                 shows TEXT
//   boxes TEXT                    prints how many message boxes show TEXT
//   answer-box TEXT ID            clicks the button ID (IDYES 6, IDNO 7) of the
//                                 message box that shows TEXT
//
// "--program NAME" before the first command drives the window of another
// program of ours with the same caption (station.exe), by the same ids.
//
// Several commands run in one process when separated by "--", one after the
// other until one fails: "click 1000 -- wait-text 1001 TEXT 2000" catches a
// text that stays only briefly. Commands other than wait-window look for the
// window once; wait-text and wait-pos wait for it within their time.
//
// Texts are UTF-8 on both sides and compared exactly. TEXT reaches the probe
// through Wine's conversion of the command line, which is UTF-8 only under a
// UTF-8 locale (LC_ALL=C.UTF-8).
//
// Exit status: 0 done, 1 a wait ran out or a text differs, 2 a usage error or
// no such window or control.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr wchar_t kDialogClass[] = L"#32770";
constexpr wchar_t kMainCaption[] = L"ZEPHIRONIX";
// Test programs of the same prefix may show a dialog with that caption too.
// The program whose window is driven: loader.exe unless --program names another.
std::wstring g_programImage = L"loader.exe";
constexpr int kBrowseButton = 1003;
constexpr int kFileNameBox = 1005;
constexpr int kProgressBar = 1004;
// The file name field of the file-open dialog: the combo box (cmb13) or the
// plain edit box (edt1), whichever the dialog has.
constexpr int kFileDialogNameIds[] = {0x47C, 0x480};
// Every look costs the loader and the Wine server a round trip: quick at the
// start of a wait (a text that follows a click may stay only briefly), then
// at a pace that leaves the machine to the programs under test.
constexpr DWORD kQuickPollMs = 5;
constexpr double kQuickPollSpanMs = 250;
constexpr DWORD kPollMs = 20;
constexpr UINT kSendTimeoutMs = 2000;
constexpr DWORD kFileDialogTimeoutMs = 10000;
constexpr DWORD kFileBoxTimeoutMs = 3000;

enum ExitCode { kExitOk = 0, kExitNotMet = 1, kExitUsage = 2 };

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, nullptr);
    return out;
}

// Written to the handle as bytes: the C library's text mode would add CRs.
void WriteLine(DWORD handle, const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(handle), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

void Print(const std::string& line) {
    WriteLine(STD_OUTPUT_HANDLE, line);
}

int Fail(int code, const std::string& message) {
    WriteLine(STD_ERROR_HANDLE, "loader_probe: " + message);
    return code;
}

double NowMs() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Calls check every few milliseconds until it returns true or the time is up.
template <class Check> bool PollUntil(long timeoutMs, Check check) {
    const double start = NowMs();
    const double deadline = start + static_cast<double>(timeoutMs);
    for (;;) {
        if (check())
            return true;
        const double now = NowMs();
        if (now >= deadline)
            return false;
        Sleep(now - start < kQuickPollSpanMs ? kQuickPollMs : kPollMs);
    }
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

// The text of any window, also of another process (the system copies it).
std::wstring TextOf(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                             &length))
        return std::wstring();
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]),
                        SMTO_ABORTIFHUNG, kSendTimeoutMs, &copied);
    text.resize(copied);
    return text;
}

// Whether the window belongs to a process started from loader.exe.
bool IsLoaderWindow(HWND hwnd) {
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    const bool named = QueryFullProcessImageNameW(process, 0, image, &size) != 0;
    CloseHandle(process);
    if (!named)
        return false;
    const wchar_t* name = std::wcsrchr(image, L'\\');
    return lstrcmpiW(name ? name + 1 : image, g_programImage.c_str()) == 0;
}

HWND FileNameFieldOf(HWND dialog) {
    for (int id : kFileDialogNameIds)
        if (HWND field = GetDlgItem(dialog, id))
            return field;
    return nullptr;
}

// A visible top-level dialog: the loader's main window (which has no owner,
// unlike its About box) when owner is null, else a file dialog that owner owns.
struct WindowSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<WindowSearch*>(lParam);
    if (!IsWindowVisible(hwnd) || ClassOf(hwnd) != kDialogClass)
        return TRUE;
    const bool match =
        search->owner == nullptr
            ? !GetWindow(hwnd, GW_OWNER) && TextOf(hwnd) == kMainCaption && IsLoaderWindow(hwnd)
            : GetWindow(hwnd, GW_OWNER) == search->owner && FileNameFieldOf(hwnd);
    if (!match)
        return TRUE;
    search->found = hwnd;
    return FALSE;
}

HWND FindWindowOwnedBy(HWND owner) {
    WindowSearch search = {owner, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindMainWindow() {
    return FindWindowOwnedBy(nullptr);
}

// A control of a window that owner owns: the port settings panel's.
struct OwnedControlSearch {
    HWND owner;
    int id;
    HWND found;
};

BOOL CALLBACK MatchOwnedControl(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<OwnedControlSearch*>(lParam);
    if (GetWindow(hwnd, GW_OWNER) != search->owner)
        return TRUE;
    search->found = GetDlgItem(hwnd, search->id);
    return search->found == nullptr;
}

HWND ControlOfOwnedWindow(HWND owner, int id) {
    OwnedControlSearch search = {owner, id, nullptr};
    EnumWindows(MatchOwnedControl, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct BoxSearch {
    const std::wstring* text;
    bool found;
    HWND box;
    bool countAll = false; // go on past the first, counting
    int count = 0;
};

BOOL CALLBACK MatchBoxText(HWND child, LPARAM lParam) {
    auto* search = reinterpret_cast<BoxSearch*>(lParam);
    search->found = TextOf(child) == *search->text;
    return !search->found;
}

BOOL CALLBACK MatchBox(HWND hwnd, LPARAM lParam) {
    if (!IsWindowVisible(hwnd) || ClassOf(hwnd) != kDialogClass || !IsLoaderWindow(hwnd) ||
        TextOf(hwnd) == kMainCaption)
        return TRUE;
    EnumChildWindows(hwnd, MatchBoxText, lParam);
    auto* search = reinterpret_cast<BoxSearch*>(lParam);
    if (search->found) {
        search->box = hwnd;
        ++search->count;
    }
    if (search->countAll) {
        search->found = false;
        return TRUE;
    }
    return !search->found;
}

// The message box that shows text, or null.
HWND MessageBoxShowing(const std::wstring& text) {
    BoxSearch search = {&text, false, nullptr};
    EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&search));
    return search.box;
}

int MessageBoxesShowing(const std::wstring& text) {
    BoxSearch search = {&text, false, nullptr, true};
    EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&search));
    return search.count;
}

bool MessageBoxShows(const std::wstring& text) {
    return MessageBoxShowing(text) != nullptr;
}

// One command and its arguments.
class Command {
public:
    explicit Command(std::vector<std::wstring> words) : words_(std::move(words)) {}

    int Run() {
        const std::wstring& name = words_[0];
        if (name == L"wait-window" && Count(1))
            return WaitWindow();
        if (name == L"wait-text" && Count(3))
            return WaitText();
        if (name == L"wait-pos" && Count(2))
            return WaitPosition();
        if (name == L"text" && Count(1))
            return ShowText();
        if (name == L"pos" && Count(0))
            return ShowPosition();
        if (name == L"rect" && Count(1))
            return ShowRect();
        if (name == L"wait-uncovered" && Count(2))
            return WaitUncovered();
        if (name == L"click" && Count(1))
            return Click();
        if (name == L"browse" && Count(1))
            return Browse();
        if (name == L"wait-box" && Count(2))
            return WaitBox();
        if (name == L"boxes" && Count(1)) {
            Print(std::to_string(MessageBoxesShowing(words_[1])));
            return kExitOk;
        }
        if (name == L"answer-box" && Count(2))
            return AnswerBox();
        if (name == L"close" && Count(0))
            return Close();
        return Fail(kExitUsage,
                    "usage: loader_probe COMMAND [-- COMMAND ...]; COMMAND is "
                    "wait-window MS | text ID | wait-text ID TEXT MS | pos | "
                    "wait-pos MIN MS | rect ID | wait-uncovered ID MS | click ID | "
                    "browse PATH | wait-box TEXT MS | boxes TEXT | answer-box TEXT ID | "
                    "close");
    }

private:
    bool Count(size_t arguments) const { return words_.size() == arguments + 1; }

    long Number(size_t index) const {
        const wchar_t* text = words_[index + 1].c_str();
        wchar_t* end = nullptr;
        const long value = std::wcstol(text, &end, 0);
        return end != text && *end == L'\0' ? value : -1;
    }

    bool FindMain(long timeoutMs) {
        if (PollUntil(timeoutMs, [&] { return (main_ = FindMainWindow()) != nullptr; }))
            return true;
        Fail(kExitUsage, "the loader's window is not there");
        return false;
    }

    // The control whose id is argument index, once the main window is there.
    HWND Control(size_t index, long timeoutMs = 0) {
        if (!FindMain(timeoutMs))
            return nullptr;
        const long id = Number(index);
        HWND control = id == 0 ? main_ : GetDlgItem(main_, static_cast<int>(id));
        if (!control)
            control = ControlOfOwnedWindow(main_, static_cast<int>(id));
        if (!control)
            Fail(kExitUsage, "no control " + Utf8(words_[index + 1]) + " in the loader's window");
        return control;
    }

    int Position() const {
        DWORD_PTR position = 0;
        SendMessageTimeoutW(GetDlgItem(main_, kProgressBar), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG,
                            kSendTimeoutMs, &position);
        return static_cast<int>(position);
    }

    int WaitWindow() {
        const long timeout = Number(0);
        if (!PollUntil(timeout, [&] { return (main_ = FindMainWindow()) != nullptr; }))
            return Fail(kExitNotMet, "no loader window within " + std::to_string(timeout) + " ms");
        char handle[32];
        std::snprintf(handle, sizeof handle, "0x%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(main_)));
        Print(handle);
        return kExitOk;
    }

    int WaitText() {
        const double start = NowMs();
        const long timeout = Number(2);
        HWND control = Control(0, timeout);
        if (!control)
            return kExitUsage;
        const long left = timeout - static_cast<long>(NowMs() - start);
        std::wstring last;
        if (PollUntil(left, [&] { return (last = TextOf(control)) == words_[2]; }))
            return kExitOk;
        Print(Utf8(last));
        return kExitNotMet;
    }

    int WaitPosition() {
        const long minimum = Number(0);
        const long timeout = Number(1);
        if (!FindMain(timeout))
            return kExitUsage;
        int last = 0;
        if (PollUntil(timeout, [&] { return (last = Position()) >= minimum; }))
            return kExitOk;
        Print(std::to_string(last));
        return kExitNotMet;
    }

    int ShowText() {
        HWND control = Control(0);
        if (!control)
            return kExitUsage;
        Print(Utf8(TextOf(control)));
        return kExitOk;
    }

    int ShowPosition() {
        if (!FindMain(0))
            return kExitUsage;
        Print(std::to_string(Position()));
        return kExitOk;
    }

    int ShowRect() {
        HWND control = Control(0);
        if (!control)
            return kExitUsage;
        RECT rc = {};
        GetWindowRect(control, &rc);
        Print(std::to_string(rc.left) + " " + std::to_string(rc.top) + " " +
              std::to_string(rc.right) + " " + std::to_string(rc.bottom));
        return kExitOk;
    }

    // Before a real mouse click: another program's window may lie over it.
    int WaitUncovered() {
        HWND control = Control(0);
        if (!control)
            return kExitUsage;
        const auto uncovered = [&] {
            RECT rc = {};
            GetWindowRect(control, &rc);
            const POINT centre = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
            return WindowFromPoint(centre) == control;
        };
        if (PollUntil(Number(1), uncovered))
            return kExitOk;
        return Fail(kExitNotMet, "another window covers control " + Utf8(words_[1]));
    }

    // Posted: a button may open a modal dialog, and a sent click would wait for it.
    int Click() {
        HWND control = Control(0);
        if (!control)
            return kExitUsage;
        PostMessageW(control, BM_CLICK, 0, 0);
        return kExitOk;
    }

    int Browse() {
        if (!FindMain(0))
            return kExitUsage;
        PostMessageW(GetDlgItem(main_, kBrowseButton), BM_CLICK, 0, 0);
        HWND dialog = nullptr;
        if (!PollUntil(kFileDialogTimeoutMs,
                       [&] { return (dialog = FindWindowOwnedBy(main_)) != nullptr; }))
            return Fail(kExitNotMet, "no file dialog owned by the loader's window");
        const std::wstring& path = words_[1];
        SendMessageW(FileNameFieldOf(dialog), WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(path.c_str()));
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        if (!PollUntil(kFileDialogTimeoutMs, [&] { return !IsWindow(dialog); }))
            return Fail(kExitNotMet, "the file dialog did not close");
        // The loader fills the box once the dialog's call has returned.
        std::wstring box;
        PollUntil(kFileBoxTimeoutMs,
                  [&] { return (box = TextOf(GetDlgItem(main_, kFileNameBox))) == path; });
        Print(Utf8(box));
        return kExitOk;
    }

    int WaitBox() {
        const std::wstring& text = words_[1];
        if (!PollUntil(std::wcstol(words_[2].c_str(), nullptr, 10),
                       [&] { return MessageBoxShows(text); }))
            return Fail(kExitNotMet, "no message box shows \"" + Utf8(text) + "\"");
        return kExitOk;
    }

    int AnswerBox() {
        HWND box = MessageBoxShowing(words_[1]);
        HWND button = box ? GetDlgItem(box, static_cast<int>(Number(1))) : nullptr;
        if (!button)
            return Fail(kExitUsage,
                        "no message box shows \"" + Utf8(words_[1]) + "\" with that button");
        PostMessageW(button, BM_CLICK, 0, 0);
        return kExitOk;
    }

    int Close() {
        if (!FindMain(0))
            return kExitUsage;
        PostMessageW(main_, WM_CLOSE, 0, 0);
        return kExitOk;
    }

    std::vector<std::wstring> words_;
    HWND main_ = nullptr;
};

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return Fail(kExitUsage, "cannot read the command line");
    std::vector<std::vector<std::wstring>> commands(1);
    int first = 1;
    if (argc > 2 && std::wstring(argv[1]) == L"--program") {
        g_programImage = argv[2];
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--")
            commands.emplace_back();
        else
            commands.back().emplace_back(argv[i]);
    }
    LocalFree(argv);
    for (auto& words : commands) {
        if (words.empty())
            return Fail(kExitUsage, "an empty command");
        if (const int status = Command(std::move(words)).Run())
            return status;
    }
    return kExitOk;
}
