// Block buffering: the writer hands the stream full 4096-byte blocks, the
// reader reads ahead in blocks, values cross block boundaries intact, and a
// reader gives back what it read ahead when it goes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "filer/FilerHelpers.h"

using namespace filertest;

namespace {

// A memory stream that records the size of every call made to it.
class CallLogStream : public vcl::TMemoryStream {
 public:
  using vcl::TMemoryStream::TMemoryStream;
  // The size logged is the one asked for, not the one returned, so a read that meets the end of
  // the stream still counts in full.
  size_t Read(void* buffer, size_t count) override {
    reads.push_back(count);
    return vcl::TMemoryStream::Read(buffer, count);
  }
  void Write(const void* buffer, size_t count) override {
    writes.push_back(count);
    vcl::TMemoryStream::Write(buffer, count);
  }
  std::vector<size_t> reads, writes;
};

// A mixed sequence of values whose sizes do not divide 4096, written by
// `w`; returns the positions after each value.
std::vector<int64_t> WriteMix(vcl::TWriter& w, uint32_t seed) {
  // The sequence of mt19937 is fixed by the C++ standard, so CheckMix can work out the same values
  // again from the seed alone.
  std::mt19937 rng(seed);
  std::vector<int64_t> at;
  for (int i = 0; i < 3000; ++i) {
    switch (rng() % 5) {
      case 0:
        w.WriteInteger(static_cast<int32_t>(rng()));
        break;
      case 1:
        // Lengths run from 0 to 299, so a string may be empty or many times longer than a 16-byte
        // buffer.
        w.WriteString(std::string(rng() % 300, static_cast<char>('a' + i % 26)));
        break;
      case 2:
        // Dividing by 7 mostly gives fractions that binary cannot hold exactly, so lost precision
        // shows up as a mismatch on reading.
        w.WriteFloat(static_cast<long double>(rng()) / 7.0L);
        break;
      case 3:
        w.WriteBoolean(rng() & 1);
        break;
      case 4:
        w.WriteString("caf\xC3\xA9 " + std::to_string(i));
        break;
    }
    at.push_back(w.Position());
  }
  return at;
}

// Must draw from the generator exactly as WriteMix does, case by case. One draw more or less puts
// every later value out of step.
void CheckMix(vcl::TReader& r, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 3000; ++i) {
    switch (rng() % 5) {
      case 0:
        ASSERT_EQ(r.ReadInteger(), static_cast<int32_t>(rng())) << i;
        break;
      case 1:
        ASSERT_EQ(r.ReadString(), std::string(rng() % 300, static_cast<char>('a' + i % 26))) << i;
        break;
      case 2:
        ASSERT_EQ(r.ReadFloat(), static_cast<long double>(rng()) / 7.0L) << i;
        break;
      case 3:
        ASSERT_EQ(r.ReadBoolean(), static_cast<bool>(rng() & 1)) << i;
        break;
      case 4:
        ASSERT_EQ(r.ReadString(), "caf\xC3\xA9 " + std::to_string(i)) << i;
        break;
    }
  }
}

}  // namespace

TEST(Buffering, WriterHandsOverFullBlocksAndTheBytesDoNotDependOnTheBlockSize) {
  CallLogStream big;
  std::vector<int64_t> positions;
  {
    // The inner scope ends the writer before the stream is examined, so the last, partly filled
    // block has been handed over too.
    vcl::TWriter w(big);
    positions = WriteMix(w, 7);
    EXPECT_EQ(w.Position(), positions.back());
  }
  ASSERT_GT(big.Data().size(), 4096u * 20);
  // Rounds up, since a partial block takes a write of its own: 81921 bytes would need (81921 +
  // 4095) / 4096 = 21 writes.
  EXPECT_EQ(big.writes.size(), (big.Data().size() + 4095) / 4096);
  for (size_t i = 0; i + 1 < big.writes.size(); ++i) EXPECT_EQ(big.writes[i], 4096u) << "block " << i;

  vcl::TMemoryStream small;
  {
    // The positions agree even with 16-byte blocks because Position also counts bytes still
    // waiting in the buffer.
    vcl::TWriter w(small, 16);
    EXPECT_EQ(WriteMix(w, 7), positions);
  }
  EXPECT_TRUE(small.Data() == big.Data());
}

