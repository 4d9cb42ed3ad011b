// Files, threads and strings of the class layer.
#include "framework/File.h"
#include "framework/App.h"
#include "framework/FileDialog.h"
#include "framework/String.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(File, OpensByAnyNameGivesTheFullPathAndTheSize) {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    // Turkish, Cyrillic, Polish, Greek and Chinese letters: the name must
    // reach the file system whole, whatever the system's code page.
    const std::wstring name = std::wstring(temp) +
                              L"Yaz\u0131l\u0131m \u041F\u0440\u043E\u0448\u0438\u0432\u043A\u0430 "
                              L"\u0142 \u03A9 \u56FA\u4EF6.QPK";
    // Opened with no sharing, so this handle must be closed before CFile can open the file.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "0123456789", 10, &written, nullptr);
    CloseHandle(h);

    CFile file;
    ASSERT_TRUE(file.Open(name.c_str(), CFile::modeRead));
    EXPECT_EQ(file.GetFilePath().Str(), name);
    // Closed before the deletion below, which an open handle could refuse or delay; the last two
    // checks need the name gone.
    file.Close();
    CFileStatus status;
    ASSERT_TRUE(CFile::GetStatus(name.c_str(), status));
    EXPECT_EQ(status.m_size, 10);
    DeleteFileW(name.c_str());
    EXPECT_FALSE(file.Open(name.c_str(), CFile::modeRead));
    EXPECT_FALSE(CFile::GetStatus(name.c_str(), status));
}

// Atomic because the new thread writes it while the test polls it.
std::atomic<int> g_threadRan{0};

// Reads through a pointer to the test's local variable, which must still exist when the thread
// runs; the test waits for the sum to change before it returns.
UINT __cdecl CountingThread(LPVOID param) {
    g_threadRan += *static_cast<int*>(param);
    return 0;
}

TEST(Thread, BeginThreadRunsTheProcedureWithItsArgument) {
    int step = 3;
    g_threadRan = 0;
    CWinThread* thread = AfxBeginThread(CountingThread, &step);
    ASSERT_NE(thread, nullptr);
    // Looks every 5 ms for about five seconds, so a thread that never starts fails the check below
    // and does not hang the test.
    for (int waited = 0; waited < 5000 && g_threadRan == 0; waited += 5)
        Sleep(5);
    EXPECT_EQ(g_threadRan.load(), 3);
}

TEST(String, FormatsLikePrintf) {
    CString text;
    text.Format("%.0f%%", 37 * 100.0 / 100);
    EXPECT_EQ(text.Str(), "37%");
    text.Format("%s%d", "COM", 2);
    EXPECT_EQ(text.Str(), "COM2");
    EXPECT_EQ(text.GetLength(), 4);
}

} // namespace

namespace {

TEST(FileDialog, FilterTextBecomesTheDialogsEntryList) {
    // "QPK화일   *.QPK|*.qpk|모든 화일   *.*|*.*|" as the program stores it, in code page 949.
    const char filter949[] =
        "QPK\xC8\xAD\xC0\xCF   *.QPK|*.qpk|\xB8\xF0\xB5\xE7 \xC8\xAD\xC0\xCF   *.*|*.*|";
    // The length is given because the text holds nulls, at the first of which a plain constructor
    // would stop. The entries take 13, 5, 11 and 3 characters, 32 in all; four nulls replace the
    // bars and a fifth ends the list: 37.
    const std::wstring expected(
        L"QPK\uD654\uC77C   *.QPK\0*.qpk\0\uBAA8\uB4E0 \uD654\uC77C   *.*\0*.*\0\0", 37);
    EXPECT_EQ(CFileDialog::FilterForDialog(filter949), expected);
}

} // namespace
