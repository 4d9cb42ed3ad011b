#include "InternalMessage.h"

#include <atomic>
#include <string>
#include <windows.h>

namespace {

void ShowMessageBox(const char* text) {
    const int n = MultiByteToWideChar(1254, 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(1254, 0, text, -1, &wide[0], n);
    MessageBoxW(nullptr, wide.c_str(), L"QPK Loader", MB_OK);
}

std::atomic<InternalMessageHandler> g_handler{nullptr};

} // namespace

void ShowInternalMessage(const char* text) {
    const InternalMessageHandler handler = g_handler.load();
    (handler ? handler : ShowMessageBox)(text);
}

InternalMessageHandler SetInternalMessageHandler(InternalMessageHandler handler) {
    return g_handler.exchange(handler);
}
