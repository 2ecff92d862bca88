#pragma once
// Where the program's shipped data lies at run time.
#include <filesystem>
#include <string>

namespace parchway {

// The folder of the running executable, symbolic links resolved.
std::filesystem::path executable_dir();

// The data folder for an executable in exe_dir: an installed tree keeps its data in
// ../share/parchway beside bin/, found relative to the executable so that a moved tree works;
// a build tree keeps the page beside the executable.
std::filesystem::path data_folder_for(const std::filesystem::path& exe_dir);

// The absolute path of the shipped file `name` as UTF-8 text (read it back with path_from_utf8);
// does not test that it exists.
std::string resource(const std::string& name);

}  // namespace parchway
