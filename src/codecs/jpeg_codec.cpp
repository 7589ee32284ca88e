#include "codecs/jpeg_codec.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/icc_parts.h"
#include "codecs/format_table.h"
#include "codecs/jpeg_internal.h"
#include "codecs/metadata_exif.h"

// The colour spaces with blue first let the library write its scanlines straight into
// the DIB rows (and read them from there), so no pass swaps red and blue.
#ifndef JCS_EXTENSIONS
#error "the JPEG codec needs libjpeg-turbo's extended colour spaces (JCS_EXT_BGR)"
#endif


// How an error gets back to the codec: see jpeg_internal.h. RunJpegEncode and the decode
// steps each hold a jump point; nothing with a destructor may live in their frames.

using namespace jpeg_internal;

namespace {

constexpr char kDamagedText[] = "photo is damaged";
constexpr char kTooMuchMemoryText[] = "JPEG file asks for more memory than a picture of its size needs";
constexpr char kTooManyScansText[] = "JPEG file has too many scans (more than 100)";
static_assert(kJpegMaxScans == 100, "keep kTooManyScansText in step with kJpegMaxScans");

struct JpegEncodeJob {
  JpegErrorManager error;
  CJpegStreamManager io;
  jpeg_compress_struct info;
  CRasterImage* image;
  const JpegSegment* segments;
  size_t segment_count;
};


static_assert(std::is_trivially_destructible_v<JpegEncodeJob>);

// ---- errors ----

[[noreturn]] void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
  if (info->err->msg_code == JERR_NO_BACKING_STORE) {
    // The library's words for a coefficient buffer above max_memory_to_use.
    std::snprintf(error->message_target, 256, "%s", kTooMuchMemoryText);
  } else {
    // The formatted message is at most JMSG_LENGTH_MAX (200) bytes; error_text holds 256.
    (*info->err->format_message)(info, error->message_target);
  }
  longjmp(error->jump, 1);
}

// Ends the call with a message of our own, the same way a library error does.
[[noreturn]] void JpegFail(j_common_ptr info, const char* text) {
  auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
  std::snprintf(error->message_target, 256, "%s", text);
  longjmp(error->jump, 1);
}

// Warnings must not reach the standard error stream, where the library would print them.
void JpegIgnoreMessage(j_common_ptr) {}

// Warnings that describe a label of the file, not its picture data: a JFIF revision
// newer than the library knows, an Adobe colour transform code it does not know (it
// then takes the usual one). The picture decodes whole after either.
bool HarmlessJpegWarning(int code) { return code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM; }

// A decode's warnings. The library steps over damaged data with a warning and fills
// what it could not read with flat grey, so a picture with a damaged stretch (data
// missing before an end marker, zeroed bytes, junk before a marker, a restart marker
// out of place, a scan out of progression order) would pass as whole. Every such
// warning therefore ends the decode at once as failed: "photo is damaged" with the
// library's words beside it.
//
// The end of the file itself (JWRN_JPEG_EOF, raised by our source manager when the
// stream has no more bytes) ends the decode at once too; DecodeJpegInto then keeps the
// rows that came, marked truncated, or fails when none had (see there). Going on
// would only finish the picture from nothing: for a file of a few bytes claiming a
// huge progressive frame, gigabytes and seconds for a picture nobody keeps.
void JpegEmitMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  ++info->err->num_warnings;
  if (!info->is_decompressor || HarmlessJpegWarning(info->err->msg_code)) return;
  auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
  if (info->err->msg_code == JWRN_JPEG_EOF) {
    error->hit_end = true;
    (*info->err->format_message)(info, error->end_text);
  } else {
    // The formatted message is at most JMSG_LENGTH_MAX (200) bytes; error_detail holds 256.
    (*info->err->format_message)(info, error->detail_target);
  }
  std::snprintf(error->message_target, 256, "%s", kDamagedText);
  longjmp(error->jump, 1);
}

