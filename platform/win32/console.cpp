// The key wait on Windows, with the console input API: _getch would block for
// ever in a process without a console.
#include <windows.h>

#include "platform/runtime.h"
#include "zv/file/scoped_handle.h"

namespace platform {

namespace {

bool is_modifier(WORD key) {
    switch (key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_LSHIFT:
        case VK_RSHIFT:
        case VK_LCONTROL:
        case VK_RCONTROL:
        case VK_LMENU:
        case VK_RMENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_APPS: return true;
        default: return false;
    }
}

void close_console(HANDLE h) { CloseHandle(h); }
using console_handle = zv::file::scoped_handle<zv::file::closed_by<HANDLE, close_console>>;

// The console itself, not standard input: redirected input must not end the wait.
HANDLE open_console_input() {
    return CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

}  // namespace

void wait_for_key() {
    const console_handle input(open_console_input());
    DWORD saved = 0;
    if (!input.valid() || !GetConsoleMode(input.get(), &saved)) return;
    if (!SetConsoleMode(input.get(), 0)) return;
    for (;;) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputW(input.get(), &record, 1, &read) || read == 0) break;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        if (key.uChar.UnicodeChar != 0 || !is_modifier(key.wVirtualKeyCode)) break;
    }
    SetConsoleMode(input.get(), saved);
}

}  // namespace platform
