// Stands in for a running parchway.exe in the installer's test: Windows will not let a running
// program's file be replaced, and this one runs until the file named on its command line appears
// (a minute at most).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    for (int tenths = 0; tenths < 600; ++tenths) {
        if (GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES) return 0;
        Sleep(100);
    }
    return 1;
}