TEST(Buffering, LargeValuesGoThroughWholeAndUnbroken) {
  std::string large(100000, 'q');
  large[0] = 'A';
  large[large.size() - 1] = 'Z';
  CallLogStream s;
  {
    vcl::TWriter w(s);
    w.WriteInteger(5);
    w.WriteString(large);
    w.WriteBinary(large);
    w.WriteInteger(6);
  }
  // Whole blocks, some of them many blocks at once straight from the value.
  for (size_t i = 0; i + 1 < s.writes.size(); ++i) EXPECT_EQ(s.writes[i] % 4096, 0u) << i;
  EXPECT_GT(*std::max_element(s.writes.begin(), s.writes.end()), 4096u);
  s.SetPosition(0);
  vcl::TReader r(s);
  EXPECT_EQ(r.ReadInteger(), 5);
  EXPECT_EQ(r.ReadString(), large);
  EXPECT_EQ(r.ReadBinary(), large);
  EXPECT_EQ(r.ReadInteger(), 6);
  // At most 4096 bytes of a large value can already be in the buffer, so a direct read of the rest
  // asks for at least 95904.
  for (size_t n : s.reads) EXPECT_TRUE(n <= 4096 || n > 90000) << n;
}

TEST(Buffering, ReaderReadsInBlocksAndValuesCrossBoundaries) {
  std::string bytes = Written([](vcl::TWriter& w) { WriteMix(w, 11); });
  for (size_t bufSize : {size_t{16}, size_t{17}, size_t{4096}}) {
    SCOPED_TRACE(bufSize);
    CallLogStream s(bytes);
    vcl::TReader r(s, bufSize);
    CheckMix(r, 11);
    EXPECT_EQ(r.Remaining(), 0);
    // A read larger than the buffer can only be for one value, and the longest string is 299
    // bytes.
    for (size_t n : s.reads) EXPECT_LE(n, std::max<size_t>(bufSize, 300));
    if (bufSize == 4096) {
      // Allows about two reads a block: 409600 bytes would have to take fewer than 204.
      EXPECT_LT(s.reads.size(), bytes.size() / 4096 * 2 + 4);
    }
  }
}

TEST(Buffering, ReaderLeavesTheStreamRightAfterTheLastValueRead) {
  std::string values = Written([](vcl::TWriter& w) {
    w.WriteInteger(1);
    w.WriteString("two");
    w.WriteInteger(3);
  });
  std::string bytes = values + std::string(10000, '\x7F');  // more than a block follows
  // The integer 1 takes a type byte and one value byte; "two" takes a type byte, a length byte and
  // three characters.
  const int64_t afterTwo = 2 + 5;

  vcl::TMemoryStream mem(bytes);
  {
    vcl::TReader r(mem);
    EXPECT_EQ(r.ReadInteger(), 1);
    EXPECT_EQ(r.ReadString(), "two");
    // Without this check the next one would also pass for a reader that never read ahead.
    EXPECT_GT(mem.GetPosition(), afterTwo) << "it did read ahead";
  }
  EXPECT_EQ(mem.GetPosition(), afterTwo);
  {
    vcl::TReader r(mem);
    EXPECT_EQ(r.ReadInteger(), 3);
  }
  // The third value takes two more bytes, from 7 to 9, and the filler after it stays unread.
  EXPECT_EQ(mem.GetPosition(), static_cast<int64_t>(values.size()));

  // The same on a real file.
  std::string path = (std::filesystem::temp_directory_path() / ("filer-pos-" + std::to_string(getpid()))).string();
  vcl::WriteFileAtomically(path, bytes);
  {
    vcl::TFileStream f(path, vcl::TFileStream::fmOpenRead);
    {
      // The reader must end before the file stream does, because it moves the stream back as it
      // goes away.
      vcl::TReader r(f);
      r.ReadInteger();
      r.ReadString();
    }
    EXPECT_EQ(f.GetPosition(), afterTwo);
    char next;
    ASSERT_EQ(f.Read(&next, 1), 1u);
    EXPECT_EQ(next, '\x02');  // the Int8 type byte of the third value
  }
  std::filesystem::remove(path);
}

TEST(Buffering, WriterPositionCountsFromWhereTheStreamWas) {
  vcl::TMemoryStream s(std::string(10, 'x'));
  // Starts the writer behind the ten bytes already there, so that it appends and does not
  // overwrite them.
  s.SetPosition(10);
  vcl::TWriter w(s);
  EXPECT_EQ(w.Position(), 10);
  w.WriteInteger(300);
  // Three bytes are counted before any flush: a type byte and two for 300, which does not fit in
  // one.
  EXPECT_EQ(w.Position(), 13);
  w.FlushBuffer();
  EXPECT_EQ(s.GetPosition(), 13);
  // After the type byte the value is stored low byte first: 300 is 0x012C, so 2C comes before 01.
  EXPECT_EQ(Hex(s.Data().substr(10)), "03 2C 01");
}
