// A stop request set by the caller ends a decode in progress: the decode fails with
// "stopped" instead of running to the end of a large picture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "image/raster_image.h"
#include "test_support.h"

namespace {

TEST(StopRequest, EndsATiffOrGifDecodeWithStopped) {
  testsupport::TempDir dir;
  for (const int32_t format : {FORMAT_TIF, FORMAT_GIF}) {
    const std::string path = dir.str(format == FORMAT_TIF ? "a.tif" : "a.gif");
    CRasterImage picture;
    ASSERT_NE(picture.Allocate(64, 48, format == FORMAT_GIF ? 8 : 24, FORMAT_BMP), nullptr);
    std::memset(picture.props.pixels, 0x5A, picture.DibSize() - 40 - picture.PaletteBytes());
    ASSERT_TRUE(picture.SaveFile(path.c_str(), format)) << path;

    std::atomic<bool> stop{false};
    CRasterImage running;
    running.props.stop = &stop;
    EXPECT_TRUE(running.LoadFile(path.c_str(), format)) << path << ": " << running.props.error_text;

    stop.store(true);
    CRasterImage stopped;
    stopped.props.stop = &stop;
    EXPECT_FALSE(stopped.LoadFile(path.c_str(), format)) << path;
    EXPECT_STREQ(stopped.props.error_text, "stopped") << path;
  }
}

}  // namespace
