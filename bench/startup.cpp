// Start-up and memory of whole processes: the program (with its update server unreachable) and
// the bare window, each opening the same page copy, which reports its first paint. Runs them
// alternately, prints the medians as "REPORT {json}" lines.
//
//   bench_startup --program EXE --bare EXE --page PAGE [--runs N]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reports the first paint: after the document's scripts have run, the frame after the next one
// has been drawn.
const char* const PAINT_SIGNAL = R"(
(() => {
  const mark = () => {
    if (window.parchway) window.parchway.call('bench_mark', 'painted');
    else window.webkit.messageHandlers.bench.postMessage('mark painted');
  };
  const after = () => requestAnimationFrame(() => setTimeout(mark, 0));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', after);
  else after();
})();
)";

// Binary mode keeps the bytes as they are on disk. A file that can't be opened throws, while an
// empty one gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The page allows only scripts of known hashes; the signal's hash joins them.
std::string script_hash(const std::string& script) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    unsigned char text[64];
    // EVP_EncodeBlock turns the 32 digest bytes into 44 Base64 characters plus a closing NUL, so
    // 64 bytes are enough. The returned length leaves the NUL out.
    const int n = EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" +
           std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)) + "'";
}

// Works on its own copy of the page. The hash has to cover exactly the text between the script
// tags, including the newline that opens PAINT_SIGNAL, or the browser refuses to run the script.
std::string with_signal(std::string page) {
    const std::string script = PAINT_SIGNAL;
    const auto policy = page.find("script-src ");
    // 11 is the length of "script-src ", so the hash becomes the first source in the list. A page
    // without such a policy is left as it is here.
    if (policy != std::string::npos) page.insert(policy + 11, script_hash(script) + " ");
    // Searched only after the policy insertion, which shifts every later offset. The last match is
    // taken because a script in the page may hold the same text earlier; without either closing
    // tag the signal goes at the very end.
    auto at = page.rfind("</body>");
    if (at == std::string::npos) at = page.rfind("</html>");
    if (at == std::string::npos) at = page.size();
    page.insert(at, "<script>" + script + "</script>\n");
    return page;
}

