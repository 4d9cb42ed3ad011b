// echo_floor: the least any Win32 program does to answer a block request over
// COM1, for comparison with the loader's own figures. No code of the loader:
// the port is opened with CreateFileW, set to raw 8N1 with SetCommState, and
// read and written with plain calls.
//
// Once the port is open it writes one byte (the far end then knows that it
// listens), then repeats: read a 12-byte request, write a 263-byte answer
// (its 255-byte block) in one WriteFile, or in the three a loader's frame
// takes (the sync, the header and block, the checksum). It ends at a request
// whose command is not a block request, or when no request comes for 5 s.
//
//   echo_floor [overlapped] [--three-writes] [--idle-end-ms N]
//   (default)   blocking ReadFile of the whole request, with a total time-out
//   overlapped  an overlapped handle: an overlapped ReadFile of one byte waits
//               for the request, then the rest is read; the writes are
//               overlapped as well
//   --three-writes   the answer in writes of 4, 259 and 1 bytes, each waited
//                    for before the next
//   --idle-end-ms N  end after N ms without a request instead of 5 s
//
// The far end that times the round trips is `line_peer pingpong N`
// (bench/loader-bench.sh runs both).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

constexpr DWORD kRequestBytes = 4 + 3 + 4 + 1;
constexpr DWORD kBlockBytes = 255;
constexpr DWORD kAnswerBytes = 4 + 3 + kBlockBytes + 1;
constexpr unsigned char kBlockRequest = 0x04;
constexpr unsigned char kBlockData = 0x05;
// The three writes of a frame: sync, then tag, command, length and payload,
// then the checksum.
constexpr DWORD kFrameWrites[] = {4, 3 + kBlockBytes, 1};

// One ReadFile or WriteFile, overlapped when `os` is given; the bytes moved.
DWORD Transfer(HANDLE port, bool write, unsigned char* bytes, DWORD n, OVERLAPPED* os) {
    DWORD done = 0;
    const BOOL ok =
        write ? WriteFile(port, bytes, n, &done, os) : ReadFile(port, bytes, n, &done, os);
    if (ok)
        return done;
    if (!os || GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(port, os, &done, TRUE))
        return 0;
    return done;
}

// Reads exactly n bytes (overlapped: the first alone, its read waits for the
// request; then the rest); false on a time-out or an error.
bool ReadExactly(HANDLE port, unsigned char* bytes, DWORD n, OVERLAPPED* os) {
    for (DWORD chunk = os ? 1 : n; n > 0; chunk = n) {
        const DWORD got = Transfer(port, false, bytes, chunk, os);
        if (got == 0)
            return false;
        bytes += got;
        n -= got;
    }
    return true;
}

// The whole answer, in one write or in the three of a frame.
bool WriteAnswer(HANDLE port, unsigned char* answer, bool threeWrites, OVERLAPPED* os) {
    if (!threeWrites)
        return Transfer(port, true, answer, kAnswerBytes, os) == kAnswerBytes;
    for (DWORD n : kFrameWrites) {
        if (Transfer(port, true, answer, n, os) != n)
            return false;
        answer += n;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool overlapped = false;
    bool threeWrites = false;
    DWORD idleEndMs = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "overlapped") == 0)
            overlapped = true;
        else if (std::strcmp(argv[i], "--three-writes") == 0)
            threeWrites = true;
        else if (std::strcmp(argv[i], "--idle-end-ms") == 0 && i + 1 < argc)
            idleEndMs = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
    }
    const HANDLE port = CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        std::printf("echo_floor: COM1 did not open (error %lu)\n", GetLastError());
        return 1;
    }
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(port, &dcb)) {
        std::printf("echo_floor: SetCommState failed (error %lu)\n", GetLastError());
        CloseHandle(port);
        return 1;
    }
    // A read waits until all its bytes are there, or idleEndMs in all.
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadTotalTimeoutConstant = idleEndMs;
    SetCommTimeouts(port, &timeouts);
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);

    unsigned char request[kRequestBytes];
    unsigned char answer[kAnswerBytes] = {0x4D, 0x75, 0x58, 0x61};
    for (DWORD i = 0; i < kBlockBytes; ++i)
        answer[7 + i] = static_cast<unsigned char>(i * 7);
    OVERLAPPED os = {};
    os.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED* const pos = overlapped ? &os : nullptr;
    unsigned char hello = 0;
    Transfer(port, true, &hello, 1, pos);

    unsigned answered = 0;
    while (ReadExactly(port, request, kRequestBytes, pos) && request[5] == kBlockRequest) {
        answer[4] = request[4];
        answer[5] = kBlockData;
        answer[6] = static_cast<unsigned char>(kBlockBytes);
        unsigned char sum = 0;
        for (DWORD i = 4; i < kAnswerBytes - 1; ++i)
            sum = static_cast<unsigned char>(sum + answer[i]);
        answer[kAnswerBytes - 1] = sum;
        if (!WriteAnswer(port, answer, threeWrites, pos))
            break;
        ++answered;
    }
    CloseHandle(port);
    CloseHandle(os.hEvent);
    std::printf("echo_floor: %u requests answered\n", answered);
    return 0;
}
