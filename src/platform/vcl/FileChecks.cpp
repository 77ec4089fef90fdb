/*
 * Decides whether a path may be read or written, and handles the files, descriptors and flushes
 * that replacing a file needs. An output path is first resolved through its links, then the target
 * and its folder are tested, and the resolved path is returned for the caller to write. A
 * replacement can then be made under a temporary name beside that target, given the old file's
 * mode, synced and renamed. Failed checks raise EInOutError, while the sync and rename helpers
 * leave failure to the caller or ignore it.
 */
#include "platform/vcl/FileChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/vcl/Exceptions.h"

namespace vcl {

namespace {

// More links than this in a row is taken as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;

// A bare name such as "a.db" has an empty parent, which stat and open would refuse, so it becomes
// ".".
std::string FolderOf(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  return dir.empty() ? std::string(".") : dir.string();
}

}  // namespace

std::string ResolveOutputPath(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    // Any lstat failure ends the walk without an error: a missing path is one to be created, and
    // CheckOutputPath meets other failures again in its own stat.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // Some file systems report a link's size as 0, hence the 4096 fallback.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) throw EInOutError(Format("Cannot read link \"%s\": %s", current.c_str(), std::strerror(errno)));
    target.resize(static_cast<size_t>(n));
    // A relative target counts from the link's own folder, not the working directory: /data/a
    // pointing to ../b gives /data/../b, which the next lstat resolves.
    if (!target.empty() && target[0] != '/') {
      std::filesystem::path dir = std::filesystem::path(current).parent_path();
      target = (dir / target).string();
    }
    current = target;
  }
  throw EInOutError(Format("Cannot write \"%s\": too many levels of symbolic links", path.c_str()));
}

std::string FileKindName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

std::string CheckOutputPath(const std::string& path, const std::vector<std::string>& inputs) {
  const std::string target = ResolveOutputPath(path);
  const std::string shown = target == path ? "\"" + path + "\"" : "\"" + path + "\" (link to \"" + target + "\")";
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      throw EInOutError("Cannot write " + shown + ": it is " + FileKindName(st.st_mode) +
                        ", not a regular file; nothing was written");
    // Comparing device and inode also catches an input reached through a hard link or another
    // spelling of the path. An input that cannot be examined is passed over here.
    for (const std::string& input : inputs) {
      struct stat in {};
      if (::stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
        throw EInOutError("Cannot write " + shown + ": it is the same file as the input \"" + input +
                          "\"; nothing was written");
    }
    // Replacing goes through a new file renamed over the old one, which the
    // folder's permission would allow: the file's own write permission is
    // honoured all the same (also for root, who passes every access check).
    if ((st.st_mode & 0222) == 0 || (::access(target.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS)))
      throw EInOutError("Cannot write " + shown + ": the file is read-only; nothing was written");
  } else if (errno != ENOENT) {
    throw EInOutError("Cannot write " + shown + ": " + std::strerror(errno));
  }
  // The folder is tested even when the target exists, since creating a file beside it and renaming
  // both change the folder.
  const std::string folder = FolderOf(target);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0)
    throw EInOutError("Cannot write " + shown + ": folder \"" + folder + "\": " + std::strerror(errno));
  if (!S_ISDIR(dir.st_mode)) throw EInOutError("Cannot write " + shown + ": \"" + folder + "\" is not a folder");
  if (::access(folder.c_str(), W_OK) != 0)
    throw EInOutError("Cannot write " + shown + ": folder \"" + folder + "\" is not writable (" + std::strerror(errno) +
                      ")");
  return target;
}

void CheckInputFile(const std::string& path, const std::string& what, bool allowEmpty) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw EInOutError(Format("Cannot open %s file \"%s\": %s", what.c_str(), path.c_str(), std::strerror(errno)));
  if (!S_ISREG(st.st_mode))
    throw EInOutError("Cannot read \"" + path + "\": it is " + FileKindName(st.st_mode) + ", not a " + what + " file");
  if (!allowEmpty && st.st_size == 0)
    throw EInOutError("Cannot read \"" + path + "\": the file is empty (0 bytes), not a " + what + " file");
}

void CheckInputFileIfPresent(const std::string& path, const std::string& what) {
  struct stat st {};
  // Only a missing file is let through; any other stat failure goes on to CheckInputFile, which
  // reports it. An empty file is refused there too.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return;
  CheckInputFile(path, what);
}

int TFileDescriptor::Close() {
  if (fd_ < 0) return 0;
  int fd = fd_;
  // Cleared before closing, so the destructor cannot close the same number again after it has been
  // reused elsewhere.
  fd_ = -1;
  return ::close(fd);
}

// The old descriptor is closed first, so fd must not be the one already held.
void TFileDescriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

TTempFile::~TTempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

// Staying in the target's folder keeps both names on one file system, which rename requires. For
// /d/x.dat and tag new the pattern is /d/.x.dat.new-XXXXXX, and mkstemp fills in the last six
// characters.
std::string MakeTempBeside(const std::string& target, const std::string& tag, TTempFile& temp, TFileDescriptor* fd) {
  std::filesystem::path t(target);
  std::string tmpl =
      (std::filesystem::path(FolderOf(target)) / ("." + t.filename().string() + "." + tag + "-XXXXXX")).string();
  TFileDescriptor made(::mkstemp(tmpl.data()));
  if (!made)
    throw EInOutError(Format("Cannot create a temporary file beside \"%s\": %s", target.c_str(), std::strerror(errno)));
  // Set only after creation succeeded, so a failure never makes temp remove a file that is not its
  // own.
  temp.Set(tmpl);
  if (fd) {
    fd->Reset(made.Release());
  }
  return tmpl;
}

void CopyOwnerAndMode(int fd, const struct stat& st) {
  ::fchmod(fd, st.st_mode & 07777);
  // Only root may give a file away; a group change may also be refused.
  // Either failure leaves the file as the caller's own, which is what a
  // new file would be anyway.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  // The owner change may have dropped set-id bits: set the mode again.
  ::fchmod(fd, st.st_mode & 07777);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These codes mean the no-replace rename is not offered here, so the link is tried; any other,
  // such as EEXIST, is the final answer.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool SyncFile(const std::string& path) {
  TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && ::fsync(fd.Get()) == 0;
}

void SyncFolder(const std::string& fileInFolder) {
  TFileDescriptor fd(::open(FolderOf(fileInFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.Get());
}

}  // namespace vcl
