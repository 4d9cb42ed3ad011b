/*
 * The main dialog lives on InitInstance's stack, so m_pMainWnd is cleared before it goes.
 */
#include "LoaderApp.h"

#include "CommandLine.h"
#include "LoaderDlg.h"

CLoaderApp theApp;

CLoaderApp::CLoaderApp() = default;

BOOL CLoaderApp::InitInstance() {
    CLoaderDlg dlg(FirstCommandLineArgument(::GetCommandLineW()));
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // FALSE, by MFC's convention, means no message loop follows.
    return FALSE;
}
