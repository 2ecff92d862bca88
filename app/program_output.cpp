#include "app/program_output.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>
#endif

namespace parchway {

#ifdef _WIN32
namespace {

// A windowed program gets no handles unless its starter passed some (a redirect, a pipe).
bool goes_nowhere(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ||
           GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

}  // namespace

void use_parent_console() {
    if (!goes_nowhere(STD_ERROR_HANDLE) || !goes_nowhere(STD_OUTPUT_HANDLE)) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
    std::cout.clear();
    std::cerr.clear();
}

void keep_output(const std::filesystem::path& folder) {
    if (!goes_nowhere(STD_ERROR_HANDLE) || GetConsoleWindow() != nullptr) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Lives as long as the program: the streams write into it until the end.
    static std::ofstream log;
    log.open(folder / "parchway.log", std::ios::out | std::ios::trunc);
    if (!log) return;
    std::cout.rdbuf(log.rdbuf());
    std::cerr.rdbuf(log.rdbuf());
    std::clog.rdbuf(log.rdbuf());
}
#else
void use_parent_console() {}
void keep_output(const std::filesystem::path&) {}
#endif

}  // namespace parchway