// Called by the library between units of work: once per row of blocks while it reads
// the scans of a multi-scan file (all of them before the first row comes out), and once
// per call for rows. A stop request of the caller ends the decode here, as does a scan
// beyond the limit.
void JpegProgress(j_common_ptr info) {
  if (!info->is_decompressor) return;
  const auto* job = static_cast<const JpegDecodeJob*>(info->client_data);
  if (StopRequested(job->image->props.stop)) JpegFail(info, kStoppedText);
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kJpegMaxScans) {
    JpegFail(info, kTooManyScansText);
  }
}

// What the library may allocate for its whole-picture buffers (virtual arrays): the
// coefficients of a multi-scan file, two bytes per sample, for at most four components
// at the frame's full size (with room for the padding to whole blocks) and a little
// over. Real files need no more; a frame header may declare up to ten full-size
// components, which would let a small file claim gigabytes. Above the budget the
// library refuses the file before it reads any scan.
long JpegMemoryBudget(j_decompress_ptr info) {
  constexpr uint64_t kPadding = 64;  // the largest block group of a component, in pixels
  constexpr uint64_t kSlack = uint64_t{16} << 20;
  const uint64_t samples = (uint64_t{info->image_width} + kPadding) * (uint64_t{info->image_height} + kPadding);
  return static_cast<long>(samples * 2 * 4 + kSlack);
}

// ---- source manager ----

CJpegStreamManager* SourceManager(j_decompress_ptr info) {
  return reinterpret_cast<CJpegStreamManager*>(reinterpret_cast<char*>(info->src) -
                                               offsetof(CJpegStreamManager, src));
}

void InitSource(j_decompress_ptr info) { SourceManager(info)->at_start = TRUE; }

boolean FillInputBuffer(j_decompress_ptr info) {
  CJpegStreamManager* manager = SourceManager(info);
  size_t n = manager->stream->Read(manager->buffer, 1, JPEG_TRANSFER_SIZE);
  if (n == 0) {
    if (manager->at_start) ERREXIT(info, JERR_INPUT_EMPTY);
    // A file cut short ends as if it carried an end-of-image marker, so the library
    // finishes the picture with what it has.
    WARNMS(info, JWRN_JPEG_EOF);
    manager->buffer[0] = 0xFF;
    manager->buffer[1] = JPEG_EOI;
    n = 2;
  }
  manager->src.next_input_byte = manager->buffer;
  manager->src.bytes_in_buffer = n;
  manager->at_start = FALSE;
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long num_bytes) {
  if (num_bytes <= 0) return;
  CJpegStreamManager* manager = SourceManager(info);
  size_t remaining = static_cast<size_t>(num_bytes);
  while (remaining > manager->src.bytes_in_buffer) {
    remaining -= manager->src.bytes_in_buffer;
    FillInputBuffer(info);
  }
  manager->src.next_input_byte += remaining;
  manager->src.bytes_in_buffer -= remaining;
}

void TermSource(j_decompress_ptr) {}

// ---- destination manager ----

CJpegStreamManager* DestinationManager(j_compress_ptr info) {
  return reinterpret_cast<CJpegStreamManager*>(info->dest);
}

void InitDestination(j_compress_ptr info) {
  CJpegStreamManager* manager = DestinationManager(info);
  manager->dest.next_output_byte = manager->buffer;
  manager->dest.free_in_buffer = JPEG_TRANSFER_SIZE;
}

boolean EmptyOutputBuffer(j_compress_ptr info) {
  CJpegStreamManager* manager = DestinationManager(info);
  if (manager->stream->Write(manager->buffer, 1, JPEG_TRANSFER_SIZE) != JPEG_TRANSFER_SIZE) {
    ERREXIT(info, JERR_FILE_WRITE);
  }
  manager->dest.next_output_byte = manager->buffer;
  manager->dest.free_in_buffer = JPEG_TRANSFER_SIZE;
  return TRUE;
}

void TermDestination(j_compress_ptr info) {
  CJpegStreamManager* manager = DestinationManager(info);
  const size_t n = JPEG_TRANSFER_SIZE - manager->dest.free_in_buffer;
  // Any short count is a lost tail of the file, not only a count of zero.
  if (n > 0 && manager->stream->Write(manager->buffer, 1, n) != n) ERREXIT(info, JERR_FILE_WRITE);
  manager->stream->Flush();
  if (manager->stream->HasError() != 0) ERREXIT(info, JERR_FILE_WRITE);
}

