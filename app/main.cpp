#include <exception>
#include <iostream>

#include "app/program.hpp"
#include "app/program_output.hpp"

#ifdef _WIN32
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "base/wide_text.hpp"

namespace {

// The arguments as UTF-8: the narrow argv of a Windows program is in the ANSI code page, which
// loses a book's name in another script.
std::vector<std::string> utf8_arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(parchway::narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    try {
#ifdef _WIN32
        parchway::use_parent_console();
        // Console lines (the self-test's report with its paths) are UTF-8 text.
        SetConsoleOutputCP(CP_UTF8);
        std::vector<std::string> arguments = utf8_arguments();
        std::vector<char*> pointers;
        for (auto& argument : arguments) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        if (!arguments.empty())
            return parchway::run_program(static_cast<int>(arguments.size()), pointers.data());
#endif
        return parchway::run_program(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "parchway: " << e.what() << '\n';
        return 2;
    }
}
