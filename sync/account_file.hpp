#pragma once
// The signed-in account between runs: server and user in "account.json" of the data folder,
// never the password (that is the keyring's).
#include <filesystem>
#include <optional>
#include <string>

namespace parchway {

inline constexpr const char* ACCOUNT_FILE_NAME = "account.json";

struct SavedAccount {
    std::string server;
    std::string user;
};

// nullopt when there is no file, or one that cannot be read as an account (a broken file is
// left in place for the reader to see, and the account counts as signed out).
std::optional<SavedAccount> read_account(const std::filesystem::path& dir);

// Replaced whole (base/replace_file.hpp), so that a crash or a failed write leaves the old account
// or the new one, never an empty or half-written file. Throws std::runtime_error with the reason.
void write_account(const std::filesystem::path& dir, const SavedAccount& account);

// Removes the file; no file is no failure. Throws std::runtime_error.
void remove_account(const std::filesystem::path& dir);

}  // namespace parchway
