#include "name_lookup.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/duration_text.hpp"

namespace parchway {
namespace {

std::atomic<int> g_abandoned{0};

// What a lookup thread and its caller share; the thread keeps it alive after the caller left.
struct Pending {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    bool abandoned = false;
    std::vector<std::string> addresses;
    std::optional<std::string> failure;
};

}  // namespace

std::vector<std::string> system_name_lookup(const std::string& host, std::uint16_t port) {
    boost::asio::io_context ioc(1);
    boost::asio::ip::tcp::resolver resolver(ioc);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec) throw std::runtime_error(ec.message());
    std::vector<std::string> addresses;
    for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
    return addresses;
}

std::vector<std::string> look_up_within(const NameLookup& lookup, const std::string& who,
                                        const std::string& host, std::uint16_t port,
                                        std::chrono::milliseconds bound) {
    boost::system::error_code not_an_address;
    boost::asio::ip::make_address(host, not_an_address);
    if (!not_an_address) return {host};

    const std::string what = "looking up " + who + " " + host;
    if (g_abandoned.load() >= MAX_ABANDONED_LOOKUPS)
        throw std::runtime_error(what + ": " + std::to_string(MAX_ABANDONED_LOOKUPS) +
                                 " earlier lookups have not answered yet");
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, lookup, host, port] {
            std::vector<std::string> addresses;
            std::optional<std::string> failure;
            try {
                addresses = lookup(host, port);
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "the lookup failed";
            }
            std::lock_guard guard(pending->mutex);
            pending->addresses = std::move(addresses);
            pending->failure = std::move(failure);
            pending->done = true;
            if (pending->abandoned) --g_abandoned;
            pending->done_signal.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        throw std::runtime_error(what + ": " + e.what());
    }

    std::unique_lock guard(pending->mutex);
    if (!pending->done_signal.wait_for(guard, bound, [&] { return pending->done; })) {
        pending->abandoned = true;
        ++g_abandoned;
        throw std::runtime_error(what + ": no answer within " + duration_text(bound));
    }
    if (pending->failure)
        throw std::runtime_error("cannot find " + who + " " + host + ": " + *pending->failure);
    if (pending->addresses.empty())
        throw std::runtime_error("cannot find " + who + " " + host + ": no addresses");
    return std::move(pending->addresses);
}

int abandoned_lookups() { return g_abandoned.load(); }

}  // namespace parchway
