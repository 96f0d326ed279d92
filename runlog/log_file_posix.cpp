// The log's file operations on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runlog/log_file.h"

namespace varnholt {
namespace {

// The descriptor is kept in the intptr_t handle, where -1 still means closed.
int Fd(const LogFile& file) { return static_cast<int>(file.handle); }

// A full disk and an exceeded quota both count as full, because freeing space cures either one.
FileFault FaultOf(int error) { return {std::strerror(error), error == ENOSPC || error == EDQUOT}; }

}  // namespace

CreateOutcome CreateNewFile(const std::string& name, LogFile& file, FileFault& fault) {
    // O_EXCL: an existing log is never overwritten, whatever a listing said.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        file.handle = fd;
        return CreateOutcome::Created;
    }
    // A taken name leaves fault untouched, so the caller can simply try another name.
    if (errno == EEXIST) return CreateOutcome::NameTaken;
    fault = FaultOf(errno);
    return CreateOutcome::Failed;
}

bool AppendDurably(LogFile& file, const std::string& text, FileFault& fault) {
    // write() may take less than asked for; a row must go out whole.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(Fd(file), text.data() + done, text.size() - done);
        if (n < 0) {
            // A write cut short by a signal is retried; any other error ends the row with part of
            // it possibly written.
            if (errno == EINTR) continue;
            fault = FaultOf(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // fdatasync flushes the data, along with the size needed to read it back, before success is
    // reported.
    if (::fdatasync(Fd(file)) == 0) return true;
    fault = FaultOf(errno);
    return false;
}

bool TruncateFile(LogFile& file, uint64_t size) {
    // The descriptor is not opened for appending, so without the lseek the next write would land
    // at the old end and leave a gap of zero bytes.
    return ::ftruncate(Fd(file), static_cast<off_t>(size)) == 0 &&
           ::lseek(Fd(file), static_cast<off_t>(size), SEEK_SET) >= 0 && ::fdatasync(Fd(file)) == 0;
}

void CloseFile(LogFile& file) {
    if (file.IsOpen()) ::close(Fd(file));
    // Resetting to -1 makes a second CloseFile do nothing, instead of closing a descriptor number
    // that may have been reused.
    file.handle = -1;
}

void RemoveFile(const std::string& name) { ::unlink(name.c_str()); }

bool OverwriteInPlace(const std::string& name, const std::string& text, FileFault& fault) {
    // Without O_CREAT a missing file fails. O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK
    // keeps the open from waiting on a FIFO that S_ISREG then rejects.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        fault = FaultOf(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < text.size()) {
        ::close(fd);
        fault = {"it has no room for the text", false};
        return false;
    }
    std::string whole = text;
    // Pads the text out to the file's own length: a 10-byte file and the text "ok" give "ok"
    // followed by 8 spaces.
    whole.resize(static_cast<size_t>(st.st_size), ' ');
    size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n =
            ::pwrite(fd, whole.data() + done, whole.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is treated as EIO, so the loop cannot spin forever.
        if (n <= 0) {
            fault = FaultOf(n < 0 ? errno : EIO);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    const bool synced = ::fdatasync(fd) == 0;
    if (!synced) fault = FaultOf(errno);
    ::close(fd);
    return synced;
}

bool PublishFile(const std::string& temp, const std::string& name, bool replace, FileFault& fault) {
    // link() fails on an existing name where rename() would replace it.
    const bool done = replace ? ::rename(temp.c_str(), name.c_str()) == 0
                              : ::link(temp.c_str(), name.c_str()) == 0;
    if (!done) {
        fault = FaultOf(errno);
        return false;
    }
    // After link both names refer to the file, and removing temp leaves only the published name;
    // rename has already taken temp away.
    if (!replace) ::unlink(temp.c_str());
    // The new name is on disk only once its folder is.
    const size_t slash = name.rfind('/');
    // "logs/a.txt" gives the folder "logs/", and a bare name gives ".".
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If the folder cannot be opened or synced, the publish still counts as done.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

bool IsHiddenFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // ".x" and "dir/.x" are hidden; a path that ends in a slash is not.
    return start < path.size() && path[start] == '.';
}

}  // namespace varnholt
