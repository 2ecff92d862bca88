/*
 * Serves canned HTTP answers on a loopback port from background threads and records the requests
 * for the test to read. The constructor binds a port and starts one thread in run, which accepts
 * connections and gives each to a worker running serve. serve reads the head, looks up its target,
 * records the request and sends the answer's pieces. The test's thread and the workers meet in
 * State, where the mutex guards routes, requests, bodies and stop. Destruction sets stop, closes
 * the listener and then joins the threads.
 */
#include "tests/net/winsock_server.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace parchway::testing {

std::string http_answer(const std::string& status, const std::string& body,
                        const std::string& extra_headers) {
    // extra_headers goes in as it is, so each line in it must bring its own line break; the empty
    // line after it ends the head.
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

CannedAnswer slow_answer(const std::string& body, std::size_t piece,
                         std::chrono::milliseconds pause) {
    CannedAnswer answer;
    answer.pause = pause;
    // The head announces the whole body; the body follows in pieces.
    answer.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n");
    // piece must be above zero, or the loop never advances. A body of 5000 bytes in pieces of 1000
    // gives six entries with the head, and so five pauses.
    for (std::size_t at = 0; at < body.size(); at += piece)
        answer.pieces.push_back(body.substr(at, piece));
    return answer;
}

namespace {

struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        // Winsock counts startups per process, and each success needs one WSACleanup. A throw here
        // skips the destructor, so a failed startup is not paired with a cleanup.
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no Winsock");
    }
    ~WinsockUser() { WSACleanup(); }
};

SOCKET loopback_listener(unsigned short& port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("no socket");
    // The port stays zero, which lets bind pick a free one; getsockname then reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        throw std::runtime_error("cannot listen on loopback");
    }
    port = ntohs(address.sin_port);
    return s;
}

}  // namespace

struct WinsockServer::State {
    // Declared first so that it is destroyed last, after the members that rely on Winsock.
    WinsockUser winsock;
    SOCKET listener = INVALID_SOCKET;
    unsigned short port = 0;
    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stop = false;
    std::map<std::string, CannedAnswer> routes;
    std::vector<std::string> requests;
    std::vector<std::string> bodies;
    std::thread thread;
    std::vector<std::thread> workers;  // one for each connection, so a slow one holds up none

    // The length a head announces for its body; 0 without one.
    static std::size_t content_length(const std::string& head) {
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        // 17 is the length of the text searched for, line break included; stoul skips the space
        // after the colon.
        return static_cast<std::size_t>(std::stoul(lower.substr(at + 17)));
    }

    // Reads one request's head, and what came after it; an empty head when the client went
    // away first.
    static std::pair<std::string, std::string> read_head(SOCKET client) {
        std::string data;
        char buffer[4096];
        while (data.find("\r\n\r\n") == std::string::npos && data.size() < 65536) {
            const int n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return {};
            data.append(buffer, static_cast<std::size_t>(n));
        }
        const auto end = data.find("\r\n\r\n") + 4;
        return {data.substr(0, end), data.substr(end)};
    }

    // The rest of the body the head announces. Read whole before answering: a server closing
    // on unread data resets the connection.
    static void read_body(SOCKET client, const std::string& head, std::string& body) {
        char buffer[4096];
        // body may already hold bytes that came with the head, and they count towards the length.
        // The cap is 64 MiB.
        const std::size_t length = std::min<std::size_t>(content_length(head), 64u << 20);
        while (body.size() < length) {
            const int n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            body.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void serve(SOCKET client) {
        auto [head, body] = read_head(client);
        if (head.empty()) return;
        const auto first_space = head.find(' ');
        const auto second_space = head.find(' ', first_space + 1);
        // For "GET /page HTTP/1.1" the spaces are at 3 and 9, so five characters from 4 on are
        // taken: "/page".
        const std::string target = head.substr(first_space + 1, second_space - first_space - 1);
        CannedAnswer answer{{http_answer("404 Not Found", "no such page")}};
        {
            std::lock_guard lock(mutex);
            // Copied under the lock, so that the slow sending below can go on without it.
            if (const auto found = routes.find(target); found != routes.end())
                answer = found->second;
        }
        if (answer.read_body) read_body(client, head, body);
        {
            // Recorded before the first byte goes out, so a client that has its answer finds its
            // request here. One lock for both lists keeps a head and its body at the same index.
            std::lock_guard lock(mutex);
            requests.push_back(head);
            bodies.push_back(std::move(body));
        }
        for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
            if (i > 0 && answer.pause.count() > 0) {
                std::unique_lock lock(mutex);
                // Waits out the pause unless the destructor sets stop, so a long pause does not
                // hold up the end of a test.
                if (stopping.wait_for(lock, answer.pause, [this] { return stop; })) return;
            }
            const std::string& piece = answer.pieces[i];
            if (send(client, piece.data(), static_cast<int>(piece.size()), 0) == SOCKET_ERROR)
                return;
        }
        shutdown(client, SD_SEND);
    }

    void run() {
        for (;;) {
            const SOCKET client = accept(listener, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;  // the listener closed: stopping
            workers.emplace_back([this, client] {
                serve(client);
                closesocket(client);
            });
        }
    }
};

WinsockServer::WinsockServer() : _state(std::make_shared<State>()) {
    _state->listener = loopback_listener(_state->port);
    _state->thread = std::thread([state = _state] { state->run(); });
}

WinsockServer::~WinsockServer() {
    {
        // Set under the mutex, so that a worker between its check of stop and its wait cannot miss
        // the wake-up.
        std::lock_guard lock(_state->mutex);
        _state->stop = true;
    }
    _state->stopping.notify_all();
    closesocket(_state->listener);
    // run is what adds workers, so it must have ended before the list is walked.
    _state->thread.join();
    for (std::thread& worker : _state->workers) worker.join();
}

void WinsockServer::route(const std::string& target, CannedAnswer answer) {
    std::lock_guard lock(_state->mutex);
    _state->routes[target] = std::move(answer);
}

std::string WinsockServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(_state->port) + path;
}

unsigned short WinsockServer::port() const { return _state->port; }

std::vector<std::string> WinsockServer::requests() const {
    std::lock_guard lock(_state->mutex);
    return _state->requests;
}

std::vector<std::string> WinsockServer::bodies() const {
    std::lock_guard lock(_state->mutex);
    return _state->bodies;
}

unsigned short closed_port() {
    WinsockUser winsock;
    unsigned short port = 0;
    // The system picks a free port, and closing the listener at once leaves the number with no one
    // behind it.
    closesocket(loopback_listener(port));
    return port;
}

}  // namespace parchway::testing
