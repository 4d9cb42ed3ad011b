// thread_segment_probe: whether each thread of a 32-bit process keeps its own
// thread block (TEB) when its FS selector is loaded again, as Wine loads it
// on the way back from every system call and signal.
//
// On Windows and on Wine on an ordinary kernel, a selector names a segment
// of the thread's own: every thread reads its own id through FS. An emulator
// that keeps one descriptor table for all of a process's threads gives the
// segment that the newest thread set up to every thread that loads FS again;
// the older threads then run on the newest one's thread block, and Wine's
// Unix side on its thread-local data. No program with a second thread is
// safe there.
//
// Exit status: 0 every thread kept its own, 1 a thread read another's id,
// 2 the probe could not run.
#include <windows.h>

#include <cstdio>

namespace {

HANDLE g_secondStarted;

#if defined(__i386__)
DWORD ThreadIdAfterReload() {
    DWORD id = 0;
    // The thread id is at FS:0x24 of a 32-bit thread block.
    __asm__ volatile("movw %%fs, %%ax\n\t"
                     "movw %%ax, %%fs\n\t"
                     "movl %%fs:0x24, %0"
                     : "=r"(id)
                     :
                     : "eax", "memory");
    return id;
}
#else
#error "the probe is for 32-bit x86 programs"
#endif

DWORD WINAPI FirstThread(LPVOID) {
    WaitForSingleObject(g_secondStarted, INFINITE);
    const DWORD own = GetCurrentThreadId();
    const DWORD read = ThreadIdAfterReload();
    std::printf("thread %lu reads the id %lu after loading FS again\n", own, read);
    return own == read ? 0 : 1;
}

DWORD WINAPI SecondThread(LPVOID) {
    SetEvent(g_secondStarted);
    Sleep(200);
    return 0;
}

} // namespace

int main() {
    g_secondStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The first thread is set up before the second, which then sets up its
    // own segment while the first one waits.
    HANDLE first = CreateThread(nullptr, 0, FirstThread, nullptr, 0, nullptr);
    Sleep(100);
    HANDLE second = CreateThread(nullptr, 0, SecondThread, nullptr, 0, nullptr);
    if (!g_secondStarted || !first || !second) {
        std::printf("thread_segment_probe: cannot start its threads (error %lu)\n", GetLastError());
        return 2;
    }
    HANDLE both[] = {first, second};
    WaitForMultipleObjects(2, both, TRUE, INFINITE);
    DWORD result = 2;
    GetExitCodeThread(first, &result);
    std::fflush(stdout);
    return static_cast<int>(result);
}
