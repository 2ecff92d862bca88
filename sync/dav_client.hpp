#pragma once
// One WebDAV exchange with the account's server over the one HTTP client: credentials added,
// redirects followed only while they stay inside the account's folder.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "sync/dav_path.hpp"

namespace parchway {

struct DavAccount {
    ServerAddress folder;  // the "Parchway" folder under the server's address
    std::string user;
    std::string password;
};

struct DavOptions {
    std::string ca_file;  // authorities to trust instead of the system's (tests)
    std::chrono::milliseconds connect_limit{10'000};
    std::chrono::milliseconds wait_limit{30'000};
    std::chrono::milliseconds total_limit{10 * 60'000};
    std::size_t max_body = std::size_t{256} << 20;
    long max_redirects = 3;
    // A staged upload that gets no part and no request for this long was given up by the page
    // (a closed window, a sync that failed half-way) and is dropped.
    std::chrono::milliseconds upload_idle_limit{10 * 60'000};
    // As HttpRequest::proxy: the system's by default, "" for none.
    std::optional<std::string> proxy;
};

struct DavCall {
    std::string method;
    std::string url;                   // absolute, inside the folder (or the server's address)
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
};

// Sends the call and returns the final answer, whatever its status. Throws HttpError for the
// transport and SyncError for a redirect that leaves the folder.
// Taken by value: a book's body is moved on to the HTTP client, not copied.
HttpResponse dav_exchange(const DavAccount& account, DavCall call, const DavOptions& options);

// The value of a response header by its lower-case name; empty without one.
std::string header_value(const HttpResponse& response, std::string_view name);

// The reader's wording for a transport failure.
std::string transport_reason(const HttpError& error);

}  // namespace parchway
