// The resources built into parchway.exe, read back the way Windows reads them: the version that
// Explorer shows, the manifest that the loader applies at start, and the icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// PARCHWAY_EXE has to be a string literal: written next to L"", it is joined into one wide
// literal.
const std::wstring exe = L"" PARCHWAY_EXE;

// Looks only in the 040904B0 string table. A name that is not there gives an empty string, the
// same as an empty value.
std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    // VerQueryValueW takes a non-const block it does not change.
    if (!VerQueryValueW(const_cast<char*>(block.data()), key.c_str(), &value, &length) ||
        length == 0)
        return {};
    // The length counts the terminating null, so "Parchway" reports 9 and 8 characters are copied.
    // The zero check above keeps this subtraction from wrapping around.
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(WindowsExe, VersionResource) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0U) << "no version resource, error " << GetLastError();
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The query gives a pointer into block, not a copy, so fixed can be used only while block is
    // alive and unchanged.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDU);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    const std::wstring version = std::to_wstring(HIWORD(fixed->dwProductVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwProductVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed->dwProductVersionLS));

    EXPECT_EQ(version_string(block, L"ProductName"), L"Parchway");
    EXPECT_EQ(version_string(block, L"OriginalFilename"), L"parchway.exe");
    EXPECT_EQ(version_string(block, L"ProductVersion"), version);
    EXPECT_EQ(version_string(block, L"FileVersion"), version + L".0");
    EXPECT_FALSE(version_string(block, L"FileDescription").empty());
}

// Owns the handle of the executable, mapped as data so that none of its code runs. Copying is
// deleted because two owners would free the same handle twice. The handle is null when loading
// fails, so the tests check get() first.
class Module {
public:
    Module()
        : handle_(LoadLibraryExW(exe.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Module() {
        if (handle_ != nullptr) FreeLibrary(handle_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    HMODULE get() const { return handle_; }

private:
    HMODULE handle_;
};

// Copies the resource's bytes, embedded nulls included, because the locked pointer is good only
// while the module stays loaded. A resource that is absent and one that is empty both give "".
std::string resource_text(HMODULE module, LPCWSTR type, int id) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD size = SizeofResource(module, found);
    if (loaded == nullptr || size == 0) return {};
    return std::string(static_cast<const char*>(LockResource(loaded)), size);
}

TEST(WindowsExe, ManifestAsksForDpiUtf8AndCommonControls) {
    const Module module;
    ASSERT_NE(module.get(), nullptr) << "error " << GetLastError();
    // 24 is RT_MANIFEST. The loader reads the manifest with ID 1 of an executable, and only it.
    const std::string manifest = resource_text(module.get(), MAKEINTRESOURCEW(24), 1);
    ASSERT_FALSE(manifest.empty());
    for (const char* needed : {
             ">PerMonitorV2<",
             ">true/pm<",
             "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
             "UTF-8</activeCodePage>",
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
         })
        EXPECT_NE(manifest.find(needed), std::string::npos) << needed << "\n" << manifest;
    EXPECT_EQ(resource_text(module.get(), MAKEINTRESOURCEW(24), 2), "") << "a second manifest";
}

TEST(WindowsExe, IconForExplorerAndTaskbar) {
    const Module module;
    ASSERT_NE(module.get(), nullptr);
    // Explorer takes the first icon group. Its directory (a 6-byte head, then 14 bytes per image,
    // the width first, 0 meaning 256) must offer the sizes that Windows shows.
    const std::string group = resource_text(module.get(), MAKEINTRESOURCEW(14), 1);
    ASSERT_GE(group.size(), 6U);
    // The count is a little-endian 16-bit number. Going through unsigned char keeps bytes above
    // 127 from being sign-extended.
    const unsigned count = static_cast<unsigned char>(group[4]) |
                           static_cast<unsigned>(static_cast<unsigned char>(group[5])) << 8;
    // Four images, for example, need 6 + 14 * 4 = 62 bytes. This must hold before the loop, which
    // indexes into the entries without further checks.
    ASSERT_EQ(group.size(), 6U + 14U * count);
    std::vector<int> widths;
    for (unsigned i = 0; i < count; ++i) {
        const int width = static_cast<unsigned char>(group[6 + 14 * i]);
        widths.push_back(width == 0 ? 256 : width);
    }
    for (const int size : {16, 32, 48, 256})
        EXPECT_NE(std::find(widths.begin(), widths.end(), size), widths.end()) << size;

    // And the small one is a real icon image.
    const HICON small_icon =
        static_cast<HICON>(LoadImageW(module.get(), MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
    // Loaded without LR_SHARED, the icon belongs to the caller and has to be destroyed here.
    EXPECT_NE(small_icon, nullptr) << GetLastError();
    if (small_icon != nullptr) DestroyIcon(small_icon);
}

}  // namespace