// A loopback port that refuses connections: the update server is unreachable, at once.
int closed_port() {
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    // The socket never listens and is closed before returning, so a connection is refused rather
    // than left waiting. Port 1 is the fallback if binding fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Resident memory in kB as the kernel reports it, or 0 when the process is gone or its status has
// no VmRSS line.
long rss_kb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Maps each process id to its parent's id, from one pass over the numeric folders in /proc. A
// process that exits during the pass yields an empty line and is skipped.
std::map<int, int> parents() {
    std::map<int, int> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // The command name sits in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last one: in "12 (a) b) S 7" the text after it starts at
        // "S", giving parent 7.
        const auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(stat.substr(close_paren + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        out[std::stoi(name)] = ppid;
    }
    return out;
}

struct Memory {
    long host_kb = 0;
    long web_kb = 0;  // every descendant: the web, network and other helper processes
};

// Resident sizes count shared pages once in every process that maps them, so web_kb can exceed the
// memory really taken.
Memory memory_of(int pid) {
    Memory m;
    m.host_kb = rss_kb(pid);
    const auto tree = parents();
    std::vector<int> family{pid};
    // The list grows while it is walked: children are appended and later visited for their own
    // children, until no new ones turn up. Indexes stay valid when push_back moves the storage,
    // where iterators would not.
    for (std::size_t i = 0; i < family.size(); ++i)
        for (const auto& [child, parent] : tree)
            if (parent == family[i]) family.push_back(child);
    // Starts at 1 because entry 0 is the host itself, already counted in host_kb.
    for (std::size_t i = 1; i < family.size(); ++i) m.web_kb += rss_kb(family[i]);
    return m;
}

struct Run {
    double paint_ms = 0;
    Memory memory;
};

// Starts the process, waits for its first-paint mark (bounded), lets it settle and measures it.
Run run_once(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    // Taken before the fork, so the figure includes creating the process and loading the
    // executable.
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe. execv returns only on failure, and _exit
        // then leaves without flushing the stdio buffers copied from the parent.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held this write end open, read would never report end of file after the
    // child's exit.
    close(out[1]);
    std::string seen;
    std::optional<long long> painted;
    const auto bound = start + std::chrono::seconds(30);
    while (!painted && Clock::now() < bound) {
        pollfd p{out[0], POLLIN, 0};
        // Wakes at least every 200 ms, so the 30-second bound is checked even when the process
        // prints nothing.
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[4096];
        const auto n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
        // The number is read only once its newline has arrived, since one read may end in the
        // middle of the digits. 13 is the length of "MARK painted ".
        const auto at = seen.find("MARK painted ");
        if (at != std::string::npos && seen.find('\n', at) != std::string::npos)
            painted = std::stoll(seen.substr(at + 13));
    }
    Run run;
    if (painted) {
        // The mark and the start can be subtracted because both come from the same system-wide
        // monotonic clock: a start at 5,000,000,000 ns and a mark at 5,250,000,000 ns give 250 ms.
        const auto start_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        run.paint_ms = static_cast<double>(*painted - start_ns) / 1e6;
        // The page's own start-up work (storage, shelf) ends soon after its first paint.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Measured before the signal below, while the process and its helpers are still there to
        // be found in /proc.
        run.memory = memory_of(pid);
    }
    // Reached with or without a mark, so the child is ended and reaped and the pipe closed before
    // the missing paint is thrown as an error.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    if (!painted)
        throw std::runtime_error(argv[0] + " never reported its first paint; it wrote: " + seen);
    return run;
}

// Sorts its own copy, leaving the caller's order alone. The list must not be empty; an even count
// gives the upper middle value, so 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string program, bare;
        fs::path page;
        int runs = 7;
        // Arguments are read in pairs: unknown flags are skipped with their value, and a last flag
        // without a value is ignored. A --runs value that is not a positive number becomes 1,
        // which keeps the medians from getting an empty list.
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string key = argv[i];
            if (key == "--program") program = argv[i + 1];
            else if (key == "--bare")
                bare = argv[i + 1];
            else if (key == "--page")
                page = argv[i + 1];
            else if (key == "--runs")
                runs = std::max(1, std::atoi(argv[i + 1]));
        }
        if (program.empty() || bare.empty() || page.empty())
            throw std::invalid_argument(
                "usage: bench_startup --program EXE --bare EXE --page PAGE [--runs N]");
        const std::string signalled = with_signal(read_file(page));
        const fs::path root =
            fs::temp_directory_path() / ("parchway-startup-" + std::to_string(getpid()));

        std::vector<double> program_ms, bare_ms, host_mb, web_mb, bare_mb;
        for (int r = 0; r < runs; ++r) {
            // Fresh folders each run, as on a first start; both hosts keep web storage there.
            const fs::path dir = root / std::to_string(r);
            fs::create_directories(dir / "Parchway");
            // The temporary stream is closed at the end of this statement, so the page is complete
            // on disk before either process starts.
            std::ofstream(dir / "Parchway" / "parchway.html", std::ios::binary) << signalled;
            const std::string local = "LOCALAPPDATA=" + dir.string();
            const std::string url =
                "PARCHWAY_PAGE_URL=http://127.0.0.1:" + std::to_string(closed_port()) +
                "/download/parchway.html";
            const Run p = run_once({program}, {local, url});
            const Run b = run_once({bare, "--page", (dir / "Parchway" / "parchway.html").string(),
                                    "--storage", (dir / "bare-webdata").string()},
                                   {});
            // Progress goes to standard error, leaving standard output to the REPORT lines.
            std::fprintf(stderr, "start-up run %d: program %.0f ms, bare window %.0f ms\n", r + 1,
                         p.paint_ms, b.paint_ms);
            program_ms.push_back(p.paint_ms);
            bare_ms.push_back(b.paint_ms);
            host_mb.push_back(static_cast<double>(p.memory.host_kb) / 1024.0);
            web_mb.push_back(static_cast<double>(p.memory.web_kb) / 1024.0);
            // The bare window's processes are summed within each run before the median is taken,
            // whereas the program's host and helper figures get separate medians.
            bare_mb.push_back(static_cast<double>(b.memory.host_kb + b.memory.web_kb) / 1024.0);
            std::error_code ec;
            // The error code overload keeps a failed removal from throwing and ending the
            // benchmark.
            fs::remove_all(dir, ec);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
        // The best run of each too: on a shared machine it is the one least disturbed by others.
        std::printf(
            "REPORT {\"figure\":\"startup\",\"runs\":%d,\"program_ms\":%.1f,\"bare_ms\":%.1f,"
            "\"program_best_ms\":%.1f,\"bare_best_ms\":%.1f}\n",
            runs, median(program_ms), median(bare_ms),
            *std::min_element(program_ms.begin(), program_ms.end()),
            *std::min_element(bare_ms.begin(), bare_ms.end()));
        std::printf(
            "REPORT {\"figure\":\"memory\",\"host_mb\":%.1f,\"web_mb\":%.1f,\"bare_mb\":%.1f}\n",
            median(host_mb), median(web_mb), median(bare_mb));
        return 0;
    } catch (const std::exception& e) {
        // A single run without a paint mark ends up here, before any REPORT line, as those are
        // printed only after all runs.
        std::cerr << "bench_startup: " << e.what() << std::endl;
        return 2;
    }
}
