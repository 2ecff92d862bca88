#include "sync/account_file.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/json.hpp"
#include "base/replace_file.hpp"
#include "base/utf8_path.hpp"

namespace parchway {
namespace {

constexpr std::uintmax_t MAX_FILE = 64 * 1024;

}  // namespace

std::optional<SavedAccount> read_account(const std::filesystem::path& dir) {
    const auto path = dir / ACCOUNT_FILE_NAME;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > MAX_FILE) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const Json value = Json::parse(text.str(), nullptr, false);
    if (!value.is_object() || !value.contains("server") || !value.contains("user") ||
        !value["server"].is_string() || !value["user"].is_string())
        return std::nullopt;
    return SavedAccount{value["server"].get<std::string>(), value["user"].get<std::string>()};
}

void write_account(const std::filesystem::path& dir, const SavedAccount& account) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    replace_file(dir / ACCOUNT_FILE_NAME,
                 Json{{"server", account.server}, {"user", account.user}}.dump(2) + "\n");
}

void remove_account(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove(dir / ACCOUNT_FILE_NAME, ec);
    if (ec)
        throw std::runtime_error("cannot remove " + utf8_of(dir / ACCOUNT_FILE_NAME) + ": " +
                                 ec.message());
}

}  // namespace parchway
