// The log's file operations on Windows.
#include <windows.h>

#include <ctime>

#include "runlog/log_file.h"
#include "runlog/wide_path_windows.h"

namespace varnholt {
namespace {

// The HANDLE is stored in the same intptr_t field, so INVALID_HANDLE_VALUE and -1 must agree for
// IsOpen.
HANDLE Handle(const LogFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

FileFault FaultOf(DWORD error) {
    char* text = nullptr;
    FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // When the system has no text for the code, the message falls back to "error" followed by the
    // number.
    std::string message = text != nullptr ? text : "error " + std::to_string(error);
    LocalFree(text);
    // Trailing CR, LF and periods are stripped, so "The disk is full.\r\n" becomes "The disk is
    // full".
    while (!message.empty() &&
           (message.back() == '\r' || message.back() == '\n' || message.back() == '.')) {
        message.pop_back();
    }
    return {message, error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL};
}

}  // namespace

CreateOutcome CreateNewFile(const std::string& name, LogFile& file, FileFault& fault) {
    // CREATE_NEW: an existing log is never overwritten, whatever a listing said.
    const HANDLE handle = CreateFileW(WidePath(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        file.handle = reinterpret_cast<std::intptr_t>(handle);
        return CreateOutcome::Created;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
        return CreateOutcome::NameTaken;
    // A folder of that name is taken too; Windows says "access denied".
    const DWORD attributes = GetFileAttributesW(WidePath(name).c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return CreateOutcome::NameTaken;
    }
    fault = FaultOf(error);
    return CreateOutcome::Failed;
}

bool OverwriteInPlace(const std::string& name, const std::string& text, FileFault& fault) {
    // OPEN_EXISTING makes a missing file fail here instead of creating an empty one.
    const HANDLE handle = CreateFileW(WidePath(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fault = FaultOf(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size) || static_cast<uint64_t>(size.QuadPart) < text.size()) {
        CloseHandle(handle);
        fault = {"it has no room for the text", false};
        return false;
    }
    std::string whole = text;
    // Pads the text with spaces up to the current file size, so the file's length stays the same.
    whole.resize(static_cast<size_t>(size.QuadPart), ' ');
    size_t done = 0;
    bool ok = true;
    // Each write must take at least one byte; a write of zero ends the loop as a failure.
    while (ok && done < whole.size()) {
        DWORD written = 0;
        ok = WriteFile(handle, whole.data() + done, static_cast<DWORD>(whole.size() - done),
                       &written, nullptr) &&
             written > 0;
        done += written;
    }
    // The flush runs only after every byte has been written.
    ok = ok && FlushFileBuffers(handle);
    if (!ok) fault = FaultOf(GetLastError());
    CloseHandle(handle);
    return ok;
}

bool AppendDurably(LogFile& file, const std::string& text, FileFault& fault) {
    size_t done = 0;
    // Loops until WriteFile has taken the whole row, adding up the byte counts it reports.
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(text.size() - done);
        if (!WriteFile(Handle(file), text.data() + done, chunk, &written, nullptr)) {
            fault = FaultOf(GetLastError());
            return false;
        }
        done += written;
    }
    // FlushFileBuffers returns only once the row has reached the disk.
    if (FlushFileBuffers(Handle(file))) return true;
    fault = FaultOf(GetLastError());
    return false;
}

bool TruncateFile(LogFile& file, uint64_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts the file at the file pointer just set, and leaves that pointer where the
    // next append must begin.
    return SetFilePointerEx(Handle(file), at, nullptr, FILE_BEGIN) && SetEndOfFile(Handle(file)) &&
           FlushFileBuffers(Handle(file));
}

void CloseFile(LogFile& file) {
    if (file.IsOpen()) CloseHandle(Handle(file));
    // Resetting the handle makes a repeated close do nothing.
    file.handle = -1;
}

void RemoveFile(const std::string& name) { DeleteFileW(WidePath(name).c_str()); }

bool PublishFile(const std::string& temp, const std::string& name, bool replace, FileFault& fault) {
    // Without MOVEFILE_REPLACE_EXISTING an existing name makes the move fail.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(WidePath(temp).c_str(), WidePath(name).c_str(), flags)) return true;
    fault = FaultOf(GetLastError());
    // If the move fails, the temporary file is deleted here.
    DeleteFileW(WidePath(temp).c_str());
    return false;
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_s takes the result first and the time second, the reverse of localtime_r.
    localtime_s(&local, &now);
    return local;
}

bool IsHiddenFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    // A path whose attributes cannot be read counts as not hidden.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

}  // namespace varnholt
