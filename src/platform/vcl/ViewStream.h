// A read-only stream over bytes that someone else owns (no copy is made);
// the bytes must outlive the stream. Used to read forms held in memory.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/vcl/Classes.h"

namespace vcl {

class TViewStream : public TStream {
 public:
  explicit TViewStream(std::string_view bytes) : bytes_(bytes) {}
  size_t Read(void* buffer, size_t count) override {
    size_t n = std::min(count, bytes_.size() - pos_);
    if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Write(const void*, size_t) override { throw EStreamError("Stream write error: the stream is read-only"); }
  int64_t GetPosition() const override { return static_cast<int64_t>(pos_); }
  void SetPosition(int64_t pos) override {
    if (pos < 0 || static_cast<uint64_t>(pos) > bytes_.size())
      throw EStreamError(
          Format("Stream seek to %lld is outside the %zu bytes", static_cast<long long>(pos), bytes_.size()));
    pos_ = static_cast<size_t>(pos);
  }
  int64_t GetSize() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace vcl
