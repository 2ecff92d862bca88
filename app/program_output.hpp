#pragma once
// Where the program's lines go. On Linux: the terminal or the desktop's journal, as they are.
// On Windows the program is a windowed one, started without a console: its lines go to the
// console it was started from, else to a log file.
#include <filesystem>

namespace parchway {

// Windows: when the program was started from a console without its output redirected, writes
// there. Call first thing in main. Elsewhere nothing.
void use_parent_console();

// Windows: when the lines still go nowhere, sends them to "parchway.log" in `folder` (one run's
// lines; the next run starts it again). Elsewhere nothing.
void keep_output(const std::filesystem::path& folder);

}  // namespace parchway