// ---- decode ----

// Smallest n/8 whose output covers the box; n = 8 (full size) when none smaller does.
void ChooseJpegScale(j_decompress_ptr info, int min_width, int min_height) {
  info->scale_denom = 8;
  for (unsigned n = 1; n <= 8; ++n) {
    info->scale_num = n;
    jpeg_calc_output_dimensions(info);
    const bool wide_enough = min_width <= 0 || info->output_width >= static_cast<JDIMENSION>(min_width);
    const bool high_enough = min_height <= 0 || info->output_height >= static_cast<JDIMENSION>(min_height);
    if (wide_enough && high_enough) return;
  }
}

// Adobe files store CMYK inverted, as the library hands it over: each of the first
// three samples times K / 255 is the red, green or blue level directly.
void CmykRowToBgr(const JSAMPLE* source, uint8_t* target, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x, source += 4, target += 3) {
    const unsigned k = source[3];
    target[0] = static_cast<uint8_t>(source[2] * k / 255);
    target[1] = static_cast<uint8_t>(source[1] * k / 255);
    target[2] = static_cast<uint8_t>(source[0] * k / 255);
  }
}

// ---- metadata ----

constexpr char kExifSignature[] = "Exif\0";  // with the string's own zero: "Exif\0\0"
constexpr size_t kExifSignatureSize = 6;
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // and its zero
constexpr size_t kXmpSignatureSize = sizeof(kXmpSignature);
constexpr char kExtendedXmpSignature[] = "http://ns.adobe.com/xmp/extension/";
constexpr size_t kExtendedXmpSignatureSize = sizeof(kExtendedXmpSignature);
// The largest payload one marker segment holds (its length field counts itself).
constexpr size_t kMaxSegmentPayload = 65533;

bool StartsWith(const jpeg_saved_marker_ptr m, const char* signature, size_t size) {
  return m->data_length >= size && std::memcmp(m->data, signature, size) == 0;
}

