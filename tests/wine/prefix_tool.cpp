// Sets up a Windows installation (a Wine prefix, above all) the way a user or an administrator
// would, for tests that run the Windows build against the loopback fakes:
//
//   prefix_tool trust <cert.pem|cert.der>    adds an authority to the machine's Root store
//   prefix_tool untrust <cert.pem|cert.der>  takes it out again (no error when it is not there)
//   prefix_tool holds <cert.pem|cert.der>    0 when the user's Root store holds it, 3 when not
//   prefix_tool proxy <host:port>            the current user's proxy, as Internet Options sets it
//   prefix_tool proxy off                    no proxy, and no automatic detection either
//   prefix_tool proxy show                   the user's proxy as the clients read it
//   prefix_tool get <url>                    one GET over WinHTTP with the user's proxy
//
// `proxy` reads the setting back with WinHttpGetIEProxyConfigForCurrentUser, the call the
// program's clients make, and prints what it read: a setting that does not reach them fails here.
// Exit status 0 when done, 1 when it failed, 2 for bad arguments.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: these need its types.
#include <shellapi.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* USAGE =
    "usage: prefix_tool trust <cert.pem|cert.der>\n"
    "       prefix_tool untrust <cert.pem|cert.der>\n"
    "       prefix_tool holds <cert.pem|cert.der>\n"
    "       prefix_tool proxy <host:port>|off|show\n"
    "       prefix_tool get <url>\n";

constexpr const wchar_t* CONNECTIONS_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* INTERNET_SETTINGS_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Loopback goes around the proxy, so that fakes the test talks to directly stay reachable.
constexpr const char* LOOPBACK_BYPASS = "127.0.0.1;localhost;<local>";

// The layout of "DefaultConnectionSettings" as Internet Options writes it: a version, a counter
// bumped on every change, the flags, then three counted ANSI strings (proxy, bypass list,
// automatic configuration address) and a tail of zeros.
constexpr std::uint32_t SETTINGS_VERSION = 0x46;
constexpr std::uint32_t FLAG_DIRECT = 0x1;
constexpr std::uint32_t FLAG_PROXY = 0x2;

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes,
                        nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int count =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), count);
    return out;
}

std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (list == nullptr) return out;
    for (int i = 1; i < count; ++i) out.push_back(narrow(list[i]));
    LocalFree(list);
    return out;
}

// What the system says about its last error, on one line.
std::string system_text(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return "error " + std::to_string(code) + (message.empty() ? "" : " (" + narrow(message) + ")");
}

int failed(const std::string& what, DWORD code = GetLastError()) {
    std::fprintf(stderr, "prefix_tool: %s: %s\n", what.c_str(), system_text(code).c_str());
    return 1;
}

// ---- certificates -------------------------------------------------------------------------

// The DER bytes of the first certificate in a PEM or DER file.
std::optional<std::vector<BYTE>> certificate_bytes(const std::string& file) {
    std::ifstream in(std::filesystem::path(wide(file)), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "prefix_tool: cannot read %s\n", file.c_str());
        return std::nullopt;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto begin = bytes.find("-----BEGIN CERTIFICATE-----");
    if (begin == std::string::npos) return std::vector<BYTE>(bytes.begin(), bytes.end());
    const char* pem = bytes.data() + begin;
    const auto length = static_cast<DWORD>(bytes.size() - begin);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem, length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr)) {
        failed("no certificate in " + file);
        return std::nullopt;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem, length, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                              nullptr)) {
        failed("no certificate in " + file);
        return std::nullopt;
    }
    der.resize(size);
    return der;
}

