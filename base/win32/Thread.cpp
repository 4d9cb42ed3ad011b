// A line's thread on Windows, with its stack's reservation given: a
// std::thread takes the program's (SizeOfStackReserve, megabytes), and
// the console's Ctrl-C handler needs one more thread of that size after all
// of them have started.
#include "base/ThreadStart.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <process.h>
#include <windows.h>

namespace {

unsigned __stdcall RunThread(void* arg) {
    const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
    (*run)();
    return 0;
}

} // namespace

ThreadStart CThread::Start(std::function<void()> run) {
    auto* handed = new std::function<void()>(std::move(run));
    const std::uintptr_t handle =
        _beginthreadex(nullptr, static_cast<unsigned>(kLineThreadStackBytes), RunThread, handed,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        // The C runtime's errno for the system's error: ENOMEM for no room.
        const int error = errno;
        delete handed;
        return {std::error_code(error, std::generic_category())};
    }
    m_handle = reinterpret_cast<void*>(handle);
    return {};
}

bool CThread::Joinable() const {
    return m_handle != nullptr;
}

void CThread::Join() {
    if (!m_handle)
        return;
    WaitForSingleObject(m_handle, INFINITE);
    CloseHandle(m_handle);
    m_handle = nullptr;
}
