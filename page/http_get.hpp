#pragma once
// The page download over HTTP(S), with the one HTTP client.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "page/newest_page.hpp"

namespace parchway {

struct HttpOptions {
    // Bounds the connecting and every single wait for data, not the whole transfer: a server that
    // sends slowly but steadily is let finish.
    std::chrono::milliseconds wait_limit{4000};
    // Bounds the whole download, connecting included: a server that trickles, each pause under
    // wait_limit, must not hold back the window for minutes. Far beyond what a real page takes.
    std::chrono::milliseconds total_limit{20'000};
    // A broken or hostile server must not fill memory; real pages are a few hundred kilobytes.
    std::size_t max_body = 32u * 1024u * 1024u;
    long max_redirects = 10;
    // Trust the authority in this file instead of the system's (for a local test server).
    std::optional<std::filesystem::path> ca_file;
};

// GETs url (HTTPS when the address names no scheme; HTTP and HTTPS only), following redirects
// and verifying certificates, and returns the whole body. Throws std::runtime_error with a
// readable reason on any failure, including a final status outside 200-299.
std::string http_get(const std::string& url, const HttpOptions& options = {});

// http_get with the given options, as the page supply's download.
Fetch http_fetch(HttpOptions options = {});

}  // namespace parchway
