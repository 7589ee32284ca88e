// CImageStream: memory and file kinds, the no-handle answers, growth steps and the
// hand-over between streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "image/image_stream.h"
#include "test_support.h"

namespace {

const uint8_t kTen[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Read copies what remains, up to size times count bytes, and returns how many whole items that
// covers: 10 of the 12 asked bytes with size 4 gives 2, and with size 3 gives 3. A zero size reads
// nothing and leaves the position where it was.
TEST(ImageStream, MemoryReadCountsWholeItemsAndStopsAtTheEnd) {
  CImageStream s;
  ASSERT_TRUE(CImageStream::FromBytes(s, kTen, sizeof kTen));
  uint8_t buf[16] = {};
  EXPECT_EQ(s.Read(buf, 4, 3), 2u);  // 10 bytes copied, two whole items
  EXPECT_EQ(std::memcmp(buf, kTen, 10), 0);
  EXPECT_EQ(s.position(), 10);
  EXPECT_EQ(s.Read(buf, 1, 1), 0u);
  EXPECT_EQ(s.AtEnd(), 1);
  EXPECT_EQ(s.Read(nullptr, 1, 1), 0u);
  ASSERT_EQ(s.Seek(0, SEEK_SET), 0);
  EXPECT_EQ(s.Read(buf, 0, 5), 0u);
  EXPECT_EQ(s.Read(buf, 3, 4), 3u);  // 10 bytes, three whole items of 3
  EXPECT_EQ(s.position(), 10);
}

// A target below zero, or an unknown origin such as 7, returns -1 and keeps the position. A target
// past the end is accepted: 5 from the end of 10 bytes lands at 15, where reads return 0.
TEST(ImageStream, MemorySeekRefusesNegativeAndAllowsPastTheEnd) {
  CImageStream s;
  ASSERT_TRUE(CImageStream::FromBytes(s, kTen, sizeof kTen));
  ASSERT_EQ(s.Seek(3, SEEK_SET), 0);
  EXPECT_EQ(s.Seek(-1, SEEK_SET), -1);
  EXPECT_EQ(s.position(), 3);
  EXPECT_EQ(s.Seek(-4, SEEK_CUR), -1);
  EXPECT_EQ(s.Seek(0, 7), -1);
  EXPECT_EQ(s.position(), 3);
  EXPECT_EQ(s.Seek(5, SEEK_END), 0);
  EXPECT_EQ(s.position(), 15);
  uint8_t b = 0;
  EXPECT_EQ(s.Read(&b, 1, 1), 0u);
  const uint8_t x = 0xAB;
  // Writing at 15 stores the byte there and moves the end to 16, which Size, Tell and GetPos all
  // report.
  EXPECT_EQ(s.Write(&x, 1, 1), 1u);
  EXPECT_EQ(s.end(), 16);
  EXPECT_EQ(s.Size(), 16);
  EXPECT_EQ(s.data()[15], 0xAB);
  EXPECT_EQ(s.Tell(), 16);
  int64_t pos = -5;
  EXPECT_EQ(s.GetPos(&pos), 0);
  EXPECT_EQ(pos, 16);
}

TEST(ImageStream, AGapLeftBySeekingPastTheEndReadsAsZerosAsInAFile) {
  // libtiff seeks past its data to align a directory. The block a memory stream grows
  // into may hold old heap bytes there; they must not reach the written picture.
  for (int round = 0; round < 8; ++round) {
    {
      std::vector<uint8_t> junk(4096, 0xCD);  // freed, and likely the stream's block next
      // The empty asm with a memory clobber makes the compiler treat the filled buffer as used, so
      // the 0xCD fill is really written before it is freed.
      asm volatile("" : : "r"(junk.data()) : "memory");
    }
    CImageStream s(STREAM_MEMORY);
    const uint8_t x = 0xAB;
    ASSERT_EQ(s.Write(&x, 1, 1), 1u);
    ASSERT_EQ(s.Seek(3000, SEEK_CUR), 0);
    ASSERT_EQ(s.Write(&x, 1, 1), 1u);
    ASSERT_EQ(s.Seek(9000, SEEK_END), 0);  // past the block itself
    ASSERT_EQ(s.PutByte(0xAB), 0xAB);
    // 1 byte written, seek 3000 from 1 to 3001, write to end at 3002, seek 9000 from the end to
    // 12002, PutByte, end 12003.
    ASSERT_EQ(s.end(), 12003);
    for (int32_t i = 0; i < s.end(); ++i) {
      const bool written = i == 0 || i == 3001 || i == 12002;
      ASSERT_EQ(s.data()[i], written ? 0xAB : 0) << "byte " << i;
    }
  }
}

TEST(ImageStream, EmptyMemoryStreamAllocatesOnItsFirstWrite) {
  // Created empty, a memory stream has no block; its first write makes one.
  CImageStream s(STREAM_MEMORY);
  EXPECT_EQ(s.handle(), nullptr);
  const uint8_t bytes[3] = {7, 8, 9};
  EXPECT_EQ(s.Write(bytes, 1, 3), 3u);
  ASSERT_NE(s.handle(), nullptr);
  // The first write of 3 bytes takes a whole 4096-byte block.
  EXPECT_EQ(s.capacity(), 4096);
  EXPECT_EQ(s.end(), 3);
  // PutByte stores only the low byte of its argument, so 0x1FF becomes 0xFF, which it also
  // returns.
  EXPECT_EQ(s.PutByte(0x1FF), 0xFF);
  EXPECT_EQ(s.end(), 4);
  EXPECT_EQ(s.data()[3], 0xFF);

  // PutByte alone is enough to create the block of an empty memory stream.
  CImageStream p(STREAM_MEMORY);
  EXPECT_EQ(p.PutByte(65), 65);
  ASSERT_NE(p.handle(), nullptr);
  EXPECT_EQ(p.data()[0], 65);
}

// Capacity is the needed size rounded up to a multiple of 4096: 4097 gives 8192, and 10000 gives
// 12288, three blocks.
TEST(ImageStream, CapacityGrowsInWhole4096ByteSteps) {
  std::vector<uint8_t> bytes(10000, 1);
  CImageStream a(STREAM_MEMORY);
  a.Write(bytes.data(), 1, 1);
  EXPECT_EQ(a.capacity(), 4096);
  a.Write(bytes.data(), 1, 4096);  // needs 4097
  EXPECT_EQ(a.capacity(), 8192);

  CImageStream b(STREAM_MEMORY);
  b.Write(bytes.data(), 1, 4096);
  EXPECT_EQ(b.capacity(), 4096);
  ASSERT_EQ(b.Seek(0, SEEK_SET), 0);
  b.Write(bytes.data(), 1, 10000);  // needs 10000 while 4096 are held
  EXPECT_EQ(b.capacity(), 12288);
  // Reserving less than the capacity returns the current block and does not grow it.
  EXPECT_EQ(b.Reserve(100), b.handle());
  EXPECT_EQ(b.capacity(), 12288);
}

// A stream without a handle fails most calls with -1, reads and writes 0 items, and closes with 0.
TEST(ImageStream, NoHandleAnswers) {
  CImageStream s(STREAM_FILE);
  uint8_t b = 0;
  EXPECT_EQ(s.Read(&b, 1, 1), 0u);
  EXPECT_EQ(s.Write(&b, 1, 1), 0u);
  EXPECT_EQ(s.Seek(0, SEEK_SET), 0);
  EXPECT_EQ(s.Tell(), -1);
  EXPECT_EQ(s.Size(), -1);
  EXPECT_EQ(s.AtEnd(), -1);
  EXPECT_EQ(s.HasError(), -1);
  EXPECT_EQ(s.Flush(), -1);
  EXPECT_EQ(s.PutByte(1), -1);
  // GetPos fails without touching its output, so the 7 stays.
  int64_t pos = 7;
  EXPECT_EQ(s.GetPos(&pos), -1);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(s.Close(), 0);
  CImageStream m(STREAM_MEMORY);
  EXPECT_EQ(m.Read(&b, 1, 1), 0u);
  EXPECT_EQ(m.Tell(), -1);
  EXPECT_EQ(m.Close(), 0);
}

TEST(ImageStream, AttachedFileIsBorrowedAndLeftOpen) {
  testsupport::TempDir dir;
  const std::string path = dir.str("s.bin");
  FILE* f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  {
    CImageStream s;
    // Attach marks the FILE as borrowed, so the caller keeps ownership and must fclose it.
    s.Attach(f);
    EXPECT_TRUE(s.borrowed());
    EXPECT_EQ(s.kind(), STREAM_FILE);
    EXPECT_EQ(s.Write(kTen, 1, 10), 10u);
    EXPECT_EQ(s.PutByte(0x141), 0x41);
    EXPECT_EQ(s.Size(), 11);
    EXPECT_EQ(s.Tell(), 11);  // Size came back to where it was
    ASSERT_EQ(s.Seek(2, SEEK_SET), 0);
    int64_t pos = -1;
    EXPECT_EQ(s.GetPos(&pos), 0);
    EXPECT_EQ(pos, 2);
    uint8_t buf[4];
    // From position 2, two items of 2 bytes copy bytes 2 to 5, so buf[0] is 2.
    EXPECT_EQ(s.Read(buf, 2, 2), 2u);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(s.HasError(), 0);
    EXPECT_EQ(s.Close(), -1);
  }
  // Neither Close nor the destructor closed it.
  EXPECT_EQ(std::fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(std::ftell(f), 11);
  std::fclose(f);
}

TEST(ImageStream, TakeFromLeavesTheSourceWithoutHandle) {
  CImageStream a;
  ASSERT_TRUE(CImageStream::FromBytes(a, kTen, sizeof kTen));
  a.Seek(4, SEEK_SET);
  const void* block = a.handle();
  CImageStream b;
  // TakeFrom moves the block, the position and the end, so reading resumes at byte 4.
  b.TakeFrom(a);
  EXPECT_EQ(a.handle(), nullptr);
  EXPECT_EQ(a.Close(), 0);
  EXPECT_EQ(b.handle(), block);
  EXPECT_EQ(b.position(), 4);
  EXPECT_EQ(b.end(), 10);
  uint8_t x = 0;
  EXPECT_EQ(b.Read(&x, 1, 1), 1u);
  EXPECT_EQ(x, 4);

  testsupport::TempDir dir;
  FILE* f = std::fopen(dir.str("t.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  CImageStream attached;
  attached.Attach(f);
  CImageStream taker;
  taker.TakeFrom(attached);
  // The borrowed mark stays on the source and is also given to the taker, so neither Close shuts
  // f.
  EXPECT_EQ(attached.Close(), -1);  // still marked borrowed
  EXPECT_EQ(taker.Close(), -1);
  std::fclose(f);
}

TEST(ImageStream, MemoryHasNoErrorEvenAtTheEnd) {
  CImageStream s;
  // A default-constructed stream takes this write in memory, with a position and an end.
  s.Write(kTen, 1, 10);
  EXPECT_EQ(s.position(), s.end());
  EXPECT_EQ(s.HasError(), 0);
  EXPECT_EQ(s.Flush(), 0);
  // At the end, a memory stream reports AtEnd as 1 while HasError and Flush still give 0.
  EXPECT_EQ(s.AtEnd(), 1);
}

}  // namespace
