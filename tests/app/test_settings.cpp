/*
 * Checks how the settings are worked out from environment variables and a home folder, and how the
 * program's data files are located on disk. The table test hands in a lookup backed by a map, so
 * its results do not depend on the variables of the machine it runs on; the Windows test goes
 * through the process environment instead. The resource tests lay out small folder trees under a
 * temporary folder and compare the path chosen for each. Names outside ASCII show whether a path
 * keeps its text through the conversions.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/resource.hpp"
#include "app/settings.hpp"
#include "base/utf8_path.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using parchway::compute_settings;
using parchway::EnvLookup;

// The lambda holds its own copy of the map, so the lookup stays valid after the caller's map is
// gone. An absent name gives nullopt while a variable set to "" gives an empty string, and the
// table relies on that difference.
EnvLookup env_of(const std::map<std::string, std::string>& vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

struct SettingsCase {
    const char* label;
    std::map<std::string, std::string> env;
    std::filesystem::path cache_dir;
    std::string page_url;  // empty string means "the build's default"
    // This flag alone decides what PAGE_URL is compared with. An empty page_url does not select
    // the default: the "page url empty" row expects the URL to be empty.
    bool default_url;
};

// Each variable is tried unset, empty and set, which makes nine rows. The two treat empty
// differently: an empty LOCALAPPDATA falls back to the home folder as if unset, but an empty
// PARCHWAY_PAGE_URL is kept as it is.
TEST(Settings, EnvironmentTable) {
    const std::filesystem::path home = "/home/reader";
    const std::filesystem::path home_cache = home / ".cache" / "Parchway";
    const std::filesystem::path local_cache = std::filesystem::path("/data/local") / "Parchway";
    const std::string other = "http://127.0.0.1:8123/p.html";
    const std::vector<SettingsCase> cases = {
        {"both unset", {}, home_cache, "", true},
        {"page url empty", {{"PARCHWAY_PAGE_URL", ""}}, home_cache, "", false},
        {"page url set", {{"PARCHWAY_PAGE_URL", other}}, home_cache, other, false},
        {"local empty", {{"LOCALAPPDATA", ""}}, home_cache, "", true},
        {"local empty, url empty",
         {{"LOCALAPPDATA", ""}, {"PARCHWAY_PAGE_URL", ""}},
         home_cache,
         "",
         false},
        {"local empty, url set",
         {{"LOCALAPPDATA", ""}, {"PARCHWAY_PAGE_URL", other}},
         home_cache,
         other,
         false},
        {"local set", {{"LOCALAPPDATA", "/data/local"}}, local_cache, "", true},
        {"local set, url empty",
         {{"LOCALAPPDATA", "/data/local"}, {"PARCHWAY_PAGE_URL", ""}},
         local_cache,
         "",
         false},
        {"local set, url set",
         {{"LOCALAPPDATA", "/data/local"}, {"PARCHWAY_PAGE_URL", other}},
         local_cache,
         other,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto s = compute_settings(env_of(c.env), home);
        EXPECT_EQ(s.CACHE_DIR, c.cache_dir);
        // The storage folder follows the cache folder: LOCALAPPDATA=/data/local gives
        // /data/local/Parchway, then /data/local/Parchway/webdata.
        EXPECT_EQ(s.STORAGE_DIR, c.cache_dir / "webdata");
        EXPECT_EQ(s.PAGE_URL, c.default_url ? parchway::default_page_url() : c.page_url);
        EXPECT_EQ(s.APP_TITLE, "Parchway");
        EXPECT_EQ(s.BACKGROUND, "#0e1512");
    }
}

TEST(Settings, DefaultPageUrlIsHttpsWithFixedPath) {
    const std::string url = parchway::default_page_url();
    // With a start position of 0, rfind can match only at the very beginning, so 0 means "has this
    // prefix" and anything else is npos.
    EXPECT_EQ(url.rfind("https://", 0), 0U);
    EXPECT_TRUE(url.ends_with("/download/parchway.html"));
}

#ifdef _WIN32
// A user name outside the ANSI code page must survive the trip into CACHE_DIR.
TEST(Settings, WideLocalAppDataReachesTheCacheFolder) {
    const std::wstring local = L"C:\\Users\\\u9ad8\u6a4b\u00e9\\AppData\\Local";
    // The wide call stores the name without passing it through the ANSI code page, so a damaged
    // name further down can only come from the code under test.
    ASSERT_EQ(_wputenv_s(L"LOCALAPPDATA", local.c_str()), 0);
    const auto s = compute_settings(parchway::process_env(), parchway::home_folder());
    EXPECT_EQ(s.CACHE_DIR.wstring(), local + L"\\Parchway");
    EXPECT_EQ(s.STORAGE_DIR.wstring(), local + L"\\Parchway\\webdata");
}
#endif

TEST(Resource, DataFolderOfBuildAndInstalledTrees) {
    const parchway::testing::TempDir folder("parchway-resource");
    const auto& root = folder.path();
    std::filesystem::create_directories(root / "prefix" / "bin");
    std::filesystem::create_directories(root / "prefix" / "share" / "parchway");
    std::filesystem::create_directories(root / "build" / "app");
    std::filesystem::create_directories(root / "bare" / "bin");
    // prefix/bin has a share/parchway beside it and gets that folder. The other two have none, so
    // the executable's own folder comes back unchanged.
    EXPECT_EQ(parchway::data_folder_for(root / "prefix" / "bin"),
              root / "prefix" / "share" / "parchway")
        << "an installed tree, found relative to the executable";
    EXPECT_EQ(parchway::data_folder_for(root / "build" / "app"), root / "build" / "app");
    EXPECT_EQ(parchway::data_folder_for(root / "bare" / "bin"), root / "bare" / "bin")
        << "a bin/ folder without installed data is not an installed tree";
}

// A data folder named in another script: its path as text must be UTF-8 and lead back to the file.
TEST(Resource, TextOfAFolderInAnotherScriptLeadsBackToTheFile) {
    const parchway::testing::TempDir folder("parchway-resource");
    // Greek and Japanese letters: no ANSI code page holds both.
    const std::string name = "\u0392\u03b9\u03b2\u03bb\u03af\u03b1 \u672c\u68da";
    const auto page = folder.path() / parchway::path_from_utf8(name) / "parchway.html";
    parchway::testing::write_file(page, "<html></html>");
    const std::string text = parchway::utf8_of(page);
    // The separator is a wchar_t on Windows and a char elsewhere; it is ASCII on both, so the cast
    // loses nothing.
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_TRUE(text.ends_with(separator + name + separator + "parchway.html")) << text;
    EXPECT_TRUE(std::filesystem::is_regular_file(parchway::path_from_utf8(text))) << text;
}

TEST(Resource, IsAbsoluteAndDoesNotTestExistence) {
    const std::filesystem::path path = parchway::resource("no-such-file.html");
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), "no-such-file.html");
}

}  // namespace
