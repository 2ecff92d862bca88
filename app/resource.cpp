/*
 * Finds shipped files from where the executable lies: resource asks executable_dir for its folder,
 * lets data_folder_for pick the data folder and appends the name.
 */
#include "resource.hpp"

#include <system_error>

#include "base/utf8_path.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace parchway {

std::filesystem::path executable_dir() {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // n leaves out the terminator; a failed call gives 0 and so an empty path.
    buffer.resize(n);
    return std::filesystem::path(buffer).parent_path();
#else
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
#endif
}

std::filesystem::path data_folder_for(const std::filesystem::path& exe_dir) {
    std::error_code ec;
    // /opt/p/bin leads to /opt/p/share/parchway, but only if that folder exists.
    if (exe_dir.filename() == "bin") {
        const auto installed = exe_dir.parent_path() / "share" / "parchway";
        if (std::filesystem::is_directory(installed, ec)) return installed;
    }
    return exe_dir;
}

std::string resource(const std::string& name) {
    return utf8_of(data_folder_for(executable_dir()) / path_from_utf8(name));
}

}  // namespace parchway
