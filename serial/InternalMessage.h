// Internal errors (not the user's to act on) go to a message box with an OK
// button. The box stops the calling thread until it is closed; tests put a
// recorder in its place.
#pragma once

using InternalMessageHandler = void (*)(const char* text);

void ShowInternalMessage(const char* text); // text in code page 1254

// Replaces the message box; nullptr restores it. Returns the previous handler.
InternalMessageHandler SetInternalMessageHandler(InternalMessageHandler handler);
