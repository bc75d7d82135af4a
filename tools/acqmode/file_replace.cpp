// Locking, atomic replacement and the backup of a changed file.
#include "file_replace.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "failure.h"

namespace acqmode {
namespace fs = std::filesystem;
namespace {

// What every temporary of ours ends in; the part before says whose and which it is.
constexpr std::string_view temp_suffix = ".acqmode-tmp";

std::string folder_of(const std::string& target) {
    fs::path parent = fs::path(target).parent_path();
    return parent.empty() ? "." : parent.string();
}
std::string base_of(const std::string& target) { return fs::path(target).filename().string(); }

// ".<name>.XXXXXX.acqmode-tmp" for the new file, ".<name>.bak-XXXXXX.acqmode-tmp" for the new
// backup: distinct from the temporaries of a file named "<name>.bak".
std::string temp_template(const std::string& target, std::string_view kind) {
    return fmt::format("{}/.{}.{}XXXXXX{}", folder_of(target), base_of(target), kind, temp_suffix);
}

bool is_temp_of(const std::string& name, const std::string& base) {
    std::string prefix = "." + base + ".";
    if (name.size() <= prefix.size() + temp_suffix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - temp_suffix.size(), temp_suffix.size(), temp_suffix) != 0) return false;
    std::string_view middle(name.data() + prefix.size(), name.size() - prefix.size() - temp_suffix.size());
    if (middle.rfind("bak-", 0) == 0) middle.remove_prefix(4);
    if (middle.size() != 6) return false;
    for (char c : middle)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// A temporary being made; unlinked unless kept.
class temporary {
public:
    temporary(const std::string& target, std::string_view kind, const std::string& shown)
        : path_(temp_template(target, kind)), shown_(shown) {
        fd_ = ::mkostemps(path_.data(), static_cast<int>(temp_suffix.size()), O_CLOEXEC);
        if (fd_ < 0) fail(errno);
    }
    ~temporary() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(path_.c_str());
    }
    temporary(const temporary&) = delete;
    temporary& operator=(const temporary&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

    void write_all(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(errno);
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    void sync_and_close() {
        if (::fsync(fd_) != 0) fail(errno);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail(errno);
    }
    // Leaves the name free for a hard link made under it (still removed unless kept).
    void free_name() {
        ::close(fd_);
        fd_ = -1;
        ::unlink(path_.c_str());
    }
    void rename_to(const std::string& to) {
        if (::rename(path_.c_str(), to.c_str()) != 0) fail(errno);
        kept_ = true;
    }
    [[noreturn]] void fail(int error) const {
        throw failure(fmt::format("{}: not written: {}", shown_, errno_text(error)));
    }

private:
    std::string path_;
    std::string shown_;
    int fd_ = -1;
    bool kept_ = false;
};

// Copies the file at `from` into the temporary (for file systems without hard links).
void copy_into(const std::string& from, temporary& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) to.fail(errno);
    std::vector<std::uint8_t> buffer(1 << 16);
    while (true) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(in);
            to.fail(error);
        }
        if (n == 0) break;
        try {
            to.write_all(buffer.data(), static_cast<std::size_t>(n));
        } catch (...) {
            ::close(in);
            throw;
        }
    }
    ::close(in);
}

void sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string resolved_target(const std::string& path) {
    fs::path p = path;
    // As the system resolves them: a bounded number of links, relative ones from their folder.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        fs::file_status st = fs::symlink_status(p, ec);
        if (ec || !fs::is_symlink(st)) return p.string();
        fs::path to = fs::read_symlink(p, ec);
        if (ec) throw failure(fmt::format("{}: cannot follow the link: {}", path, ec.message()));
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    throw failure(fmt::format("{}: {}", path, errno_text(ELOOP)));
}

lock_wait& default_lock_wait() {
    static lock_wait wait;
    return wait;
}

file_lock::file_lock(const std::string& target, const lock_wait& wait, const std::string& shown) {
    fd_ = ::open((target + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw failure(
            fmt::format("{}: cannot be changed: the lock file beside it cannot be made: {}", shown, errno_text(errno)));
    // Polled rather than blocking, so that the wait has an end without signals (a server
    // thread may be the one waiting).
    auto deadline = std::chrono::steady_clock::now() + wait.duration;
    std::chrono::milliseconds pause{2};
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) {
            ::close(fd_);
            throw failure(fmt::format("{}: cannot be locked for the change: {}", shown, errno_text(error)));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            throw failure(
                fmt::format("{}: another command is changing it; gave up after waiting {} seconds (nothing written)",
                            shown, wait.shown));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
}

file_lock::~file_lock() {
    if (fd_ >= 0) ::close(fd_);
}

void remove_stale_temporaries(const std::string& target) {
    std::error_code ec;
    std::string base = base_of(target);
    for (fs::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_temp_of(name, base)) fs::remove(it->path(), ec);
    }
}

void replace_file(const std::string& target, std::span<const std::uint8_t> bytes, const std::string& shown) {
    remove_stale_temporaries(target);
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;

    temporary next(target, "", shown);
    // The new file keeps the old one's permissions; a new one gets the usual ones.
    (void)::fchmod(next.fd(), existed ? (old.st_mode & 07777) : 0644);
    next.write_all(bytes.data(), bytes.size());
    next.sync_and_close();

    if (existed) {
        // The backup replaces the previous one only once it is whole: a second name for the old
        // file costs neither time nor room; a copy where the file system has no hard links.
        temporary backup(target, "bak-", shown);
        backup.free_name();
        if (::link(target.c_str(), backup.path().c_str()) == 0) {
            backup.rename_to(target + ".bak");
        } else {
            temporary copy(target, "bak-", shown);
            copy_into(target, copy);
            copy.sync_and_close();
            copy.rename_to(target + ".bak");
        }
    }
    next.rename_to(target);
    sync_folder(folder_of(target));
}

}  // namespace acqmode
