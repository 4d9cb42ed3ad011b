// While one lives, no new thread of this process can start, as on a system
// out of room for threads: glibc's default attributes give every new thread a
// stack larger than the address space, so pthread_create fails with EAGAIN
// (std::thread throws std::system_error). Threads that run already go on.
#pragma once

#include <cstdint> // and with it the C library's own macros: __GLIBC__

#if defined(__GLIBC__)
#define LOADER_HAS_NO_ROOM_FOR_THREADS 1

#include <pthread.h>

class NoRoomForThreads {
public:
    NoRoomForThreads() {
        m_bSaved = ::pthread_getattr_default_np(&m_saved) == 0;
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_attr_setstacksize(&huge, SIZE_MAX / 2);
        ::pthread_setattr_default_np(&huge);
        ::pthread_attr_destroy(&huge);
    }
    ~NoRoomForThreads() {
        if (!m_bSaved)
            return;
        ::pthread_setattr_default_np(&m_saved);
        ::pthread_attr_destroy(&m_saved);
    }
    NoRoomForThreads(const NoRoomForThreads&) = delete;
    NoRoomForThreads& operator=(const NoRoomForThreads&) = delete;

private:
    pthread_attr_t m_saved;
    bool m_bSaved = false;
};
#endif
