#pragma once
// Times a page's sequential round trips from the host's side: the page's clock is coarsened to a
// millisecond, but the gap between two arrivals of back-to-back calls is exactly one round trip
// as the page sees it (reply, the page's continuation, the next call).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace parchway::bench {

class RoundTrips {
public:
    void begin() {
        std::lock_guard lock(mutex_);
        arrivals_.clear();
        arrivals_.reserve(20'000);
        on_ = true;
    }
    void arrived() {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (on_) arrivals_.push_back(now);
    }
    // The median and 99th percentile of the round trips since begin(), as a report line.
    std::string end(const std::string& figure) {
        std::lock_guard lock(mutex_);
        on_ = false;
        std::vector<double> gaps;
        for (std::size_t i = 1; i < arrivals_.size(); ++i)
            gaps.push_back(
                std::chrono::duration<double, std::micro>(arrivals_[i] - arrivals_[i - 1]).count());
        if (gaps.empty()) return "{\"figure\":\"" + figure + "\",\"calls\":0}";
        std::sort(gaps.begin(), gaps.end());
        const auto at = [&](double q) {
            return gaps[std::min(gaps.size() - 1,
                                 static_cast<std::size_t>(q * static_cast<double>(gaps.size())))];
        };
        char line[200];
        std::snprintf(line, sizeof line,
                      "{\"figure\":\"%s\",\"calls\":%zu,\"median_us\":%.1f,\"p99_us\":%.1f}",
                      figure.c_str(), gaps.size(), at(0.5), at(0.99));
        return line;
    }

private:
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    bool on_ = false;
};

// A page's report with the process's thread count at that moment put in as "threads_after".
inline std::string with_threads(const std::string& report) {
    std::ifstream status("/proc/self/status");
    std::string line;
    long threads = -1;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) threads = std::stol(line.substr(8));
    if (report.size() < 2 || report.front() != '{' || threads < 0) return report;
    return "{\"threads_after\":" + std::to_string(threads) + "," + report.substr(1);
}

}  // namespace parchway::bench
