// The loader's main window in-process, on the test run's X server: a fresh
// dialog per test, the settings file in a known state, a message pump with
// deadlines, and readers for what the window shows.
#pragma once

#include "framework/App.h"
#include "framework/Text.h"
#include "res/resource.h"
#include "settings/SettingsFile.h"
#include "ui/LoaderDlg.h"

#include <windows.h>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// The panel slides relative to the application's main window.
CWinApp& TestApp();

// Runs the thread's messages (timers included) for ms milliseconds.
void PumpFor(int ms);
// Runs messages until done() holds or timeoutMs passes; done()'s last value.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
double NowMs();

std::wstring TextOf(HWND hWnd);
std::wstring ItemText(HWND hDlg, int id);
// A child of hDlg with this exact text, for controls without an id.
HWND ChildWithText(HWND hDlg, const std::wstring& text);
std::wstring Wide(const std::string& cp1254);

// A folder of its own under the temporary folder, removed with its files.
class TestFolder {
public:
    TestFolder();
    ~TestFolder();
    // Creates the file (and its folders) with bytes; returns its full path.
    std::wstring Write(const std::wstring& relativePath, size_t bytes);
    std::wstring PathOf(const std::wstring& relativePath) const {
        return m_path + L"\\" + relativePath;
    }

private:
    std::wstring m_path;
};

// The main dialog run modally in a test: closing it ends the dialog alone,
// where the program's own Cancel ends the process as Stop and Exit does.
class ModalLoaderDlg : public CLoaderDlg {
public:
    ModalLoaderDlg() : CLoaderDlg(L"") {}

protected:
    void OnCancel() override {
        StopLoad();
        CDialog::OnCancel();
    }
};

class LoaderWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A modeless main dialog started with argument, registered as the
    // application's main window.
    CLoaderDlg& Open(const wchar_t* argument = L"");
    HWND Item(int id) { return m_dlg->GetDlgItem(id); }
    std::wstring Status() { return ItemText(m_dlg->m_hWnd, IDC_STATUS); }
    std::wstring FileBox() { return ItemText(m_dlg->m_hWnd, IDC_FILENAME); }

    std::unique_ptr<CLoaderDlg> m_dlg;
    TestFolder m_folder;
};
