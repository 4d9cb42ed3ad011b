// Watches, from a thread of its own, for a dialog box that the test's
// user-interface thread opens modally (the About box, a message box, the
// file dialog), and acts on it there while the modal loop runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>

class ModalWatcher {
public:
    // action runs once, on the watcher's thread, with the first visible
    // owned window of this process of that class (a dialog box unless told
    // otherwise; "#32768" for a pop-up menu) that is not exclude.
    ModalWatcher(HWND exclude, std::function<void(HWND)> action,
                 const wchar_t* windowClass = L"#32770");
    ~ModalWatcher();
    bool Seen() const { return m_seen; }

private:
    HWND m_exclude;
    const wchar_t* m_windowClass;
    std::function<void(HWND)> m_action;
    std::atomic<bool> m_seen{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The texts of a box's children, in order, joined by '|'.
std::wstring ChildTexts(HWND hBox);
// Presses the box's button with this id as a click would.
void PressButton(HWND hBox, int id);
