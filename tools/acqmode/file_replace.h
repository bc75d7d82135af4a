#pragma once
// Changing a file so that no edit is lost and no reader or crash ever sees half a file: an
// exclusive lock on "<target>.lock" held for the whole read-change-write, the new content
// written to a temporary beside the file, synced and renamed over it, and the previous content
// kept as "<target>.bak" the same way (a hard link of the old file, or a synced copy, renamed
// into place only when whole). Temporaries carry a name of their own, so that the next writer,
// holding the lock, removes those a killed writer left.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace acqmode {

// The file that `path` names once symbolic links are followed (a link's target may not exist
// yet: then the name it points at). Writes go there, so that a link stays a link.
std::string resolved_target(const std::string& path);

// How long a writer waits for another one by default, and the text to show for it.
struct lock_wait {
    std::chrono::milliseconds duration{30'000};
    std::string shown = "30";  // seconds, as the user wrote them
};
lock_wait& default_lock_wait();

// The exclusive advisory lock on "<target>.lock" beside the resolved file.
class file_lock {
public:
    // Waits up to `wait` for the lock; fails with status 2, naming `shown` (the file as the
    // user wrote it), when another writer holds it that long or the lock file cannot be made.
    file_lock(const std::string& target, const lock_wait& wait, const std::string& shown);
    ~file_lock();
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

private:
    int fd_ = -1;
};

// Removes what killed writers of `target` left beside it. Call with the lock held.
void remove_stale_temporaries(const std::string& target);

// Replaces `target` by `bytes` (call with the lock held): the previous file, when there is
// one, becomes "<target>.bak", and the new one keeps its permissions. On failure nothing is
// left behind, the file and its backup are as they were, and the failure (status 2) names
// `shown` and the reason ("no space left on the device").
void replace_file(const std::string& target, std::span<const std::uint8_t> bytes, const std::string& shown);

}  // namespace acqmode
