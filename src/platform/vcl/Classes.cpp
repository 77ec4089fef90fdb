/*
 * Implements byte streams over a string and over a C stdio file, helpers that read or replace a
 * whole file, and a line list that notifies observers. ReadBuffer turns a short result of the
 * virtual Read into an exception, while ReadFileBytes loops on Read until it returns 0.
 * WriteFileAtomically works on a raw descriptor instead of a stream, since mode and fsync must be
 * applied before the rename. Line edits report through Changed, which stays silent while
 * updateCount_ is above zero; the outermost EndUpdate then sends one notification.
 */
#include "platform/vcl/Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/vcl/FileChecks.h"

namespace vcl {

// The process's file-creation mask, read without changing it: setting it to
// 0 and back, the usual way, would let a file another thread makes
// meanwhile come out with no mask at all. Linux shows it in
// /proc/self/status; where that cannot be read, the old way is the only one.
mode_t CurrentUmask() {
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    // The space in the scan format also matches a tab, and %o reads octal, so "Umask: 0022" yields
    // 18 decimal.
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  mode_t um = ::umask(0);
  ::umask(um);
  return um;
}

void TStream::ReadBuffer(void* buffer, size_t count) {
  // Taken before Read moves the position, so the error names where the block began.
  int64_t at = GetPosition();
  size_t got = Read(buffer, count);
  if (got != count)
    throw EReadError(Format("Stream read error: %zu bytes expected at byte offset %lld, %zu available", count,
                            static_cast<long long>(at), got));
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  // SetPosition has no upper limit, so the position may lie past the end; the subtraction below
  // would then wrap around.
  if (pos_ >= static_cast<int64_t>(data_.size())) return 0;
  size_t avail = data_.size() - static_cast<size_t>(pos_);
  size_t n = count < avail ? count : avail;
  if (n) std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += static_cast<int64_t>(n);
  return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
  if (!count) return;
  // Overwrites in place and grows only as needed. With 4 bytes held and position 6, writing 2
  // gives end 8, and resize fills bytes 4 and 5 with zeros.
  size_t end = static_cast<size_t>(pos_) + count;
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ = static_cast<int64_t>(end);
}

void TMemoryStream::SetPosition(int64_t pos) {
  if (pos < 0) throw EStreamError("Stream position cannot be negative");
  pos_ = pos;
}

TFileStream::TFileStream(const std::string& fileName, Mode mode) : name_(fileName) {
  const char* m = mode == fmOpenRead ? "rb" : mode == fmCreate ? "wb" : "r+b";
  f_ = std::fopen(fileName.c_str(), m);
  if (!f_)
    throw EInOutError(Format("Cannot %s file \"%s\": %s", mode == fmCreate ? "create" : "open", fileName.c_str(),
                             std::strerror(errno)));
}

TFileStream::~TFileStream() {
  // A failed final flush goes unreported here; a writer that must know calls Close first.
  if (f_) std::fclose(f_);
}

void TFileStream::Close() {
  if (!f_) return;
  std::FILE* f = f_;
  // Cleared before anything can throw, so the destructor cannot close the same FILE twice.
  f_ = nullptr;
  bool bad = std::fflush(f) != 0;
  // Saved because fclose may overwrite errno; the first failure is the one reported.
  int err = errno;
  if (std::fclose(f) != 0 && !bad) {
    bad = true;
    err = errno;
  }
  if (bad) throw EInOutError(Format("Cannot write file \"%s\": %s", name_.c_str(), std::strerror(err)));
}

size_t TFileStream::Read(void* buffer, size_t count) {
  if (!f_) throw EInOutError("File \"" + name_ + "\" is closed");
  size_t n = std::fread(buffer, 1, count, f_);
  // A short count is normal at the end of the file; only ferror tells a real failure apart.
  if (n < count && std::ferror(f_))
    throw EInOutError(Format("Cannot read file \"%s\": %s", name_.c_str(), std::strerror(errno)));
  return n;
}

void TFileStream::Write(const void* buffer, size_t count) {
  if (!f_) throw EInOutError("File \"" + name_ + "\" is closed");
  if (count && std::fwrite(buffer, 1, count, f_) != count)
    throw EInOutError(Format("Cannot write file \"%s\": %s", name_.c_str(), std::strerror(errno)));
}

int64_t TFileStream::GetPosition() const { return f_ ? static_cast<int64_t>(std::ftell(f_)) : 0; }

void TFileStream::SetPosition(int64_t pos) {
  if (!f_ || std::fseek(f_, static_cast<long>(pos), SEEK_SET) != 0)
    throw EStreamError("Cannot seek in file \"" + name_ + "\"");
}

int64_t TFileStream::GetSize() const {
  if (!f_) return 0;
  struct stat st;
  // Bytes still in the stdio buffer would be missing from the size fstat reports.
  std::fflush(f_);
  if (fstat(fileno(f_), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

std::string ReadFileBytes(const std::string& fileName) {
  TFileStream f(fileName, TFileStream::fmOpenRead);
  std::string out;
  char buf[65536];
  for (;;) {
    size_t n = f.Read(buf, sizeof buf);
    if (!n) break;
    out.append(buf, n);
  }
  return out;
}

void WriteFileAtomically(const std::string& fileName, const std::string& bytes) {
  // Only a regular file is replaced; through a link its target is, and the
  // link stays.
  const std::string target = CheckOutputPath(fileName);
  TTempFile temp;
  TFileDescriptor fd;
  MakeTempBeside(target, "new", temp, &fd);
  // Reads errno, so it must be called directly after the failing call.
  auto fail = [&](const char* what) {
    throw EInOutError(Format("Cannot %s file \"%s\": %s", what, fileName.c_str(), std::strerror(errno)));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    // write may accept only part of the data, so done advances by what was taken and the loop
    // resumes there.
    ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    done += static_cast<size_t>(n);
  }
  // Keep the owner and permissions of the file being replaced; a new file
  // gets 0666 less the umask, as any file the program creates.
  struct stat st;
  // For a new file under umask 022, the mode becomes 0666 & ~022 = 0644.
  if (::stat(target.c_str(), &st) == 0) {
    CopyOwnerAndMode(fd.Get(), st);
  } else {
    ::fchmod(fd.Get(), 0666 & ~CurrentUmask());
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents.
  if (::fsync(fd.Get()) != 0) fail("write");
  if (fd.Close() != 0) fail("write");
  if (::rename(temp.Path().c_str(), target.c_str()) != 0) fail("replace");
  temp.Keep();
  SyncFolder(target);
}

const std::string& TStrings::Get(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", index));
  return lines_[static_cast<size_t>(index)];
}

void TStrings::Put(int index, const std::string& s) {
  if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", index));
  lines_[static_cast<size_t>(index)] = s;
  Changed();
}

void TStrings::Add(const std::string& s) {
  lines_.push_back(s);
  Changed();
}

void TStrings::Clear() {
  // Clearing an empty list sends no notification.
  if (lines_.empty()) return;
  lines_.clear();
  Changed();
}

std::string TStrings::GetText() const {
  std::string out;
  for (const auto& l : lines_) {
    out += l;
    out += "\r\n";
  }
  return out;
}

void TStrings::SetText(const std::string& text) {
  BeginUpdate();
  try {
    lines_.clear();
    size_t i = 0, n = text.size();
    while (i < n) {
      size_t j = i;
      while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
      lines_.push_back(text.substr(i, j - i));
      // Testing CR before LF makes CR LF one break: "a\r\n\nb" gives "a", "" and "b".
      if (j < n && text[j] == '\r') ++j;
      if (j < n && text[j] == '\n') ++j;
      i = j;
    }
  } catch (...) {
    // Without this the count would stay raised and OnChange would remain silent from then on.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Assign(const TStrings& source) {
  if (&source == this) return;
  BeginUpdate();
  try {
    lines_ = source.lines_;
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::BeginUpdate() {
  // Only the outermost call notifies, and the count is already 1 when the observer runs.
  if (updateCount_++ == 0 && OnUpdateChanged) OnUpdateChanged(true);
}

void TStrings::EndUpdate() {
  // An unmatched call is ignored, which keeps the count from going negative.
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) {
    if (OnUpdateChanged) OnUpdateChanged(false);
    // Sent even if the cycle changed nothing, and after OnUpdateChanged(false).
    Changed();
  }
}

void TStrings::Changed() {
  if (updateCount_ == 0 && OnChange) OnChange();
}

}  // namespace vcl
