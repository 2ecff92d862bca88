// Another program with a visible window titled "Parchway", for the darkening to leave alone.
// Ends when its window is closed, or after two minutes so that a lost test cannot leave it behind.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

constexpr UINT_PTR GIVE_UP_TIMER = 1;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_TIMER: DestroyWindow(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, message, w, l);
    }
}

}  // namespace

int main() {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"ParchwayOtherProgram";
    if (RegisterClassExW(&type) == 0) return 2;
    HWND window =
        CreateWindowExW(0, type.lpszClassName, L"Parchway", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                        40, 300, 200, nullptr, nullptr, type.hInstance, nullptr);
    if (window == nullptr) return 3;
    SetTimer(window, GIVE_UP_TIMER, 120000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
