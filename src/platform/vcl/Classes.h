// Stand-ins for the runtime's streams and string lists.
//
// TStream: byte streams with position and size (memory and file kinds).
// TStrings / TStringList: an ordered list of lines with whole-text access,
// Assign and update cycles that an observer can see.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Exceptions.h"

namespace vcl {

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes; returns the number read (0 at the end).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes count bytes or raises EStreamError / EInOutError.
  virtual void Write(const void* buffer, size_t count) = 0;
  virtual int64_t GetPosition() const = 0;
  virtual void SetPosition(int64_t pos) = 0;
  virtual int64_t GetSize() const = 0;

  // Reads exactly count bytes or raises EReadError.
  void ReadBuffer(void* buffer, size_t count);
  void WriteBuffer(const void* buffer, size_t count) { Write(buffer, count); }
  int64_t Remaining() const { return GetSize() - GetPosition(); }
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string data) : data_(std::move(data)) {}
  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t GetPosition() const override { return pos_; }
  void SetPosition(int64_t pos) override;
  int64_t GetSize() const override { return static_cast<int64_t>(data_.size()); }
  void Clear() {
    data_.clear();
    pos_ = 0;
  }
  const std::string& Data() const { return data_; }
  std::string& Data() { return data_; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

// A file opened for reading (fmOpenRead) or created/truncated for writing
// (fmCreate). Errors name the file and the system's reason.
class TFileStream : public TStream {
 public:
  enum Mode { fmOpenRead, fmCreate, fmOpenReadWrite };
  TFileStream(const std::string& fileName, Mode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t GetPosition() const override;
  void SetPosition(int64_t pos) override;
  int64_t GetSize() const override;
  // Flushes and closes, raising EInOutError when that fails.
  void Close();
  const std::string& FileName() const { return name_; }

 private:
  std::FILE* f_ = nullptr;
  std::string name_;
};

// Reads a whole file into a string; EInOutError naming the file on failure.
std::string ReadFileBytes(const std::string& fileName);
// Writes a file safely: into a temporary file in the same folder, flushed to
// disk, then renamed over the target, so a failure never leaves a
// half-written file under the target's name. The target is checked first
// (CheckOutputPath): a link is followed and its target replaced, anything
// but a regular file and a read-only file are refused. The replaced file's
// owner and permissions carry over.
void WriteFileAtomically(const std::string& fileName, const std::string& bytes);

class TStrings {
 public:
  virtual ~TStrings() = default;
  int GetCount() const { return static_cast<int>(lines_.size()); }
  int Count() const { return GetCount(); }
  const std::string& Get(int index) const;
  const std::string& operator[](int index) const { return Get(index); }
  void Put(int index, const std::string& s);
  void Add(const std::string& s);
  void Clear();
  // Whole text: every line followed by CR LF (the platform's line break).
  std::string GetText() const;
  std::string Text() const { return GetText(); }
  // Splits at CR LF, LF or CR; a final line break adds no empty line.
  void SetText(const std::string& text);
  // Replaces the lines with a copy of source's (inside an update cycle).
  virtual void Assign(const TStrings& source);
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // Observers: called when an update cycle begins (count goes 0 -> 1) and
  // ends (1 -> 0), and after every change outside an update cycle.
  std::function<void(bool updating)> OnUpdateChanged;
  std::function<void()> OnChange;

 protected:
  void Changed();
  std::vector<std::string> lines_;
  int updateCount_ = 0;
};

class TStringList : public TStrings {};

}  // namespace vcl