// Copies the saved segments into a new record on the image; the colour profile's parts
// are put together by AssembleIccProfile, and a profile it must leave out leaves a note.
// Runs between library calls and never lets an exception out, so no jump and no throw
// crosses it. False only when memory runs out.
bool KeepJpegMetadata(j_decompress_ptr info, CRasterImage* image) noexcept {
  try {
    auto metadata = std::make_shared<PhotoMetadata>();
    std::vector<IccSegment> icc_parts;
    for (jpeg_saved_marker_ptr m = info->marker_list; m != nullptr; m = m->next) {
      const JOCTET* data = m->data;
      const size_t length = m->data_length;
      if (m->marker == JPEG_APP0 + 1 && StartsWith(m, kExifSignature, kExifSignatureSize)) {
        // A second EXIF block is not one any reader looks at.
        if (metadata->exif.empty()) {
          TakeExifBlock(*metadata, data + kExifSignatureSize, length - kExifSignatureSize);
        }
      } else if (m->marker == JPEG_APP0 + 1 && StartsWith(m, kXmpSignature, kXmpSignatureSize)) {
        if (metadata->xmp.empty()) metadata->xmp.assign(data + kXmpSignatureSize, data + length);
      } else if (m->marker == JPEG_APP0 + 1 && StartsWith(m, kExtendedXmpSignature, kExtendedXmpSignatureSize)) {
        metadata->extended_xmp.emplace_back(data + kExtendedXmpSignatureSize, data + length);
      } else if (m->marker == JPEG_APP0 + 13 && StartsWith(m, kPhotoshopSignature, kPhotoshopSignatureSize)) {
        metadata->photoshop.emplace_back(data, data + length);
      } else if (m->marker == JPEG_APP0 + 2 && IsIccPart(data, length)) {
        icc_parts.push_back({data, length});
      } else if (m->marker == JPEG_COM) {
        metadata->comments.emplace_back(reinterpret_cast<const char*>(data), length);
      }
    }
    IccAssembly icc = AssembleIccProfile(icc_parts);
    metadata->icc = std::move(icc.profile);
    if (!icc.note.empty()) metadata->notes.push_back(std::move(icc.note));
    image->props.metadata = std::move(metadata);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

// ---- what the row source and sink share ----

namespace jpeg_internal {

void InitStreamManager(CJpegStreamManager* manager, CImageStream* stream) {
  manager->stream = stream;
  manager->dest.init_destination = InitDestination;
  manager->dest.empty_output_buffer = EmptyOutputBuffer;
  manager->dest.term_destination = TermDestination;
  manager->src.init_source = InitSource;
  manager->src.fill_input_buffer = FillInputBuffer;
  manager->src.skip_input_data = SkipInputData;
  manager->src.resync_to_restart = jpeg_resync_to_restart;
  manager->src.term_source = TermSource;
  manager->src.next_input_byte = nullptr;
  manager->src.bytes_in_buffer = 0;
  manager->at_start = TRUE;
}

void InitErrorManager(JpegErrorManager* error, CRasterImage* image) {
  jpeg_std_error(&error->pub);
  error->pub.error_exit = JpegErrorExit;
  error->pub.output_message = JpegIgnoreMessage;
  error->pub.emit_message = JpegEmitMessage;
  error->message_target = image->props.error_text;
  error->detail_target = image->props.error_detail;
}

std::vector<JpegSegment> JpegMetadataSegments(PhotoMetadata& metadata, int32_t width, int32_t height,
                                              std::vector<std::vector<JOCTET>>& store) {
  std::vector<JpegSegment> segments;
  auto add = [&](int marker, const char* signature, size_t signature_size, const uint8_t* data, size_t size,
                 const char* what) {
    if (signature_size + size > kMaxSegmentPayload) {
      metadata.notes.push_back(std::string(what) + " left out: too large for a JPEG segment");
      return;
    }
    std::vector<JOCTET>& payload = store.emplace_back();
    payload.reserve(signature_size + size);
    payload.insert(payload.end(), signature, signature + signature_size);
    payload.insert(payload.end(), data, data + size);
    segments.push_back({marker, nullptr, static_cast<unsigned int>(payload.size())});
  };
  store.reserve(4 + metadata.extended_xmp.size() + metadata.photoshop.size() + metadata.comments.size());
  std::vector<uint8_t> exif = ExifBlockForCopy(metadata, width, height);
  if (kExifSignatureSize + exif.size() > kMaxSegmentPayload) {
    // Some phones write EXIF blocks larger than a segment holds (a HEIF photo's may be
    // 190 KB). The photo's own directories, rebuilt without the maker note and the
    // preview, keep the date, camera and place.
    ExifDirectories directories;
    std::vector<std::string> ignored;
    if (ParseExifBlock(exif, &directories, &ignored) && !directories.Empty()) {
      std::vector<uint8_t> compact = SerializeExifDirectories(directories);
      if (kExifSignatureSize + compact.size() <= kMaxSegmentPayload) {
        exif = std::move(compact);
        metadata.notes.push_back("EXIF block too large for a JPEG segment: written without its maker note and preview");
      }
    }
  }
  if (!exif.empty()) add(JPEG_APP0 + 1, kExifSignature, kExifSignatureSize, exif.data(), exif.size(), "EXIF block");
  if (!metadata.xmp.empty()) {
    add(JPEG_APP0 + 1, kXmpSignature, kXmpSignatureSize, metadata.xmp.data(), metadata.xmp.size(), "XMP packet");
  }
  for (const auto& part : metadata.extended_xmp) {
    add(JPEG_APP0 + 1, kExtendedXmpSignature, kExtendedXmpSignatureSize, part.data(), part.size(), "extended XMP");
  }
  // The library numbers the profile's parts in one byte: 255 parts of 65519 bytes.
  constexpr size_t kMaxProfile = size_t{255} * 65519;
  if (metadata.icc.size() > kMaxProfile) {
    metadata.notes.push_back("colour profile left out: too large for a JPEG file");
  } else if (!metadata.icc.empty()) {
    segments.push_back({JPEG_APP0 + 2, nullptr, 0});  // written by the library
  }
  for (const auto& block : metadata.photoshop) add(JPEG_APP0 + 13, "", 0, block.data(), block.size(), "IPTC block");
  for (const std::string& text : metadata.comments) {
    add(JPEG_COM, "", 0, reinterpret_cast<const uint8_t*>(text.data()), text.size(), "comment");
  }
  // The payloads no longer move: point the segments at them.
  size_t next = 0;
  for (JpegSegment& segment : segments) {
    if (segment.marker == JPEG_APP0 + 2) {
      segment.data = metadata.icc.data();
      segment.length = static_cast<unsigned int>(metadata.icc.size());
    } else {
      segment.data = store[next++].data();
    }
  }
  return segments;
}

// Holds a jump point; see jpeg_internal.h before adding locals.
bool StartJpegDecode(JpegDecodeJob* job) {
  j_decompress_ptr info = &job->info;
  j_common_ptr common = reinterpret_cast<j_common_ptr>(info);
  CRasterImage* image = job->image;
  InitErrorManager(&job->error, image);
  info->err = &job->error.pub;
  if (setjmp(job->error.jump)) {
    job->rows_done = job->live ? info->output_scanline : 0;
    AbandonJpegDecode(job);
    return false;
  }
  jpeg_create_decompress(info);
  job->live = true;
  info->src = &job->io.src;
  info->client_data = job;
  job->progress.progress_monitor = JpegProgress;
  info->progress = &job->progress;

  const bool keep_metadata = image->props.keep_metadata != 0;
  if (keep_metadata) {
    jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(info, JPEG_APP0 + 13, 0xFFFF);
    jpeg_save_markers(info, JPEG_COM, 0xFFFF);
  }
  jpeg_read_header(info, TRUE);
  if (keep_metadata && !KeepJpegMetadata(info, image)) JpegFail(common, kNoMemoryText);
  // Checked before jpeg_start_decompress, which for a multi-scan file already holds the
  // whole picture's coefficients.
  const bool held_whole = !job->beyond_pixel_limit || jpeg_has_multiple_scans(info);
  if (held_whole && ImageTooLarge(info->image_width, info->image_height)) {
    job->error.too_large_width = info->image_width;
    job->error.too_large_height = info->image_height;
    JpegFail(common, kNoMemoryText);  // replaced by JpegCutKept
  }
  if (info->image_width == 0 || info->image_height == 0 ||
      (held_whole && !ImageSizeAllowed(info->image_width, info->image_height))) {
    JpegFail(common, kNoMemoryText);
  }
  info->mem->max_memory_to_use = JpegMemoryBudget(info);
  if (job->scaled) ChooseJpegScale(info, job->min_width, job->min_height);
  // Same conversion, same values; only the byte order of the output differs.
  if (info->out_color_space == JCS_RGB) info->out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(info);
  // Grey and BGR scanlines fit the picture's rows as they are (row_bytes >= width x
  // components): the library writes them in place. Everything else comes through a row
  // of the library's own.
  if (info->out_color_space != JCS_EXT_BGR && info->out_color_space != JCS_GRAYSCALE) {
    const size_t scanline_bytes = static_cast<size_t>(info->output_width) * static_cast<size_t>(info->output_components);
    job->scratch = (*info->mem->alloc_sarray)(common, JPOOL_IMAGE, static_cast<JDIMENSION>(scanline_bytes), 1);
  }
  return true;
}

bool AllocateJpegPicture(JpegDecodeJob* job, CRasterImage* picture, int32_t rows) {
  const int components = job->info.output_components;
  if (!picture->Allocate(static_cast<int32_t>(job->info.output_width), rows, 8 * components, FORMAT_JPG)) {
    job->image->SetErrorText(kNoMemoryText);
    AbandonJpegDecode(job);
    return false;
  }
  if (components == 1) picture->MakeGrayPalette();
  job->row_bytes = static_cast<size_t>(picture->props.row_bytes);
  job->output_started = true;
  return true;
}

// Holds a jump point; see jpeg_internal.h before adding locals.
JDIMENSION ReadJpegRows(JpegDecodeJob* job, uint8_t* const* rows, JDIMENSION count) {
  j_decompress_ptr info = &job->info;
  j_common_ptr common = reinterpret_cast<j_common_ptr>(info);
  const JDIMENSION want = std::min(count, kRowsPerCall);
  if (!job->live) return 0;
  if (setjmp(job->error.jump)) {
    job->rows_done = info->output_scanline;
    AbandonJpegDecode(job);
    return 0;
  }
  if (StopRequested(job->image->props.stop)) JpegFail(common, kStoppedText);
  if (job->scratch == nullptr) {
    // Our source never suspends, so no rows means the library is done early;
    // jpeg_finish_decompress then reports it.
    return jpeg_read_scanlines(info, const_cast<JSAMPARRAY>(rows), want);
  }
  const JDIMENSION got = jpeg_read_scanlines(info, job->scratch, 1);
  if (got == 1 && info->output_components == 4) {
    CmykRowToBgr(job->scratch[0], rows[0], info->output_width);
  } else if (got == 1) {
    // Two components, or more than four: the samples go in as they come, as far as
    // the row holds them; the rest of the row is cleared.
    const size_t scanline_bytes = static_cast<size_t>(info->output_width) * static_cast<size_t>(info->output_components);
    const size_t n = std::min(scanline_bytes, job->row_bytes);
    std::memcpy(rows[0], job->scratch[0], n);
    std::memset(rows[0] + n, 0, job->row_bytes - n);
  }
  return got;
}

// Holds a jump point; see jpeg_internal.h before adding locals.
bool FinishJpegDecode(JpegDecodeJob* job) {
  j_decompress_ptr info = &job->info;
  if (!job->live) return false;
  if (setjmp(job->error.jump)) {
    job->rows_done = info->output_scanline;
    AbandonJpegDecode(job);
    return false;
  }
  jpeg_finish_decompress(info);
  AbandonJpegDecode(job);
  return true;
}

void AbandonJpegDecode(JpegDecodeJob* job) {
  if (!job->live) return;
  jpeg_destroy_decompress(&job->info);
  job->live = false;
}

bool JpegCutKept(JpegDecodeJob* job) {
  CRasterImage* image = job->image;
  if (job->error.too_large_width != 0) {
    image->SetErrorText(ImageTooLargeText(job->error.too_large_width, job->error.too_large_height).c_str());
  }
  if (!job->error.hit_end) return false;
  // The file ended early. Once rows had come out (a sequential file ends inside its
  // scan, or only its end-of-image marker is missing), the picture is kept as far as it
  // came, black below, and marked truncated, as the other codecs do with a cut file;
  // callers refuse it as damaged. A file that ended before its first row (in its
  // header, or while the scans of a progressive file were still being read) has no
  // picture to keep: "photo is damaged".
  image->SetErrorDetail(job->error.end_text);
  if (!job->output_started || job->rows_done == 0) return false;
  image->SetErrorText("");
  image->props.truncated = true;
  return true;
}

std::string JpegEncodeRefusal(const CRasterImage& image) {
  // True colour means 24 bits here; an image without pixels has no palette either and
  // goes on to the library's "Empty JPEG image" refusal.
  const bool true_colour = image.header.biClrUsed == 0 && (image.header.biBitCount == 24 || image.dib == nullptr);
  const bool grey = image.dib != nullptr && image.header.biBitCount == 8 && image.IsGrayPalette();
  if (!true_colour && !grey) return "JPEG can save only RGB or GreyScale images";
  if (image.props.jpeg_subsampling > 3) {
    return "JPEG chroma subsampling " + std::to_string(image.props.jpeg_subsampling) +
           " is not one of 0 (default), 1 (4:4:4), 2 (4:2:2), 3 (4:2:0)";
  }
  return {};
}

void SetJpegEncodeFrame(j_compress_ptr info, const CRasterImage& image, int32_t height) {
  // An image without pixels goes in as 0 x 0, which the library refuses with its
  // own message before anything is written.
  const bool has_pixels = image.dib != nullptr;
  info->image_width = has_pixels ? static_cast<JDIMENSION>(image.GetWidth()) : 0;
  info->image_height = has_pixels ? static_cast<JDIMENSION>(height) : 0;
  if (image.header.biClrUsed != 0) {
    info->input_components = 1;
    info->in_color_space = JCS_GRAYSCALE;
  } else {
    info->input_components = 3;
    info->in_color_space = JCS_EXT_BGR;  // DIB rows as they are: blue, green, red
  }
  jpeg_set_defaults(info);
  jpeg_set_quality(info, image.props.jpeg_quality, TRUE);
  // The web-copy choices; with all three 0 nothing past the quality is set, so the file
  // is the baseline one the codec has always written. Only the luma's factors change:
  // the chroma components stay 1 x 1, so 2 x 2 luma is 4:2:0, 2 x 1 is 4:2:2 and
  // 1 x 1 is 4:4:4. A grey picture has no chroma to sample.
  if (info->in_color_space != JCS_GRAYSCALE && image.props.jpeg_subsampling != 0) {
    const int horizontal = image.props.jpeg_subsampling == 1 ? 1 : 2;
    const int vertical = image.props.jpeg_subsampling == 3 ? 2 : 1;
    info->comp_info[0].h_samp_factor = horizontal;
    info->comp_info[0].v_samp_factor = vertical;
  }
  if (image.props.jpeg_optimize != 0) info->optimize_coding = TRUE;
  // The library computes the Huffman tables of a progressive file itself either way.
  if (image.props.jpeg_progressive != 0) jpeg_simple_progression(info);
}

void WriteJpegSegments(j_compress_ptr info, const JpegSegment* segments, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const JpegSegment& segment = segments[i];
    if (segment.marker == JPEG_APP0 + 2) {
      jpeg_write_icc_profile(info, segment.data, segment.length);
    } else {
      jpeg_write_marker(info, segment.marker, segment.data, segment.length);
    }
  }
}

}  // namespace jpeg_internal

namespace {

// Reads every row of a started decode into the picture (allocated by
// AllocateJpegPicture): the top row first, into the last DIB row.
bool ReadJpegPicture(JpegDecodeJob* job, CRasterImage* image) {
  const JDIMENSION height = job->info.output_height;
  const int32_t top = static_cast<int32_t>(height) - 1;
  while (job->info.output_scanline < height) {
    const JDIMENSION y = job->info.output_scanline;
    JSAMPROW rows[kRowsPerCall];
    const JDIMENSION want = std::min(kRowsPerCall, height - y);
    for (JDIMENSION i = 0; i < want; ++i) rows[i] = image->RowPtr(top - static_cast<int32_t>(y + i));
    const JDIMENSION got = ReadJpegRows(job, rows, want);
    if (!job->live) return false;
    if (got == 0) break;
  }
  return true;
}

bool DecodeJpegInto(CRasterImage* image, CImageStream& stream, bool scaled, int min_width, int min_height) {
  JpegDecodeJob job{};
  InitStreamManager(&job.io, &stream);
  job.image = image;
  job.scaled = scaled;
  job.min_width = min_width;
  job.min_height = min_height;
  image->SetErrorDetail("");
  image->props.truncated = false;
  if (StartJpegDecode(&job) &&
      AllocateJpegPicture(&job, image, static_cast<int32_t>(job.info.output_height)) &&
      ReadJpegPicture(&job, image) && FinishJpegDecode(&job)) {
    return true;
  }
  if (!JpegCutKept(&job)) return false;
  const int32_t height = image->GetHeight();
  const size_t row_bytes = static_cast<size_t>(image->props.row_bytes);
  for (int32_t y = static_cast<int32_t>(job.rows_done); y < height; ++y) {
    std::memset(image->RowPtr(height - 1 - y), 0, row_bytes);
  }
  return true;
}

// ---- encode ----

// DIB rows lie bottom-up, so each next scanline the library reads starts below the
// one before, where the processor's prefetching (which follows the upward run of the
// row just read) has not gone. Asking early for the start of each row of the next
// group saves most of that stall (several percent of a whole encode).
void PrefetchRowStarts(const CRasterImage* image, int32_t first, JDIMENSION count) {
  constexpr size_t kLine = 64;
  const size_t span = std::min<size_t>(static_cast<size_t>(image->props.row_bytes), 16 * kLine);
  for (JDIMENSION i = 0; i < count; ++i) {
    const uint8_t* row = image->RowPtr(first - static_cast<int32_t>(i));
    if (!row) return;
    for (size_t k = 0; k < span; k += kLine) __builtin_prefetch(row + k);
  }
}

// Holds the jump point; see jpeg_internal.h before adding locals.
bool RunJpegEncode(JpegEncodeJob* job) {
  j_compress_ptr info = &job->info;
  CRasterImage* image = job->image;
  InitErrorManager(&job->error, image);
  info->err = &job->error.pub;
  if (setjmp(job->error.jump)) {
    jpeg_destroy_compress(info);
    return false;
  }
  jpeg_create_compress(info);
  info->dest = &job->io.dest;

  SetJpegEncodeFrame(info, *image, image->GetHeight());
  jpeg_start_compress(info, TRUE);
  WriteJpegSegments(info, job->segments, job->segment_count);

  const int32_t top = image->GetHeight() - 1;
  while (info->next_scanline < info->image_height) {
    const JDIMENSION y = info->next_scanline;
    JSAMPROW rows[kRowsPerCall];
    const JDIMENSION want = std::min(kRowsPerCall, info->image_height - y);
    for (JDIMENSION i = 0; i < want; ++i) rows[i] = image->RowPtr(top - static_cast<int32_t>(y + i));
    PrefetchRowStarts(image, top - static_cast<int32_t>(y + want), want);
    // The library only reads the rows it is given.
    if (jpeg_write_scanlines(info, rows, want) == 0) break;  // finish reports the shortfall
  }

  jpeg_finish_compress(info);
  jpeg_destroy_compress(info);
  return true;
}

}  // namespace

bool CJpegCodec::Decode(CImageStream& stream) { return DecodeJpegInto(this, stream, false, 0, 0); }

bool CJpegCodec::DecodeScaled(CImageStream& stream, int min_width, int min_height) {
  return DecodeJpegInto(this, stream, true, min_width, min_height);
}

bool CJpegCodec::Encode(CImageStream& stream) {
  const std::string refusal = JpegEncodeRefusal(*this);
  if (!refusal.empty()) {
    SetErrorText(refusal.c_str());
    return false;
  }
  // Prepared before the library runs: its jump back must not cross these vectors.
  std::vector<std::vector<JOCTET>> store;
  std::vector<JpegSegment> segments;
  if (props.metadata && dib != nullptr) {
    try {
      segments = JpegMetadataSegments(*props.metadata, GetWidth(), GetHeight(), store);
    } catch (const std::bad_alloc&) {
      SetErrorText(kNoMemoryText);
      return false;
    }
  }
  JpegEncodeJob job{};
  InitStreamManager(&job.io, &stream);
  job.image = this;
  job.segments = segments.data();
  job.segment_count = segments.size();
  return RunJpegEncode(&job);
}

bool DecodeJpegScaled(CImageStream& stream, CRasterImage& out, int min_width, int min_height) {
  CJpegCodec decoded;
  decoded.props.keep_metadata = out.props.keep_metadata;
  decoded.props.stop = out.props.stop;
  if (!decoded.DecodeScaled(stream, min_width, min_height)) {
    // Every failure carries a reason: the format's general one when the codec gave none,
    // as for a decode through the format table.
    out.SetErrorText(decoded.props.error_text[0] != '\0' ? decoded.props.error_text
                                                         : FindImageFormat(FORMAT_JPG)->read_failed);
    out.SetErrorDetail(decoded.props.error_detail);
    return false;
  }
  out.AdoptFrom(decoded);
  return true;
}
