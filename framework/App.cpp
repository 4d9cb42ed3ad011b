#include "App.h"

#include "Text.h"

#include <process.h>

namespace {
CWinApp* g_app = nullptr;

struct ThreadStart {
    AFX_THREADPROC proc;
    LPVOID param;
    CWinThread* thread;
};

unsigned __stdcall RunThread(void* arg) {
    ThreadStart start = *static_cast<ThreadStart*>(arg);
    delete static_cast<ThreadStart*>(arg);
    // The creator has stored the handle by now: the thread started suspended.
    const UINT result = start.proc(start.param);
    CloseHandle(start.thread->m_hThread);
    delete start.thread;
    return result;
}
} // namespace

CWinApp::CWinApp(const char* appName) : m_strAppName(appName ? appName : "") {
    g_app = this;
    if (!appName) { // the program's file name without its folder and extension
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring name = path;
        name = name.substr(name.find_last_of(L"\\/") + 1);
        m_strAppName = Narrow(name.substr(0, name.find_last_of(L'.')).c_str());
    }
}

CWinApp::~CWinApp() {
    if (g_app == this)
        g_app = nullptr;
}

int CWinApp::Run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return ExitInstance();
}

CWinApp* AfxGetApp() {
    return g_app;
}

HINSTANCE AfxGetInstanceHandle() {
    return g_app && g_app->m_hInstance ? g_app->m_hInstance : GetModuleHandleW(nullptr);
}

int AfxMessageBox(const char* text, UINT type) {
    HWND owner = g_app && g_app->m_pMainWnd ? g_app->m_pMainWnd->m_hWnd : nullptr;
    // A box owned by a window of another thread would wait for that thread to
    // disable its window; a worker's box stands alone, so a user-interface
    // thread that waits for the worker cannot deadlock with it.
    if (owner && GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId())
        owner = nullptr;
    const std::wstring caption = Widen(g_app ? g_app->m_strAppName : "");
    return MessageBoxW(owner, Widen(text).c_str(), caption.c_str(), type);
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority,
                           UINT nStackSize, DWORD dwCreateFlags) {
    auto* thread = new CWinThread;
    auto* start = new ThreadStart{pfnThreadProc, pParam, thread};
    unsigned id = 0;
    const uintptr_t handle =
        _beginthreadex(nullptr, nStackSize, RunThread, start, CREATE_SUSPENDED, &id);
    if (!handle) {
        delete start;
        delete thread;
        return nullptr;
    }
    thread->m_hThread = reinterpret_cast<HANDLE>(handle);
    thread->m_nThreadID = id;
    SetThreadPriority(thread->m_hThread, nPriority);
    if (!(dwCreateFlags & CREATE_SUSPENDED))
        ResumeThread(thread->m_hThread);
    return thread;
}

int AfxWinMain(HINSTANCE hInstance) {
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    app->m_hInstance = hInstance;
    if (!app->InitInstance())
        return app->ExitInstance();
    return app->Run();
}
