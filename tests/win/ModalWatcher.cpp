#include "ModalWatcher.h"

#include "LoaderWindowFixture.h"

#include <chrono>

namespace {
struct Search {
    HWND exclude;
    const wchar_t* windowClass;
    HWND found;
};

BOOL CALLBACK FindBox(HWND hWnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(hWnd, &process);
    // Room for 15 characters and the terminator, so a longer windowClass can't match.
    wchar_t className[16] = {};
    GetClassNameW(hWnd, className, 16);
    const bool isMenu = lstrcmpW(search->windowClass, L"#32768") == 0; // menus have no owner
    if (process == GetCurrentProcessId() && hWnd != search->exclude && IsWindowVisible(hWnd) &&
        lstrcmpW(className, search->windowClass) == 0 &&
        (isMenu || GetWindow(hWnd, GW_OWNER) != nullptr)) {
        search->found = hWnd;
        return FALSE;
    }
    return TRUE;
}
} // namespace

ModalWatcher::ModalWatcher(HWND exclude, std::function<void(HWND)> action,
                           const wchar_t* windowClass)
    : m_exclude(exclude), m_windowClass(windowClass), m_action(std::move(action)) {
    m_thread = std::thread([this] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            Search search{m_exclude, m_windowClass, nullptr};
            EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
            if (search.found) {
                Sleep(50); // let the box finish its start
                // Seen before the action ends the box: the test thread reads
                // it as soon as its modal loop returns.
                m_seen = true;
                m_action(search.found);
                return;
            }
            Sleep(10);
        }
    });
}

ModalWatcher::~ModalWatcher() {
    m_stop = true;
    m_thread.join();
}

std::wstring ChildTexts(HWND hBox) {
    std::wstring texts;
    for (HWND child = GetWindow(hBox, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!texts.empty())
            texts += L"|";
        texts += TextOf(child);
    }
    return texts;
}

void PressButton(HWND hBox, int id) {
    // Posted, not sent: the caller doesn't wait for the click to be handled.
    PostMessageW(GetDlgItem(hBox, id), BM_CLICK, 0, 0);
}
