#include "net/winhttp_support.hpp"

#include <mutex>

namespace parchway::winhttp {
namespace {

// Owns one string that WinHTTP allocated and frees it on every way out. A copy would free the same
// string twice, so keep it a local.
struct GlobalText {
    wchar_t* text = nullptr;
    ~GlobalText() {
        if (text != nullptr) GlobalFree(text);
    }
};

}  // namespace

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // WinHTTP's own messages live in winhttp.dll, hence the module handle; other codes come from
    // the system's table. Inserts are ignored because no arguments are passed. The system
    // allocates the buffer, so LocalFree must release it.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), code, 0,
                                   reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer != nullptr) text = std::string(trimmed(narrow({buffer, n})));
    if (buffer != nullptr) LocalFree(buffer);
    const std::string number = "error " + std::to_string(code);
    // Code 12002 gives its message followed by "(error 12002)", or just "error 12002" when no
    // message was found.
    return text.empty() ? number : text + " (" + number + ")";
}

bool timed_out(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

bool certificate_failure(DWORD code) {
    switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return true;
    default: return false;
    }
}

std::wstring query_text(HINTERNET request, DWORD what) {
    DWORD bytes = 0;
    // Called without a buffer to learn the size, so failing with ERROR_INSUFFICIENT_BUFFER is the
    // expected result; any other error, such as a missing header, gives empty text.
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    // The size asked for counts the terminator, the size returned on success does not. For "200"
    // the first call reports 8 bytes, the second 6, and the resize leaves 3 characters.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(bytes / sizeof(wchar_t));
    return text;
}

namespace {

// What automatic detection found, asked once per run: DHCP, then DNS for "wpad", may each wait
// seconds on a network where nothing answers, and the answer does not change within a run.
std::optional<std::wstring> detected_script() {
    static std::once_flag once;
    static std::optional<std::wstring> found;
    std::call_once(once, [] {
        wchar_t* url = nullptr;
        if (WinHttpDetectAutoProxyConfigUrl(
                WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A, &url) &&
            url != nullptr)
            found = url;
        if (url != nullptr) GlobalFree(url);
    });
    return found;
}

// The session configuration scripts are fetched and run in: it goes direct, and it lives for the
// run, since WinHTTP keeps a script it fetched with the session that fetched it. Never closed.
HINTERNET script_session() {
    static HINTERNET session = WinHttpOpen(L"Parchway", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    return session;
}

}  // namespace

std::optional<ProxyChoice> users_proxy(const std::wstring& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
    GlobalText given_script{config.lpszAutoConfigUrl}, named{config.lpszProxy},
        bypass{config.lpszProxyBypass};
    // Detection first, then the script the user named, as in a browser.
    std::optional<std::wstring> script = config.fAutoDetect ? detected_script() : std::nullopt;
    if (!script && given_script.text != nullptr) script = std::wstring(given_script.text);
    if (script) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.fAutoLogonIfChallenged = TRUE;
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script->c_str();
        WINHTTP_PROXY_INFO info{};
        HINTERNET session = script_session();
        if (session != nullptr && WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
            GlobalText found{info.lpszProxy}, skip{info.lpszProxyBypass};
            if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && found.text != nullptr)
                return ProxyChoice{found.text, skip.text ? skip.text : L""};
            return std::nullopt;
        }
        // Without a script that answers, the user's named proxy still holds, as in a browser.
    }
    if (named.text != nullptr && named.text[0] != L'\0')
        return ProxyChoice{named.text, bypass.text ? bypass.text : L""};
    return std::nullopt;
}

Handle open_session(const std::wstring& user_agent, const std::wstring& url, DWORD flags,
                    std::optional<std::string>& proxy) {
    proxy.reset();
    const auto chosen = users_proxy(url);
    if (!chosen)
        return Handle(WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags));
    proxy = narrow(chosen->proxy);
    return Handle(WinHttpOpen(
        user_agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, chosen->proxy.c_str(),
        chosen->bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : chosen->bypass.c_str(), flags));
}

}  // namespace parchway::winhttp
