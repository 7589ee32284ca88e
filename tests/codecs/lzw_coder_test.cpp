// The LZW coders on their own: code tables in, strings and code widths out, and the
// encoder's codes read back by the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <random>
#include <vector>

#include "codecs/lzw_coder.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
  Bytes bytes;
  std::vector<LzwStatus> statuses;
  std::vector<int> widths;  // the width of the next code after each one taken
};

Decoded DecodeCodes(int min_code_size, const std::vector<int>& codes) {
  CLzwDecoder decoder;
  Decoded out;
  EXPECT_TRUE(decoder.Start(min_code_size));
  for (const int code : codes) {
    const LzwStatus status = decoder.Take(code);
    out.statuses.push_back(status);
    out.widths.push_back(decoder.code_width());
    if (status == LzwStatus::kString) {
      out.bytes.insert(out.bytes.end(), decoder.string(), decoder.string() + decoder.string_length());
    }
  }
  return out;
}

constexpr LzwStatus S = LzwStatus::kString;
constexpr LzwStatus C = LzwStatus::kCleared;
constexpr LzwStatus E = LzwStatus::kEnd;
constexpr LzwStatus B = LzwStatus::kBadChain;

TEST(LzwDecoder, CodeTables) {
  struct Case {
    const char* what;
    int min_code_size;
    std::vector<int> codes;
    Bytes bytes;
    std::vector<LzwStatus> statuses;
    std::vector<int> widths;
  };
  const Case cases[] = {
      // Minimum size 2: clear 4, end 5, first entry 6, codes 3 bits wide until entry 7
      // is made, then 4.
      {"literals and one entry", 2, {4, 1, 2, 6, 5}, {1, 2, 1, 2}, {C, S, S, S, E}, {3, 3, 3, 4, 4}},
      {"self-referencing code", 2, {4, 1, 6, 6, 5}, {1, 1, 1, 1, 1}, {C, S, S, S, E}, {3, 3, 3, 4, 4}},
      {"code beyond the next free entry reads as the one being made", 2, {4, 1, 7, 5}, {1, 1, 1}, {C, S, S, E},
       {3, 3, 3, 3}},
      {"invalid code right after a clear reads as 0", 2, {4, 7, 2, 5}, {0, 2}, {C, S, S, E}, {3, 3, 3, 3}},
      {"clear code returns to the first width", 2, {4, 1, 2, 3, 1, 4, 3, 5}, {1, 2, 3, 1, 3}, {C, S, S, S, S, C, S, E},
       {3, 3, 3, 4, 4, 3, 3, 3}},
      {"first code without a clear", 2, {3, 6, 5}, {3, 0, 3}, {S, S, E}, {3, 4, 4}},
      // Entry 7 becomes its own prefix; taking it again would loop without the bound.
      {"looping chain", 2, {4, 1, 7, 7, 7}, {1, 1, 1, 0, 0, 1}, {C, S, S, S, B}, {3, 3, 3, 4, 4}},
      {"codes outside 12 bits", 8, {256, 4096}, {}, {C, B}, {9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = DecodeCodes(c.min_code_size, c.codes);
    EXPECT_EQ(d.bytes, c.bytes);
    EXPECT_EQ(d.statuses, c.statuses);
    EXPECT_EQ(d.widths, c.widths);
  }
}

TEST(LzwDecoder, MinimumCodeSizeOutsideTwoToNineIsRefused) {
  CLzwDecoder decoder;
  for (const int size : {-1, 0, 1, 10, 12}) EXPECT_FALSE(decoder.Start(size)) << size;
  for (int size = 2; size <= 9; ++size) {
    ASSERT_TRUE(decoder.Start(size));
    EXPECT_EQ(decoder.clear_code(), 1 << size);
    EXPECT_EQ(decoder.end_code(), (1 << size) + 1);
    EXPECT_EQ(decoder.code_width(), size + 1);
  }
}

// Every code adds an entry until the 4096th; the width grows as each power of two is
// reached and stays at 12 bits; a full table adds nothing but still decodes.
TEST(LzwDecoder, WidthGrowsToTwelveBitsAndTheTableStopsAt4095) {
  CLzwDecoder decoder;
  ASSERT_TRUE(decoder.Start(8));
  ASSERT_EQ(decoder.Take(256), LzwStatus::kCleared);
  ASSERT_EQ(decoder.Take(7), LzwStatus::kString);
  for (int taken = 1; taken < 4000; ++taken) {
    ASSERT_EQ(decoder.Take(taken % 256), LzwStatus::kString);
    const int next = decoder.next_free_code();
    ASSERT_EQ(next, std::min(258 + taken, 4096)) << taken;
    const int width = next >= 4096 ? 12 : std::bit_width(static_cast<unsigned>(next));
    ASSERT_EQ(decoder.code_width(), width) << "next free code " << next;
  }
  // Entry 4095 is the last one made: the string taken before the one that filled the
  // table plus that one's first byte.
  ASSERT_EQ(decoder.Take(4095), LzwStatus::kString);
  ASSERT_EQ(decoder.string_length(), 2);
  EXPECT_EQ(decoder.next_free_code(), 4096);
  EXPECT_EQ(decoder.code_width(), 12);
  ASSERT_EQ(decoder.Take(9), LzwStatus::kString);
  EXPECT_EQ(decoder.string_length(), 1);
  EXPECT_EQ(decoder.Take(256), LzwStatus::kCleared);
  EXPECT_EQ(decoder.code_width(), 9);
  EXPECT_EQ(decoder.next_free_code(), 258);
}

// The encoder's sub-blocks, read back code by code at the widths the decoder expects.
struct ReadBack {
  std::vector<int> codes;
  Bytes pixels;
  bool ended = false;
};

ReadBack ReadEncoded(const uint8_t* data, size_t size, int min_code_size) {
  Bytes bits_source;
  for (size_t at = 0; at < size;) {
    const size_t n = data[at++];
    EXPECT_LE(n, 254u);
    EXPECT_LE(at + n, size);
    bits_source.insert(bits_source.end(), data + at, data + std::min(size, at + n));
    at += n;
  }
  CLzwDecoder decoder;
  EXPECT_TRUE(decoder.Start(min_code_size));
  ReadBack out;
  size_t bit = 0;
  while (!out.ended && bit + static_cast<size_t>(decoder.code_width()) <= bits_source.size() * 8) {
    int code = 0;
    for (int k = 0; k < decoder.code_width(); ++k, ++bit) code |= ((bits_source[bit / 8] >> (bit % 8)) & 1) << k;
    out.codes.push_back(code);
    const LzwStatus status = decoder.Take(code);
    if (status == LzwStatus::kEnd) out.ended = true;
    if (status == LzwStatus::kBadChain) break;
    if (status == LzwStatus::kString) {
      out.pixels.insert(out.pixels.end(), decoder.string(), decoder.string() + decoder.string_length());
    }
  }
  return out;
}

TEST(LzwEncoder, CodesOfASmallRun) {
  CImageStream stream(STREAM_MEMORY);
  CLzwEncoder encoder;
  encoder.Start(2, stream);
  const Bytes pixels = {0, 0, 0, 0};
  encoder.Add(pixels.data(), 2);  // in two calls: a string goes on across them
  encoder.Add(pixels.data() + 2, 2);
  encoder.Finish();
  EXPECT_FALSE(encoder.failed());
  const ReadBack back = ReadEncoded(stream.data(), static_cast<size_t>(stream.end()), 2);
  EXPECT_EQ(back.codes, (std::vector<int>{4, 0, 6, 0, 5}));
  EXPECT_EQ(back.pixels, pixels);
}

// Noise fills the table several times over (clear codes at 4096), runs make long strings.
TEST(LzwEncoder, WhatItWritesDecodesToItsInput) {
  std::mt19937 rng(11);
  for (int min_code_size = 2; min_code_size <= 8; ++min_code_size) {
    for (const bool noise : {true, false}) {
      SCOPED_TRACE(std::to_string(min_code_size) + (noise ? " noise" : " runs"));
      Bytes pixels(60000);
      for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>((noise ? rng() : i / 900) % (1u << min_code_size));
      }
      CImageStream stream(STREAM_MEMORY);
      CLzwEncoder encoder;
      encoder.Start(min_code_size, stream);
      encoder.Add(pixels.data(), pixels.size());
      encoder.Finish();
      const ReadBack back = ReadEncoded(stream.data(), static_cast<size_t>(stream.end()), min_code_size);
      EXPECT_TRUE(back.ended);
      EXPECT_EQ(back.pixels, pixels);
      const int clear = 1 << min_code_size;
      const auto clears = std::count(back.codes.begin(), back.codes.end(), clear);
      if (noise && min_code_size >= 4) {
        EXPECT_GE(clears, 2);
      }
    }
  }
}

TEST(LzwEncoder, RefusedWritesAreReported) {
  FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  CImageStream stream(STREAM_FILE);
  stream.Attach(full);
  CLzwEncoder encoder;
  encoder.Start(8, stream);
  Bytes pixels(100000);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  encoder.Add(pixels.data(), pixels.size());
  encoder.Finish();
  EXPECT_TRUE(encoder.failed());
  std::fclose(full);
}

}  // namespace
