// The file-format reader behind repair. Layout as documented for the
// SQLite file format: a 100-byte header on page 1, b-tree pages with an 8
// (leaf) or 12 (interior) byte header and a cell pointer array, records
// made of a varint header of serial types and the values, and payloads too
// big for their page continued on a chain of overflow pages.
#include "engine/sqlite/PageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "engine/sqlite/Sqlite.h"

namespace sqlite_engine::pages {

namespace {

uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1000 & 999 is
// 992.
bool ValidPageSize(uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

// The number of content bytes a serial type stands for; nullopt for the
// two reserved types.
std::optional<uint64_t> ContentSize(uint64_t type) {
  static const uint8_t kSizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  if (type < 10) return kSizes[type];
  if (type < 12) return std::nullopt;
  // Even types are blobs and odd ones text, and the halving drops that bit: 18 is a blob of 3
  // bytes, 19 a text of 3 bytes.
  return (type - 12) / 2;
}

// Appends a code point as UTF-8.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// UTF-16 text (either byte order) as UTF-8; an unpaired surrogate becomes
// U+FFFD, as SQLite's own conversion does.
std::string Utf16ToUtf8(const uint8_t* p, size_t n, bool bigEndian) {
  std::string out;
  auto unit = [&](size_t i) -> uint32_t {
    return bigEndian ? (uint32_t(p[i]) << 8) | p[i + 1] : (uint32_t(p[i + 1]) << 8) | p[i];
  };
  // Steps by whole 2-byte units; an odd byte at the end is ignored.
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
      uint32_t d = unit(i + 2);
      if (d >= 0xDC00 && d < 0xE000) {
        // Each half of the pair carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600. The extra step below skips the second half.
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

// Cuts a UTF-8 prefix back to the end of its last whole character.
void TrimPartialUtf8(std::string& s) {
  // Counts the continuation bytes at the end, then compares them with what the lead byte before
  // them asks for. A text ending in E2 82 has back = 1 but wants 3 bytes, so both bytes go.
  size_t n = s.size();
  size_t back = 0;
  while (back < 4 && back < n && (static_cast<uint8_t>(s[n - 1 - back]) & 0xC0) == 0x80) ++back;
  if (back == n) return;
  uint8_t lead = static_cast<uint8_t>(s[n - 1 - back]);
  size_t want = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
  if (back + 1 < want) s.resize(n - 1 - back);
}

Value MakeText(const uint8_t* p, size_t n, TextEncoding encoding) {
  Value v;
  v.kind = Value::Text;
  if (encoding == TextEncoding::Utf8)
    v.bytes.assign(reinterpret_cast<const char*>(p), n);
  else
    v.bytes = Utf16ToUtf8(p, n, encoding == TextEncoding::Utf16be);
  return v;
}

}  // namespace

std::optional<FileHeader> ParseHeader(const uint8_t* data, size_t size) {
  static const char kMagic[] = "SQLite format 3";
  // The 16 bytes compared include the terminating zero of the literal, which is part of the file's
  // signature.
  if (size < 100 || std::memcmp(data, kMagic, 16) != 0) return std::nullopt;
  FileHeader h;
  // The field has two bytes and cannot hold 65536, so the format writes that size as 1.
  h.pageSize = Be16(data + 16) == 1 ? 65536 : Be16(data + 16);
  if (!ValidPageSize(h.pageSize)) return std::nullopt;
  h.reserved = data[20];
  // With at least 480 usable bytes, the subtractions in ReadCell's local payload formulas cannot
  // wrap below zero. A 512-byte page may therefore reserve 32 bytes at most.
  if (h.pageSize - h.reserved < 480) return std::nullopt;
  h.usable = h.pageSize - h.reserved;
  h.writeVersion = data[18];
  h.freelistTrunk = Be32(data + 32);
  h.freelistCount = Be32(data + 36);
  h.largestRoot = Be32(data + 52);
  uint32_t encoding = Be32(data + 56);
  if (encoding == 0) encoding = 1;  // a file without tables yet
  if (encoding > 3) return std::nullopt;
  h.encoding = static_cast<TextEncoding>(encoding);
  h.userVersion = static_cast<int32_t>(Be32(data + 60));
  h.incrementalVacuum = Be32(data + 64);
  h.applicationId = static_cast<int32_t>(Be32(data + 68));
  return h;
}

std::optional<uint64_t> ReadVarint(const uint8_t* data, size_t end, size_t& pos) {
  uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (pos >= end) return std::nullopt;
    uint8_t b = data[pos++];
    // The first eight bytes give 7 bits each and the ninth gives all 8, which makes 64. A shorter
    // example: 81 01 gives (1 << 7) | 1 = 129.
    if (i == 8) return (v << 8) | b;
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) return v;
  }
  return v;
}

std::optional<Record> DecodeRecord(const uint8_t* payload, size_t have, uint64_t total, TextEncoding encoding) {
  size_t pos = 0;
  // The header size counts its own varint, so it can be neither less than the bytes just read nor
  // more than those available. The whole header must have been read; only the values may be cut
  // short.
  auto headerSize = ReadVarint(payload, std::min<uint64_t>(have, total), pos);
  if (!headerSize || *headerSize < pos || *headerSize > total || *headerSize > have) return std::nullopt;
  Record rec;
  // The first pass only adds up sizes, each checked against total before it is added. The values
  // are decoded once the sum is known to fit.
  uint64_t content = 0;
  const size_t end = static_cast<size_t>(*headerSize);
  while (pos < end) {
    auto type = ReadVarint(payload, end, pos);
    if (!type) return std::nullopt;
    auto size = ContentSize(*type);
    if (!size || *size > total) return std::nullopt;
    content += *size;
    if (content > total) return std::nullopt;
    rec.serialTypes.push_back(*type);
    if (rec.serialTypes.size() > 32767) return std::nullopt;  // more columns than SQLite allows
  }
  // The sizes must match exactly. A header of 03 01 13 (hex) means 3 header bytes, a 1-byte
  // integer and a text of 3 bytes, so total must be 7.
  if (pos != end || *headerSize + content != total) return std::nullopt;

  uint64_t at = end;
  for (uint64_t type : rec.serialTypes) {
    uint64_t size = *ContentSize(type);
    Value v;
    const uint8_t* p = payload + at;
    // False when the value reaches past the bytes that could be read. Numbers then stay NULL,
    // while text and blobs keep the part that is there.
    bool whole = at + size <= have;
    if (!whole) rec.truncated = true;
    if (type == 0) {
    } else if (type >= 1 && type <= 6) {
      if (whole) {
        // Starts from all ones when the top bit is set, which extends the sign of the short
        // big-endian integers: the single byte FE becomes -2.
        uint64_t u = (p[0] & 0x80) ? ~uint64_t(0) : 0;
        for (uint64_t k = 0; k < size; ++k) u = (u << 8) | p[k];
        v.kind = Value::Integer;
        v.i = static_cast<int64_t>(u);
      }
    } else if (type == 7) {
      if (whole) {
        uint64_t u = 0;
        for (int k = 0; k < 8; ++k) u = (u << 8) | p[k];
        v.kind = Value::Real;
        std::memcpy(&v.r, &u, sizeof v.r);
      }
    } else if (type == 8 || type == 9) {
      // The constant lies in the type itself, so it is known even when the payload breaks off
      // earlier.
      v.kind = Value::Integer;
      v.i = type == 9 ? 1 : 0;
    } else {
      // With have = 10, a value of 9 bytes starting at 6 keeps 4 bytes.
      size_t n = whole ? size : at < have ? have - at : 0;
      if (whole || n > 0) {
        if (type % 2 == 1) {
          // Drops half a UTF-16 unit at the cut. TrimPartialUtf8 does the matching job for UTF-8
          // text, whose last character may have been split.
          if (!whole && encoding != TextEncoding::Utf8) n &= ~size_t(1);
          v = MakeText(p, n, encoding);
          if (!whole) TrimPartialUtf8(v.bytes);
        } else {
          v.kind = Value::Blob;
          v.bytes.assign(reinterpret_cast<const char*>(p), n);
        }
      }
    }
    rec.values.push_back(std::move(v));
    at += size;
  }
  return rec;
}

PageFile::PageFile(const std::string& fileName) {
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) Fail("Cannot read '" + fileName + "': " + std::strerror(errno) + ".");
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    // Saved first, because close may overwrite errno before the message is built.
    int err = errno;
    ::close(fd_);
    Fail("Cannot read '" + fileName + "': " + std::strerror(err) + ".");
  }
  fileSize_ = static_cast<uint64_t>(st.st_size);
}

