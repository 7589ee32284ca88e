#include "job/fit_bytes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "image/image_stream.h"
#include "image/raster_image.h"

int64_t ParseByteCount(const std::string& text) {
  constexpr int64_t kLargest = int64_t{1} << 40;
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return -1;
  size_t at = 0;
  int64_t value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > kLargest) return -1;
  }
  const std::string unit = text.substr(at);
  if (unit == "K" || unit == "k") {
    value *= 1024;
  } else if (unit == "M" || unit == "m") {
    value *= 1024 * 1024;
  } else if (!unit.empty()) {
    return -1;
  }
  return value > 0 && value <= kLargest ? value : -1;
}

std::string ByteCountText(int64_t bytes) {
  if (bytes > 0 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + "M";
  if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + "K";
  return std::to_string(bytes);
}

bool EncodeToMemory(CRasterImage& image, int32_t format, std::vector<uint8_t>* bytes, std::string* error) {
  CImageStream stream(STREAM_MEMORY);
  if (!image.Encode(stream, format)) {
    if (error != nullptr) *error = FailureText(image.props);
    return false;
  }
  bytes->assign(stream.data(), stream.data() + stream.end());
  return true;
}

FitResult FitQuality(CRasterImage& image, int32_t format, int quality, int64_t max_bytes) {
  FitResult result;
  quality = std::clamp(quality, 1, 100);
  std::map<int, int64_t> sizes;  // quality -> encoded size, of those tried
  // Encodes at q; the bytes are kept when they fit and beat the best so far.
  const auto attempt = [&](int q) -> bool {
    image.props.jpeg_quality = static_cast<uint8_t>(q);
    std::vector<uint8_t> bytes;
    ++result.encodes;
    if (!EncodeToMemory(image, format, &bytes, &result.error)) return false;
    const int64_t size = static_cast<int64_t>(bytes.size());
    sizes[q] = size;
    if (result.smallest == 0 || size < result.smallest) result.smallest = size;
    if (size <= max_bytes && (!result.fitted || q > result.quality)) {
      result.fitted = true;
      result.quality = q;
      result.bytes = std::move(bytes);
    }
    return true;
  };
  if (!attempt(quality) || result.fitted) return result;
  // `high` does not fit; `low` fits (0: none known yet, as if quality 0 were empty).
  int high = quality, low = 0;
  bool halve = false;
  while (high - low > 1) {
    const int64_t high_size = sizes[high];
    const int64_t low_size = low > 0 ? sizes[low] : 0;
    int guess;
    if (halve) {
      guess = (low + high) / 2;
    } else {
      // Where the limit lies between the two sizes, a little below so that the guess
      // tends to fit (a fitting guess raises `low`, the answer's bound). Sizes grow
      // about geometrically with quality, so a known lower size is compared by its
      // logarithm; without one, the size is taken as proportional to the quality.
      const double share =
          low > 0 ? std::log(static_cast<double>(max_bytes) / static_cast<double>(low_size)) /
                        std::log(static_cast<double>(high_size) / static_cast<double>(low_size))
                  : static_cast<double>(max_bytes) / static_cast<double>(high_size);
      guess = low + static_cast<int>(share * (high - low) - 0.5);
    }
    guess = std::clamp(guess, std::max(low, 0) + 1, high - 1);
    const int before = high - low;
    if (!attempt(guess)) return result;
    if (sizes[guess] <= max_bytes) {
      low = guess;
    } else {
      high = guess;
    }
    // Interpolation that closed the bracket by less than half hands over to halving for
    // one step, so the search ends within about twice a bisection's encodes at worst.
    halve = !halve && (high - low) * 2 > before;
  }
  if (!result.fitted) return result;
  // The bytes kept are those of the best quality that fitted (`low`).
  image.props.jpeg_quality = static_cast<uint8_t>(result.quality);
  return result;
}
