#include "base/replace_file.hpp"

#include "base/random_id.hpp"
#include "base/utf8_path.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace parchway {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + utf8_of(path) + "'"; }

std::string errno_text(int code) { return std::generic_category().message(code); }

unsigned long process_id() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

fs::path temporary_for(const fs::path& target) {
    // The process id alone would separate two programs running together; the random part keeps a
    // later process that gets the same id from meeting what a killed one left behind.
    fs::path temporary = target;
    temporary += ".new-" + std::to_string(process_id()) + "-" + random_hex_id(8);
    return temporary;
}

// One temporary file, created anew for this write and removed again unless it took the target's
// place.
class TemporaryFile {
public:
    explicit TemporaryFile(const fs::path& target) {
        // A name that exists already is someone else's; another random part settles it.
        for (int attempt = 0; attempt < 8; ++attempt) {
            path_ = temporary_for(target);
            errno = 0;
#ifdef _WIN32
            fd_ = _wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
#else
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ < 0)
            throw std::runtime_error("cannot create " + quoted(path_) + ": " + errno_text(errno));
    }

    ~TemporaryFile() {
        close_quietly();
        if (!placed_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write_all(std::string_view text) {
        while (!text.empty()) {
            errno = 0;
#ifdef _WIN32
            // _write takes an unsigned count and fails above INT_MAX.
            const auto count = static_cast<unsigned>(std::min<std::size_t>(text.size(), 1u << 30));
            const int written = _write(fd_, text.data(), count);
#else
            const ssize_t written = ::write(fd_, text.data(), text.size());
#endif
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) fail_writing(written < 0 ? errno : ENOSPC);
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    // The bytes are on the disk before the rename makes them the target, so that a crash right
    // after cannot leave an empty or partial file under the target's name.
    void flush_and_close() {
        errno = 0;
#ifdef _WIN32
        if (_commit(fd_) != 0) fail_writing(errno);
        const int closed = _close(fd_);
#else
        if (::fsync(fd_) != 0) fail_writing(errno);
        const int closed = ::close(fd_);
#endif
        fd_ = -1;
        if (closed != 0) fail_writing(errno);
    }

    void rename_over(const fs::path& target) {
#ifdef _WIN32
        // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk, which the folder
        // flush below does on POSIX.
        if (!MoveFileExW(path_.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const auto code = static_cast<int>(GetLastError());
            throw std::runtime_error("cannot rename " + quoted(path_) + " to " + quoted(target) +
                                     ": " + std::system_category().message(code));
        }
        placed_ = true;
#else
        errno = 0;
        if (std::rename(path_.c_str(), target.c_str()) != 0)
            throw std::runtime_error("cannot rename " + quoted(path_) + " to " + quoted(target) +
                                     ": " + errno_text(errno));
        placed_ = true;
        flush_folder(target.parent_path());
#endif
    }

private:
    [[noreturn]] void fail_writing(int code) const {
        throw std::runtime_error("cannot write " + quoted(path_) + ": " + errno_text(code));
    }

#ifndef _WIN32
    // The rename is done and seen by everyone; the flush only makes it outlast a power cut. Some
    // file systems cannot flush a folder, and the file is in place either way, so a failure here
    // is not the write's.
    static void flush_folder(const fs::path& folder) {
        const int fd =
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    }
#endif

    void close_quietly() {
        if (fd_ < 0) return;
#ifdef _WIN32
        _close(fd_);
#else
        ::close(fd_);
#endif
        fd_ = -1;
    }

    fs::path path_;
    int fd_ = -1;
    bool placed_ = false;
};

// A program that was killed between writing and renaming leaves its temporary file behind; nothing
// else would ever remove it. One that is still young may belong to a program writing right now.
void remove_stale_temporaries(const fs::path& target) {
    constexpr auto STALE_AFTER = std::chrono::hours(1);
    const std::string prefix = utf8_of(target.filename()) + ".new-";
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator
             it(target.parent_path().empty() ? fs::path(".") : target.parent_path(), error),
         end;
         !error && it != end; it.increment(error)) {
        const std::string name = utf8_of(it->path().filename());
        if (name.rfind(prefix, 0) != 0) continue;
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        const auto written = it->last_write_time(ignored);
        if (!ignored && now - written > STALE_AFTER) fs::remove(it->path(), ignored);
    }
}

}  // namespace

void replace_file(const fs::path& target, std::string_view text) {
    remove_stale_temporaries(target);
    TemporaryFile file(target);
    file.write_all(text);
    file.flush_and_close();
    file.rename_over(target);
}

}  // namespace parchway