PageFile::~PageFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<uint8_t> PageFile::ReadPrefix(size_t size) const {
  std::vector<uint8_t> out(size);
  // A failed read gives an empty vector, which ParseHeader refuses like any other input under 100
  // bytes.
  ssize_t n = ::pread(fd_, out.data(), size, 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

void PageFile::SetGeometry(uint32_t pageSize, uint32_t reserved, TextEncoding encoding, bool autoVacuum) {
  pageSize_ = pageSize;
  usable_ = pageSize - reserved;
  encoding_ = encoding;
  autoVacuum_ = autoVacuum;
  // Only whole pages count: 10000 bytes at 4096 give 2 pages. Until this method has run, the page
  // count is 0 and ReadPage refuses every number.
  uint64_t count = fileSize_ / pageSize;
  pageCount_ = static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFEu));
}

std::optional<std::vector<uint8_t>> PageFile::ReadPage(uint32_t number) const {
  if (number < 1 || number > pageCount_) return std::nullopt;
  std::vector<uint8_t> page(pageSize_);
  size_t done = 0;
  // Pages are numbered from 1. The cast comes before the multiplication, so the product is not
  // formed in 32 bits.
  off_t offset = static_cast<off_t>(number - 1) * pageSize_;
  while (done < pageSize_) {
    ssize_t n = ::pread(fd_, page.data() + done, pageSize_ - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for example because it shrank after it was opened. A partly
    // filled page is never returned.
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return page;
}

std::optional<BtreePage> PageFile::ReadBtreePage(uint32_t number) const {
  auto data = ReadPage(number);
  if (!data) return std::nullopt;
  BtreePage page;
  page.number = number;
  // The file header takes the first 100 bytes of page 1, but cell offsets there still count from
  // the start of the page.
  page.headerOffset = number == 1 ? 100 : 0;
  const uint8_t* d = data->data();
  const uint32_t h = page.headerOffset;
  uint8_t type = d[h];
  if (type != 2 && type != 5 && type != 10 && type != 13) return std::nullopt;
  page.type = static_cast<BtreePage::Type>(type);
  const uint32_t headerSize = page.IsLeaf() ? 8 : 12;
  const uint32_t freeblock = Be16(d + h + 1);
  const uint32_t cellCount = Be16(d + h + 3);
  uint32_t contentStart = Be16(d + h + 5);
  // 65536 does not fit the two-byte field and is stored as 0. On smaller pages the bounds check
  // below then refuses the page.
  if (contentStart == 0) contentStart = 65536;
  const uint32_t arrayEnd = h + headerSize + 2 * cellCount;
  if (arrayEnd > usable_) return std::nullopt;
  // The cell content may not overlap the pointer array. A page without cells has nothing to
  // overlap, so only the upper bound applies to it.
  if (contentStart > usable_ || (cellCount > 0 && contentStart < arrayEnd)) return std::nullopt;
  if (freeblock != 0 && (freeblock < arrayEnd || freeblock + 4 > usable_)) return std::nullopt;
  if (d[h + 7] > 60) return std::nullopt;  // fragmented bytes never exceed 60
  if (!page.IsLeaf()) page.rightChild = Be32(d + h + 8);
  page.cells.reserve(cellCount);
  for (uint32_t i = 0; i < cellCount; ++i) page.cells.push_back(Be16(d + h + headerSize + 2 * i));
  page.data = std::move(*data);
  return page;
}

std::optional<Cell> PageFile::ReadCell(const BtreePage& page, size_t index,
                                       const std::function<bool(uint32_t)>& blocked) const {
  if (index >= page.cells.size()) return std::nullopt;
  const uint8_t* d = page.data.data();
  const uint32_t arrayEnd = page.headerOffset + (page.IsLeaf() ? 8 : 12) + 2 * static_cast<uint32_t>(page.cells.size());
  size_t pos = page.cells[index];
  // The pointer array was copied unchecked, so each offset is tested here: a cell can start
  // neither inside the header or array nor beyond the usable bytes.
  if (pos < arrayEnd || pos >= usable_) return std::nullopt;
  const size_t end = usable_;
  Cell cell;
  if (!page.IsLeaf()) {
    if (pos + 4 > end) return std::nullopt;
    cell.leftChild = Be32(d + pos);
    pos += 4;
  }
  if (page.type == BtreePage::TableInterior) {
    // Interior table cells hold just a child page and a key, so there is no record to decode.
    auto key = ReadVarint(d, end, pos);
    if (!key) return std::nullopt;
    cell.rowid = static_cast<int64_t>(*key);
    return cell;
  }
  auto payloadSize = ReadVarint(d, end, pos);
  // Even a record without columns has a header byte, so a length of 0 cannot be right. The upper
  // limit also keeps the sums below small.
  if (!payloadSize || *payloadSize == 0 || *payloadSize > 0x7FFFFFFF) return std::nullopt;
  if (page.type == BtreePage::TableLeaf) {
    auto rowid = ReadVarint(d, end, pos);
    if (!rowid) return std::nullopt;
    cell.rowid = static_cast<int64_t>(*rowid);
  }
  // How much of the payload is on the page.
  const uint64_t P = *payloadSize, U = usable_;
  // X is the most a cell keeps on its page, M the least it keeps once it spills. With U = 4096, a
  // table leaf has X = 4061 and M = 489; an index page has X = 1002.
  const uint64_t X = page.type == BtreePage::TableLeaf ? U - 35 : ((U - 12) * 64 / 255) - 23;
  const uint64_t M = ((U - 12) * 32 / 255) - 23;
  uint64_t local = P;
  if (P > X) {
    // Chooses the local part so that the overflow pages come out full where possible. With U =
    // 4096 and P = 5000, K = 489 + 4511 % 4092 = 908, which leaves exactly one chunk of 4092. If K
    // exceeds X, only M bytes stay.
    uint64_t K = M + ((P - M) % (U - 4));
    local = K <= X ? K : M;
  }
  // A spilled cell has four more bytes after the local part, for the number of its first overflow
  // page.
  if (pos + local + (local < P ? 4 : 0) > end) return std::nullopt;
  std::vector<uint8_t> payload(d + pos, d + pos + local);
  if (local < P) {
    const uint64_t chunk = U - 4;
    const uint64_t needed = (P - local + chunk - 1) / chunk;
    if (needed > pageCount_) return std::nullopt;
    uint32_t next = Be32(d + pos + local);
    std::unordered_set<uint32_t> seen;
    // Page 1, the cell's own page, pages already in this chain and pages the caller has blocked
    // cannot continue it. The seen set also stops a chain that loops.
    auto usableNext = [&](uint32_t p) {
      return p >= 2 && p <= pageCount_ && p != page.number && !seen.count(p) && !blocked(p);
    };
    for (uint64_t k = 0; k < needed; ++k) {
      // A break leaves the payload shorter than P instead of refusing the cell. DecodeRecord then
      // gets fewer bytes than the total and marks values past the end as truncated.
      if (!usableNext(next)) break;
      auto over = ReadPage(next);
      if (!over) break;
      uint32_t after = Be32(over->data());
      // The last page of the chain points nowhere, every other one to a
      // page that can follow; a page that breaks this is not trusted.
      bool last = k + 1 == needed;
      if (last ? after != 0 : (after == next || after < 2 || after > pageCount_)) break;
      seen.insert(next);
      cell.overflowPages.push_back(next);
      uint64_t take = std::min<uint64_t>(chunk, P - payload.size());
      payload.insert(payload.end(), over->data() + 4, over->data() + 4 + take);
      next = after;
    }
  }
  auto record = DecodeRecord(payload.data(), payload.size(), P, encoding_);
  if (!record) return std::nullopt;
  cell.record = std::move(*record);
  return cell;
}

std::vector<uint32_t> PageFile::FreelistPages(uint32_t firstTrunk, bool* complete) const {
  std::vector<uint32_t> out;
  std::unordered_set<uint32_t> seen;
  *complete = true;
  uint32_t trunk = firstTrunk;
  while (trunk != 0) {
    if (trunk < 2 || trunk > pageCount_ || seen.count(trunk)) {
      *complete = false;
      break;
    }
    auto data = ReadPage(trunk);
    if (!data) {
      *complete = false;
      break;
    }
    uint32_t next = Be32(data->data());
    uint32_t count = Be32(data->data() + 4);
    // A trunk starts with the next trunk and a leaf count, four bytes each, followed by the
    // leaves. At 4096 usable bytes, 1022 leaves fit; the limit keeps the loop inside the page.
    if (count > usable_ / 4 - 2) {
      *complete = false;
      break;
    }
    // Leaves are collected apart and taken over only when all of them are valid, so a bad trunk
    // adds nothing to the result.
    std::vector<uint32_t> leaves;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
      uint32_t leaf = Be32(data->data() + 8 + 4 * i);
      ok = leaf >= 2 && leaf <= pageCount_ && !seen.count(leaf);
      leaves.push_back(leaf);
    }
    if (!ok) {
      *complete = false;
      break;
    }
    seen.insert(trunk);
    out.push_back(trunk);
    // The check above knows only earlier trunks; the insert here filters out a leaf listed twice
    // in this one.
    for (uint32_t leaf : leaves)
      if (seen.insert(leaf).second) out.push_back(leaf);
    trunk = next;
  }
  return out;
}

bool PageFile::IsPointerMapPage(uint32_t number) const {
  if (!autoVacuum_ || number < 2) return false;
  // One map page has a 5-byte entry for each page that follows it. With 4096 usable bytes the span
  // is 819 + 1 = 820, so pages 2, 822 and 1642 are map pages.
  uint32_t span = usable_ / 5 + 1;
  return (number - 2) % span == 0;
}

// With 4096-byte pages this is page 262145. Without a page size set, the answer is false and
// nothing is divided.
bool PageFile::IsLockBytePage(uint32_t number) const { return pageSize_ && number == 0x40000000u / pageSize_ + 1; }

std::optional<uint32_t> PageFile::GuessPageSize() {
  struct Score {
    uint32_t size;
    double ratio;
  };
  std::vector<Score> scores;
  const uint32_t savedSize = pageSize_, savedReserved = pageSize_ - usable_;
  for (uint32_t size = 512; size <= 65536; size *= 2) {
    // Page 1 is not sampled, so a size needs at least two pages in the file to be scored.
    if (fileSize_ < 2ull * size) continue;
    SetGeometry(size, 0, encoding_, autoVacuum_);
    // Up to 2000 pages spread over the whole file.
    uint32_t sampled = 0, valid = 0;
    const uint32_t stride = std::max<uint32_t>(1, pageCount_ / 2000);
    for (uint32_t p = 2; p <= pageCount_; p += stride, ++sampled)
      if (ReadBtreePage(p)) ++valid;
    if (sampled) scores.push_back({size, double(valid) / sampled});
  }
  // ReadBtreePage works on the member geometry, which the trials above have overwritten. If none
  // was set before, the last size tried stays until the next SetGeometry.
  if (savedSize) SetGeometry(savedSize, savedReserved, encoding_, autoVacuum_);
  // Scores stand in rising page size, so the first one near the best is the smallest. With 0.4 for
  // 2048 and 0.8 for 4096 and 8192, the limit is 0.6 and 4096 is returned.
  double best = 0;
  for (const auto& s : scores) best = std::max(best, s.ratio);
  if (best <= 0) return std::nullopt;
  // Read with a size larger than the true one, the pages sampled are a
  // subset of the true pages and score about the same; read with half the
  // true size, every other page starts mid-page and scores about half.
  for (const auto& s : scores)
    if (s.ratio >= 0.75 * best) return s.size;
  return std::nullopt;
}

}  // namespace sqlite_engine::pages