// The machine's Root store where it is kept, in the registry: Wine's system store of that name
// also shows the host's authorities, and a certificate deleted through it stays in the registry.
struct Store {
    HCERTSTORE handle = nullptr;
    Store()
        : handle(CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                               CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root")) {}
    ~Store() {
        if (handle != nullptr) CertCloseStore(handle, 0);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
};

struct Certificate {
    PCCERT_CONTEXT context = nullptr;
    explicit Certificate(PCCERT_CONTEXT c) : context(c) {}
    ~Certificate() {
        if (context != nullptr) CertFreeCertificateContext(context);
    }
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
};

std::string subject_of(PCCERT_CONTEXT context) {
    wchar_t name[512] = {};
    CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
    return narrow(name);
}

// The certificate itself in `store`: the test authorities share their name and serial number,
// so only the hash tells them apart.
PCCERT_CONTEXT find_same(HCERTSTORE store, PCCERT_CONTEXT wanted) {
    BYTE hash[20] = {};
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(wanted, CERT_SHA1_HASH_PROP_ID, hash, &size))
        return nullptr;
    CRYPT_HASH_BLOB blob{size, hash};
    return CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob,
                                      nullptr);
}

// Whether the Root store as a client opens it (the current user's view, which takes in the
// machine's) holds the certificate.
bool user_root_holds(PCCERT_CONTEXT context) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"Root");
    if (store == nullptr) return false;
    PCCERT_CONTEXT found = find_same(store, context);
    const bool holds = found != nullptr;
    if (found != nullptr) CertFreeCertificateContext(found);
    CertCloseStore(store, 0);
    return holds;
}

// Whether a process started now finds the certificate in the user's Root store. Asked of a new
// process because Wine's crypt32 keeps the Root store it first built for the rest of a process:
// ours would not tell.
std::optional<bool> look_in_a_new_process(const std::string& file) {
    wchar_t self[MAX_PATH] = {};
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return std::nullopt;
    std::wstring line = L"\"" + std::wstring(self) + L"\" holds \"" + wide(file) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        failed("cannot start a process to look in the store");
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    DWORD code = 1;
    const bool ended = WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (!ended || (code != 0 && code != 3)) return std::nullopt;
    return code == 0;
}

// Wine now and then fails to start a process at all: a second one tells that from an answer.
std::optional<bool> fresh_process_finds(const std::string& file) {
    if (const auto found = look_in_a_new_process(file)) return found;
    return look_in_a_new_process(file);
}

// Exit status 0 when the user's Root store holds the certificate, 3 when not.
int holds(const std::string& file) {
    const auto der = certificate_bytes(file);
    if (!der) return 1;
    const Certificate wanted(CertCreateCertificateContext(X509_ASN_ENCODING, der->data(),
                                                          static_cast<DWORD>(der->size())));
    if (wanted.context == nullptr) return failed("not a certificate: " + file);
    return user_root_holds(wanted.context) ? 0 : 3;
}

