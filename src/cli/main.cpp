// velmarin-cli: the batch resizer and the image layer from the command line.
#include <CLI/CLI.hpp>

#include "cli/commands.h"

// Parses the command line into exactly one sub-command and returns that sub-command's exit status.
// Each option is bound to a local struct, which the matching Run function reads only after
// parsing.
int main(int argc, char** argv) {
  CLI::App app{"Velmarin: resize a folder of photos in one batch, convert and inspect images."};
  app.set_version_flag("--version", std::string("velmarin-cli ") + VELMARIN_VERSION);
  // Giving no sub-command, or more than one, makes parse throw, and the program then exits through
  // the catch below.
  app.require_subcommand(1);

  BatchSettings resize;
  ResizeRun resize_run;
  // AddResizeCommand binds every resize option to `resize` and `resize_run`, including the filter
  // checks shared with convert.
  CLI::App* resize_cmd = AddResizeCommand(app, resize, resize_run);

  ConvertOptions convert;
  CLI::App* convert_cmd = app.add_subcommand(
      "convert", "Load an image in any format Velmarin reads and save it in any it writes "
                 "(bmp gif jpg png ico tif tga webp avif; pcx and heif are read only).");
  convert_cmd->add_option("IN", convert.input, "Image to read")->required();
  convert_cmd->add_option("OUT", convert.output, "Image to write")->required();
  convert_cmd->add_option("--format", convert.format, "Format to write (default: by OUT's extension)");
  convert_cmd->add_option("--input-format", convert.input_format,
                          "Format to read (default: by IN's extension, else by its first bytes)");
  convert_cmd->add_option("--frame", convert.frame, "Frame or sub-image to read from GIF, ICO and TIFF")
      ->capture_default_str();
  convert_cmd->add_option("--quality", convert.quality, "Quality of the lossy formats (jpg, webp, avif), 1 to 100 (default 100, as the batch's copies)");
  convert_cmd->add_flag("--lossless", convert.lossless, "Write a format with a lossless mode (webp) losslessly");
  convert_cmd->add_option("--scale", convert.scale, "Scale to this percentage of the size, as the batch does");
  CLI::Option* convert_fast = convert_cmd->add_flag("--fast", convert.fast, "Nearest-neighbour scaling (lower quality)");
  // The lambda stores the chosen filter in convert.filter. AddFilterOptions rejects --fast
  // combined with any filter other than nearest while parsing.
  AddFilterOptions(
      *convert_cmd, convert_fast, [&convert](ResizeFilter filter) { convert.filter = filter; }, convert.linear);
  // --strip clears keep_metadata. RunConvert applies --strip-location only while keep_metadata is
  // still true, so --strip already covers it.
  convert_cmd->add_flag_callback("--strip", [&convert] { convert.keep_metadata = false; },
                                 "Leave out the photo information (EXIF, XMP, IPTC, comments, text); "
                                 "the colour profile stays");
  convert_cmd->add_flag("--strip-location", convert.strip_location,
                        "Leave out only where the photo was taken (GPS position, place names); the rest stays");

  std::vector<std::string> info_files;
  CLI::App* info_cmd = app.add_subcommand(
      "info", "Print each image's size, bit depth, palette, frames, resolution and alpha, or why it cannot be read.");
  info_cmd->add_option("FILE", info_files, "Images to inspect")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, version or error and returns a code. Code 0 (help or version)
    // exits with kExitOk, and any other code exits with kExitUsage, so a bad command line always
    // gives 2.
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  // A sub-command tests true only when it was given. require_subcommand(1) makes exactly one of
  // these true, so the final return is only a fallback.
  if (*resize_cmd) return RunResize(resize, resize_run);
  if (*convert_cmd) return RunConvert(convert);
  if (*info_cmd) return RunInfo(info_files);
  return kExitUsage;
}
