// The application object: one global instance of a CWinApp subclass. The
// program's entry point runs its InitInstance; an application that returns
// FALSE from it ends there, without a message loop of its own.
#pragma once

#include "String.h"
#include "Wnd.h"

class CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return FALSE; }
    virtual int Run(); // the message loop, for an application that keeps running
    virtual int ExitInstance() { return 0; }

    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
    CString m_strAppName;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();

// Shows text (code page 1254) in a message box owned by the main window;
// the button pressed.
int AfxMessageBox(const char* text, UINT type = MB_OK);

// Starts pfnThreadProc(pParam) on a new thread. The returned object belongs
// to the thread and goes when the thread ends: do not keep it.
using AFX_THREADPROC = UINT(__cdecl*)(LPVOID);
struct CWinThread {
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
};
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0);

// The program's entry: runs the application object's InitInstance (and its
// message loop when InitInstance returns TRUE). Called by WinMain.
int AfxWinMain(HINSTANCE hInstance);
