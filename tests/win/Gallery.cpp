// gallery.exe: the custom controls in their states, for a look and a
// screenshot: ramp bars at several positions, round and pill-shaped oval
// buttons up, pressed, disabled and focused, with Turkish captions.
// With a number of seconds as its argument it closes itself after them.
#include "controls/OvalButton.h"
#include "controls/RampProgressCtrl.h"
#include "framework/Text.h"

#include <commctrl.h>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Ends the message loop on a timer or a close request. Reporting WM_CLOSE as handled keeps the
// default handling from destroying the frame, so WinMain can release the control objects first.
class CGalleryWnd : public CWnd {
protected:
    BOOL ProcessWindowMessage(UINT message, WPARAM, LPARAM, LRESULT& result) override {
        if (message == WM_TIMER || message == WM_CLOSE) {
            PostQuitMessage(0);
            result = 0;
            return TRUE;
        }
        return FALSE;
    }
};

// The caption is in code page 1254 and is widened here. The control only borrows the font, which
// must outlive it; FALSE skips a repaint, since the whole frame is redrawn later.
HWND Child(HWND parent, const wchar_t* cls, const char* text, DWORD style, int x, int y, int w,
           int h, HFONT font) {
    HWND hWnd = CreateWindowExW(0, cls, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w,
                                h, parent, nullptr, nullptr, nullptr);
    SendMessageW(hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return hWnd;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    // The progress bar's window class must be registered before the first bar is created.
    INITCOMMONCONTROLSEX init = {sizeof init, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&init);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"LoaderGallery";
    RegisterClassW(&wc);
    HWND frame = CreateWindowExW(0, L"LoaderGallery", L"QPK Loader: denetimler",
                                 WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 520, 330, nullptr,
                                 nullptr, nullptr, nullptr);
    CGalleryWnd gallery;
    gallery.SubclassWindow(frame);
    // A negative height asks for characters 12 units high, not for a line cell of that height.
    HFONT font = CreateFontW(-12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0,
                             0, L"Tahoma");

    // The main dialog's bar at three positions.
    std::vector<std::unique_ptr<CRampProgressCtrl>> bars;
    const int positions[] = {1, 37, 99};
    for (int i = 0; i < 3; ++i) {
        // On the heap, so that the object attached to a window keeps its address when the vector
        // grows.
        auto bar = std::make_unique<CRampProgressCtrl>();
        bar->SubclassWindow(Child(frame, PROGRESS_CLASSW, "", 0, 20, 20 + 30 * i, 209, 21, font));
        bar->SetRange(0, 100);
        bar->m_bShowPercent = TRUE;
        // Colours are 0x00BBGGRR: the ramp runs from full blue to dark blue, under pale text.
        bar->m_clrStart = 0x00FF0000;
        bar->m_clrEnd = 0x005E0000;
        bar->m_clrText = 0x00FAE6E6;
        bar->SetPos(positions[i]);
        bars.push_back(std::move(bar));
    }

    struct Face {
        const char* caption; // code page 1254
        int x, y, w, h;
        bool pressed, disabled, focused;
    };
    // Equal width and height give the round buttons, the other sizes the pill-shaped ones.
    const Face faces[] = {
        {"Y\xFC"
         "kle",
         20, 120, 108, 27, false, false, false},
        {"G\xF6"
         "zat",
         140, 120, 108, 27, true, false, false},
        {"Dur ve \xC7\xFD"
         "k",
         260, 120, 108, 27, false, true, false},
        {"Port Ayarlar\xFD", 380, 120, 120, 27, false, false, false},
        {"\xDD\xFE"
         "le",
         20, 170, 60, 60, false, false, true},
        {"A\xF0", 100, 170, 60, 60, true, false, false},
        {"\xC7\xFD"
         "k",
         180, 170, 60, 60, false, true, false},
        {"Tamam", 260, 180, 90, 40, false, false, false},
    };
    std::vector<std::unique_ptr<COvalButton>> buttons;
    for (const Face& f : faces) {
        auto button = std::make_unique<COvalButton>();
        HWND hButton = Child(frame, L"BUTTON", f.caption, BS_PUSHBUTTON, f.x, f.y, f.w, f.h, font);
        // Attached before the states are set, so the button class sees those messages too.
        button->SubclassWindow(hButton);
        if (f.disabled)
            EnableWindow(hButton, FALSE);
        // Shows the pressed look without a click, so no command is sent and the button stays down.
        if (f.pressed)
            SendMessageW(hButton, BM_SETSTATE, TRUE, 0);
        // Only one window can hold the focus, so just one face asks for it.
        if (f.focused)
            SetFocus(hButton);
        buttons.push_back(std::move(button));
    }
    // Paints the frame and all its children at once, without waiting for the loop.
    RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);

    // An empty or non-numeric argument gives 0, which sets no timer, and the window stays; 3
    // closes it after 3000 ms.
    const int seconds = std::atoi(commandLine);
    if (seconds > 0)
        SetTimer(frame, 1, static_cast<UINT>(seconds) * 1000, nullptr);
    MSG msg;
    // Stops on 0, which is WM_QUIT, and also on -1, which is an error.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The control objects go while their windows still exist, then the frame takes its children
    // with it, and the font goes last because the controls were using it.
    buttons.clear();
    bars.clear();
    DestroyWindow(frame);
    DeleteObject(font);
    return 0;
}
