// parchway.exe started as a user starts it from the Start menu (no console, no output handles),
// from a folder named outside every ANSI code page, on a computer without the WebView2 Runtime
// (Wine has none, and Microsoft's own loader lies beside the exe). The user must get one message
// box that says what is missing and where to get it; once they answer it the program ends with
// status 1, having written nothing in their folders but its log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "base/wide_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::wstring window_text(HWND window) {
    wchar_t text[2048] = {};
    GetWindowTextW(window, text, 2048);
    return text;
}

struct Box {
    HWND window = nullptr;
    std::wstring caption;
    std::wstring text;  // the longest static text in it: the message
};

// The visible dialog windows that `process` owns.
std::vector<HWND> dialogs_of(DWORD process) {
    struct Scan {
        DWORD process;
        std::vector<HWND> found;
    } scan{process, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Scan*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (owner == s.process && IsWindowVisible(window) && std::wstring(name) == L"#32770")
                s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&scan));
    return scan.found;
}

Box read_box(HWND window) {
    Box box{window, window_text(window), {}};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) -> BOOL {
            auto& b = *reinterpret_cast<Box*>(data);
            wchar_t name[64] = {};
            GetClassNameW(child, name, 64);
            const std::wstring text = window_text(child);
            if (std::wstring(name) == L"Static" && text.size() > b.text.size()) b.text = text;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&box));
    return box;
}

// The environment of this process with LOCALAPPDATA moved and the update check off, as a
// CreateProcessW block.
std::wstring environment_with(const fs::path& local) {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring line(entry);
        if (line.rfind(L"LOCALAPPDATA=", 0) == 0 || line.rfind(L"PARCHWAY_PAGE_URL=", 0) == 0)
            continue;
        block += line;
        block += L'\0';
    }
    FreeEnvironmentStringsW(strings);
    block += L"LOCALAPPDATA=" + local.wstring();
    block += L'\0';
    block += L"PARCHWAY_PAGE_URL=";
    block += L'\0';
    block += L'\0';
    return block;
}

std::set<std::string> everything_in(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found.insert(fs::relative(entry.path(), folder).generic_string());
    return found;
}

TEST(ProgramWithoutRuntime, SaysWhatIsMissingInOneBoxAndEndsWithStatusOne) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const fs::path work =
        fs::path(temp) / ("parchway-no-runtime-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(work);
    const fs::path folder = work / L"\u0392\u03b9\u03b2\u03bb\u03af\u03b1 \u672c\u68da";
    const fs::path local = work / "local";
    fs::create_directories(folder);
    fs::create_directories(local);
    fs::copy_file(PARCHWAY_EXE, folder / "parchway.exe");
    fs::copy_file(fs::path(PARCHWAY_EXE).parent_path() / "WebView2Loader.dll",
                  folder / "WebView2Loader.dll");
    std::ofstream(folder / "parchway.html") << "<!doctype html><title>Parchway</title>";

    std::wstring command = L"\"" + (folder / "parchway.exe").wstring() + L"\"";
    std::wstring environment = environment_with(local);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // As the shell starts a windowed program: no standard handles at all.
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, environment.data(),
                               folder.wstring().c_str(), &startup, &child))
        << GetLastError();

    Box box;
    for (int i = 0; i < 600 && box.window == nullptr; ++i) {
        if (WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0) break;
        const auto found = dialogs_of(child.dwProcessId);
        if (!found.empty()) box = read_box(found.front());
        else
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(box.window, nullptr) << "no message box came up";
    EXPECT_EQ(box.caption, L"Parchway");
    const std::string text = parchway::narrow(box.text);
    EXPECT_NE(text.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << text;
    EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("0x80070002"), std::string::npos) << text;

    // The user's answer: OK.
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0) << "still running";
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(status, 1u);

    // Neither the page's cache nor the web storage: the log alone, saying the same.
    EXPECT_EQ(everything_in(local), (std::set<std::string>{"Parchway", "Parchway/parchway.log"}));
    std::ifstream log(local / "Parchway" / "parchway.log");
    const std::string logged((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(logged.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << logged;
    log.close();
    fs::remove_all(work);
}

}  // namespace
