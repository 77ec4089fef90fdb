// Checks made on a path before a file is read or written, in one place so
// that every reader and writer refuses the same things with the same words.
//
// An output is only ever a regular file: a symbolic link is followed to its
// target (the target is replaced, the link stays), and a folder, device,
// FIFO or socket is refused, as is a read-only file and a file that is the
// same as one of the operation's inputs. An input must be a regular file
// and, where the caller asks, not empty. The checks use stat alone, so a
// FIFO is refused before anything opens it (opening one would wait for a
// writer).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vcl {

// The path a write to `path` reaches: symbolic links followed, relative link
// targets taken from the link's folder. A path that does not exist (or a
// link to a target that does not exist) gives the path to be created.
// EInOutError when the links loop.
std::string ResolveOutputPath(const std::string& path);

// What kind of file a stat mode describes, for messages: "a folder",
// "a FIFO", "a character device", ...
std::string FileKindName(mode_t mode);

// Refuses an output path as described above. `inputs` are the files the
// operation reads; an output that is one of them (same device and inode)
// is refused. Returns the resolved path to write. Raises EInOutError naming
// the path and the reason.
std::string CheckOutputPath(const std::string& path, const std::vector<std::string>& inputs = {});

// Refuses an input that is missing, not a regular file, or (when
// `allowEmpty` is false) empty. `what` names the expected content in the
// message ("database", "form", "JSON"). Raises EInOutError.
void CheckInputFile(const std::string& path, const std::string& what, bool allowEmpty = false);
// The same for a file that exists; a missing one is left for the caller's
// own open to report (a database engine names it in its own words).
void CheckInputFileIfPresent(const std::string& path, const std::string& what);

// An open file descriptor, closed when the object goes.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : fd_(fd) {}
  ~TFileDescriptor() { Reset(); }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; returns close's result (0, or -1 with errno set).
  int Close();
  // Closes the descriptor held (if any) and holds `fd` instead.
  void Reset(int fd = -1);
  // Gives up the descriptor without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A file made under a temporary name: removed when the object goes, unless
// Keep() said that it has been renamed into place.
class TTempFile {
 public:
  explicit TTempFile(std::string path = {}) : path_(std::move(path)) {}
  ~TTempFile();
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  const std::string& Path() const { return path_; }
  void Set(std::string path) { path_ = std::move(path); }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// Creates an empty file with a unique name beside `target` (".NAME.TAG-XXXXXX"),
// removed again when the returned object goes. Its descriptor, open for
// writing, goes to `fd` when given (else it is closed). EInOutError naming
// `target` on failure.
std::string MakeTempBeside(const std::string& target, const std::string& tag, TTempFile& temp,
                           TFileDescriptor* fd = nullptr);

// The process's file-creation mask, read without changing it (a new file
// the program makes gets 0666 less it).
mode_t CurrentUmask();

// Gives the file open as `fd` the permission bits, and when possible the
// owner and group, of `st` (the file it will replace).
void CopyOwnerAndMode(int fd, const struct stat& st);

// Flushes a file to disk by name; false when that fails.
bool SyncFile(const std::string& path);

// Flushes a folder's entries to disk (after a rename or link in it); errors
// are ignored, as some file systems do not sync folders.
void SyncFolder(const std::string& fileInFolder);

// Renames from -> to, never replacing an existing `to`: fails instead, with
// errno EEXIST. Uses the kernel's no-replace rename; on a file system that
// does not offer it, a hard link (which also refuses an existing target)
// and an unlink.
bool RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace vcl
