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

namespace {

// Where a quality sits on the axis along which the logarithm of the file size grows about
// in a straight line. JPEG's quality picks a scale of the base quantisation tables
// (5000/q percent below 50, 200-2q from there; 0 at 100 clamps every step to 1), and the
// size of a photo falls about linearly in the scale's logarithm over most of the range;
// the other codecs' qualities are taken as they are.
double QualityAxis(int32_t format, int q) {
  if (format != FORMAT_JPG) return q;
  const double scale = q < 50 ? 5000.0 / q : std::max(200.0 - 2.0 * q, 1.0);
  return -std::log(scale);
}

// How far log(size) falls from the asked quality's over a distance d down that axis, for
// a typical photo. Camera photos' JPEG sizes fall fastest just below the asked quality
// (about 0.85 per unit of log scale) and settle near 0.55 per unit further down.
// How far above the limit (in log size) a first guess aims.
constexpr double kAimAbove = 0.01;

double PriorFall(int32_t format, int top, double distance) {
  if (format != FORMAT_JPG) return 0.03 * distance;
  // From quality 100 (every step 1) the steps grow from 1 while most of them still round
  // to 1 or 2, and the size falls more slowly at first: about 0.45 per unit over the
  // usual reach (to quality 70-95) in the camera photos.
  if (top >= 100) return 0.45 * distance;
  return distance * (0.55 + 0.3 * std::exp(-2.0 * distance));
}

}  // namespace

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
  const double target = std::log(static_cast<double>(max_bytes));
  const auto point = [&](int q) { return std::log(static_cast<double>(std::max<int64_t>(sizes[q], 1))); };
  // `high` does not fit; `low` fits (0: none known yet).
  int high = quality, low = 0;
  int slow_steps = 0;  // guesses in a row on one side that did not halve the bracket
  int same_side = 0;   // guesses in a row, after the first, that moved the same end
  bool last_fitted = false;
  while (high - low > 1) {
    int guess;
    if (slow_steps >= 3) {
      // A model that keeps missing hands over to halving for one step, so the search
      // ends within a few bisections' encodes at worst.
      guess = (low + high) / 2;
      slow_steps = 0;
    } else {
      // The typical fall from the asked quality's size, stretched to pass through the
      // size met nearest the limit (the photo's own steepness, measured where it
      // matters). The guess is the highest quality it puts within the limit: when the
      // curve is good that fits, and one more encode at the quality above proves it the
      // highest.
      const double top_x = QualityAxis(format, quality), top_y = point(quality);
      double stretch = 1.0, nearest = HUGE_VAL;
      for (const auto& [q, size] : sizes) {
        const double fall = PriorFall(format, quality, top_x - QualityAxis(format, q));
        const double off = std::abs(point(q) - target);
        if (q == quality || !(fall > 0)) continue;
        if (off < nearest) {
          nearest = off;
          stretch = std::clamp((top_y - point(q)) / fall, 0.2, 5.0);
        }
      }
      // While nothing is known to fit, the aim is a little above the limit: a guess one
      // quality too high costs nothing more (the one below it is the answer and needs no
      // proof), one too low does.
      const double aim = target + (low == 0 ? kAimAbove : 0.0);
      // Once the limit is bracketed by two guesses, the line between them is nearer a
      // JPEG's own curve there than the typical fall (a bracket from the asked quality
      // itself is too wide for a line: the curve bends on the way). Other codecs' sizes
      // move in steps along their quality, which a line through two of them misreads.
      const bool bracketed = format == FORMAT_JPG && low > 0 && high != quality &&
                             QualityAxis(format, high) > QualityAxis(format, low);
      const double low_x = bracketed ? QualityAxis(format, low) : 0.0, low_y = bracketed ? point(low) : 0.0;
      const double slope = bracketed ? (point(high) - low_y) / (QualityAxis(format, high) - low_x) : 0.0;
      guess = low + 1;
      for (int q = high - 1; q > low; --q) {
        const double x = QualityAxis(format, q);
        const double y = bracketed ? low_y + slope * (x - low_x) : top_y - stretch * PriorFall(format, quality, top_x - x);
        if (y <= aim) {
          guess = q;
          break;
        }
      }
    }
    guess = std::clamp(guess, low + 1, high - 1);
    const int before = high - low;
    if (!attempt(guess)) return result;
    const bool fitted = sizes[guess] <= max_bytes;
    same_side = fitted == last_fitted ? same_side + 1 : 0;
    last_fitted = fitted;
    if (fitted) {
      low = guess;
    } else {
      high = guess;
    }
    // A step beside the last one on the same side (the proof one quality above a guess
    // that fitted is the usual case) is slow by nature; only repeated ones count.
    slow_steps = (high - low) * 2 > before && same_side > 0 ? slow_steps + 1 : 0;
  }
  if (!result.fitted) return result;
  // The bytes kept are those of the best quality that fitted (`low`).
  image.props.jpeg_quality = static_cast<uint8_t>(result.quality);
  return result;
}
