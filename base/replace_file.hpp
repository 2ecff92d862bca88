#pragma once
// Replacing a file whole, so that neither a reader nor a second writer ever meets it half written.
#include <filesystem>
#include <string_view>

namespace parchway {

// Writes the text to a temporary file of this call's own beside the target (the target's name
// plus ".new-", the process id, "-" and a random part in hexadecimal), flushes it to the disk
// and renames it over the target in one step. Two programs doing this at once each write their
// own file, and the target ends up as one of the texts, whole. Throws std::runtime_error that
// says what failed; the temporary file is gone again on every failure. Temporary files of the
// target that are over an hour old, left by a program killed mid-write, are removed first.
void replace_file(const std::filesystem::path& target, std::string_view text);

}  // namespace parchway
