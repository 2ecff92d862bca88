#pragma once
// The pure rules of the account's addresses: what a server address may be, which paths the page
// may name inside the "Parchway" folder, where plain http is let through, and how a refusal
// from the server is told. No network here, so that every rule is tested with a table.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace parchway {

// A refusal with a text fit to show the reader.
class SyncError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name of the folder that Parchway keeps under the account's address.
inline constexpr std::string_view SYNC_FOLDER = "Parchway";

// An http(s) address split: host without brackets, port empty for the scheme's own, path
// percent-encoded, starting and ending with '/'.
struct ServerAddress {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path = "/";

    std::string origin() const;  // "https://host:port"
    std::string url() const;     // origin() + path
    bool operator==(const ServerAddress&) const = default;
};

// What the reader typed as the server address: "https://" when no scheme is given; no user
// name, query or fragment in it; ".." refused; spaces and other characters outside a URL's
// encoded. Throws SyncError.
ServerAddress server_address(std::string_view text);

// The account's folder: the server's address with "Parchway/" added.
ServerAddress sync_folder(const ServerAddress& server);

// A path the page names inside the folder, in plain text (the host encodes it): an optional
// leading '/', segments joined by '/', a trailing '/' for a folder; "" or "/" is the folder
// itself. Returned without the leading '/'. Refused with SyncError: "." and ".." (also when
// percent-encoded), empty segments, backslashes, control characters, ';' (a path parameter to
// some servers), URLs and over-long paths.
std::string checked_path(std::string_view path);

// The folder's URL with a checked path added, each segment percent-encoded.
std::string joined_url(const ServerAddress& folder, std::string_view checked);

// Where a redirect from `current` to `location` leads, as an absolute URL, when it stays inside
// `folder` (same scheme, host and port, a path under the folder's, no ';' below it); nullopt
// otherwise.
std::optional<std::string> redirect_in_folder(std::string_view current, std::string_view location,
                                              const ServerAddress& folder);

// Plain http carries the password readable to anyone on the way: it is let through only to
// this machine and to private networks (loopback, 10/8, 172.16/12, 192.168/16, 169.254/16,
// fc00::/7, fe80::/10), named by their address or as "localhost".
bool plain_http_allowed(std::string_view host);

// Why the server refused a sign-in, in the reader's words, from the status of its answer to
// the check of the address (a PROPFIND).
std::string sign_in_reason(long status);

}  // namespace parchway
