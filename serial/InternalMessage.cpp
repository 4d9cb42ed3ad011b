/*
 * Passes a text to the installed handler, or to a message box while none is set.
 */
#include "InternalMessage.h"

#include "framework/App.h"

#include <atomic>

namespace {

void ShowMessageBox(const char* text) {
    AfxMessageBox(text, MB_OK);
}

std::atomic<InternalMessageHandler> g_handler{nullptr};

} // namespace

void ShowInternalMessage(const char* text) {
    // Loaded once, so the handler tested is the one called.
    const InternalMessageHandler handler = g_handler.load();
    (handler ? handler : ShowMessageBox)(text);
}

InternalMessageHandler SetInternalMessageHandler(InternalMessageHandler handler) {
    return g_handler.exchange(handler);
}