int trust(const std::string& file) {
    const auto der = certificate_bytes(file);
    if (!der) return 1;
    const Certificate wanted(CertCreateCertificateContext(X509_ASN_ENCODING, der->data(),
                                                          static_cast<DWORD>(der->size())));
    if (wanted.context == nullptr) return failed("not a certificate: " + file);
    {
        // Written out when the store closes, before a new process looks.
        Store store;
        if (store.handle == nullptr) return failed("cannot open the machine's Root store");
        if (!CertAddEncodedCertificateToStore(store.handle, X509_ASN_ENCODING, der->data(),
                                              static_cast<DWORD>(der->size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            return failed("cannot add " + file + " to the machine's Root store");
    }
    const auto seen = fresh_process_finds(file);
    std::printf("trusted %s; a new process %s it in the user's Root store\n",
                subject_of(wanted.context).c_str(), seen == true ? "finds" : "does NOT find");
    return seen == true ? 0 : 1;
}

int untrust(const std::string& file) {
    const auto der = certificate_bytes(file);
    if (!der) return 1;
    const Certificate wanted(CertCreateCertificateContext(X509_ASN_ENCODING, der->data(),
                                                          static_cast<DWORD>(der->size())));
    if (wanted.context == nullptr) return failed("not a certificate: " + file);
    {
        Store store;
        if (store.handle == nullptr) return failed("cannot open the machine's Root store");
        PCCERT_CONTEXT found = find_same(store.handle, wanted.context);
        if (found == nullptr) {
            std::printf("not trusted: %s\n", subject_of(wanted.context).c_str());
            return 0;
        }
        // Deleting frees the context it is given.
        if (!CertDeleteCertificateFromStore(found))
            return failed("cannot take " + file + " out of the machine's Root store");
    }
    const auto seen = fresh_process_finds(file);
    std::printf("untrusted %s; a new process %s it in the user's Root store\n",
                subject_of(wanted.context).c_str(),
                seen == false ? "no longer finds" : "still finds");
    return seen == false ? 0 : 1;
}

// ---- the user's proxy -----------------------------------------------------------------------

struct Key {
    HKEY handle = nullptr;
    LSTATUS status = ERROR_SUCCESS;
    explicit Key(const wchar_t* path) {
        status = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                 nullptr, &handle, nullptr);
    }
    ~Key() {
        if (handle != nullptr) RegCloseKey(handle);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

void append_dword(std::vector<BYTE>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

void append_counted(std::vector<BYTE>& out, const std::string& text) {
    append_dword(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// The counter of the settings there now, so that ours reads as the newer change.
std::uint32_t settings_counter(HKEY key) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, L"DefaultConnectionSettings", nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY || size < 8)
        return 0;
    std::vector<BYTE> settings(size);
    if (RegQueryValueExW(key, L"DefaultConnectionSettings", nullptr, &type, settings.data(),
                         &size) != ERROR_SUCCESS)
        return 0;
    return static_cast<std::uint32_t>(settings[4]) | static_cast<std::uint32_t>(settings[5]) << 8 |
           static_cast<std::uint32_t>(settings[6]) << 16 |
           static_cast<std::uint32_t>(settings[7]) << 24;
}

struct ProxyReading {
    std::string proxy, bypass, script;
    bool auto_detect = false;
};

// The user's proxy the way the program's clients read it, printed.
std::optional<ProxyReading> read_back() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        failed("WinHttpGetIEProxyConfigForCurrentUser");
        return std::nullopt;
    }
    ProxyReading r;
    r.proxy = config.lpszProxy ? narrow(config.lpszProxy) : "";
    r.bypass = config.lpszProxyBypass ? narrow(config.lpszProxyBypass) : "";
    r.script = config.lpszAutoConfigUrl ? narrow(config.lpszAutoConfigUrl) : "";
    r.auto_detect = config.fAutoDetect != FALSE;
    for (wchar_t* text : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl})
        if (text != nullptr) GlobalFree(text);
    std::printf(
        "the user's proxy reads back as: proxy \"%s\", bypass \"%s\", auto-detect %s, "
        "script \"%s\"\n",
        r.proxy.c_str(), r.bypass.c_str(), r.auto_detect ? "on" : "off", r.script.c_str());
    return r;
}

int set_proxy(const std::optional<std::string>& server) {
    {
        Key connections(CONNECTIONS_KEY);
        if (connections.status != ERROR_SUCCESS)
            return failed("cannot open the Connections key",
                          static_cast<DWORD>(connections.status));
        std::vector<BYTE> settings;
        append_dword(settings, SETTINGS_VERSION);
        append_dword(settings, settings_counter(connections.handle) + 1);
        append_dword(settings, server ? FLAG_DIRECT | FLAG_PROXY : FLAG_DIRECT);
        append_counted(settings, server.value_or(""));
        append_counted(settings, server ? LOOPBACK_BYPASS : "");
        append_counted(settings, "");
        settings.resize(settings.size() + 32, 0);
        for (const wchar_t* name : {L"DefaultConnectionSettings", L"SavedLegacySettings"}) {
            const LSTATUS status =
                RegSetValueExW(connections.handle, name, 0, REG_BINARY, settings.data(),
                               static_cast<DWORD>(settings.size()));
            if (status != ERROR_SUCCESS)
                return failed("cannot write " + narrow(name), static_cast<DWORD>(status));
        }
    }
    {
        // The older values, which WinINet and programs that read the registry themselves use.
        Key internet(INTERNET_SETTINGS_KEY);
        if (internet.status != ERROR_SUCCESS)
            return failed("cannot open the Internet Settings key",
                          static_cast<DWORD>(internet.status));
        const DWORD enable = server ? 1 : 0;
        LSTATUS status = RegSetValueExW(internet.handle, L"ProxyEnable", 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&enable), sizeof enable);
        for (const auto& [name, value] :
             {std::pair<const wchar_t*, std::string>{L"ProxyServer", server.value_or("")},
              std::pair<const wchar_t*, std::string>{L"ProxyOverride",
                                                     server ? LOOPBACK_BYPASS : ""}}) {
            if (status != ERROR_SUCCESS) break;
            if (!server) {
                const LSTATUS gone = RegDeleteValueW(internet.handle, name);
                status = gone == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : gone;
                continue;
            }
            const std::wstring text = wide(value);
            status = RegSetValueExW(internet.handle, name, 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        }
        if (status != ERROR_SUCCESS)
            return failed("cannot write the proxy values", static_cast<DWORD>(status));
    }

    const auto read = read_back();
    const bool as_set =
        read && read->proxy == server.value_or("") && !read->auto_detect && read->script.empty();
    if (!as_set) std::fprintf(stderr, "prefix_tool: the proxy did not take effect as set\n");
    return as_set ? 0 : 1;
}

// ---- one request ------------------------------------------------------------------------------

struct Handle {
    HINTERNET handle = nullptr;
    explicit Handle(HINTERNET h) : handle(h) {}
    ~Handle() {
        if (handle != nullptr) WinHttpCloseHandle(handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// Prints "HTTP <status> <body bytes>": proof that the trusted authorities and the user's proxy
// reach a WinHTTP client.
int get(const std::string& url) {
    const std::wstring address = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), 0, 0, &parts)) return failed("not a URL: " + url);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                              std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    // The user's proxy is named when the session opens: Wine's WinHTTP takes it there only, and
    // ignores WINHTTP_OPTION_PROXY on a session or request handle.
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return failed("WinHttpGetIEProxyConfigForCurrentUser");
    const std::wstring proxy = config.lpszProxy ? config.lpszProxy : L"";
    const std::wstring bypass = config.lpszProxyBypass ? config.lpszProxyBypass : L"";
    for (wchar_t* text : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl})
        if (text != nullptr) GlobalFree(text);
    const Handle session(
        WinHttpOpen(L"prefix_tool",
                    proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                    proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                    bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0));
    if (session.handle == nullptr) return failed("WinHttpOpen");
    WinHttpSetTimeouts(session.handle, 10'000, 10'000, 10'000, 10'000);
    const Handle connection(WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0));
    if (connection.handle == nullptr) return failed("WinHttpConnect");
    const Handle request(
        WinHttpOpenRequest(connection.handle, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (request.handle == nullptr) return failed("WinHttpOpenRequest");
    if (!WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.handle, nullptr))
        return failed("GET " + url);
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    std::uint64_t bytes = 0;
    char buffer[16 * 1024];
    for (;;) {
        DWORD ready = 0;
        if (!WinHttpQueryDataAvailable(request.handle, &ready))
            return failed("waiting for the body of " + url);
        if (ready == 0) break;
        DWORD read = 0;
        if (!WinHttpReadData(request.handle, buffer, std::min<DWORD>(ready, sizeof buffer), &read))
            return failed("reading the body of " + url);
        if (read == 0) break;
        bytes += read;
    }
    std::printf("HTTP %lu %llu\n", static_cast<unsigned long>(status),
                static_cast<unsigned long long>(bytes));
    return 0;
}

}  // namespace

int main() {
    const std::vector<std::string> args = arguments();
    if (args.size() == 2 && args[0] == "trust") return trust(args[1]);
    if (args.size() == 2 && args[0] == "untrust") return untrust(args[1]);
    if (args.size() == 2 && args[0] == "holds") return holds(args[1]);
    if (args.size() == 2 && args[0] == "proxy" && args[1] == "show") return read_back() ? 0 : 1;
    if (args.size() == 2 && args[0] == "proxy")
        return set_proxy(args[1] == "off" ? std::nullopt : std::optional<std::string>(args[1]));
    if (args.size() == 2 && args[0] == "get") return get(args[1]);
    std::fputs(USAGE, stderr);
    return 2;
}
