// Folder layouts a batch refuses before it writes anything: with --recursive an output
// or thumbnail folder inside the input folder or holding it, however spelled; and in
// every batch a target that would replace a photo of the same run.
#include "job/target_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "job/batch_plan.h"
#include "job/job_test_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using jobtest::RecordingOwner;
using jobtest::WritePhoto;

// Every case builds the same tree under a temporary folder: in/sub, P/in and links to in and to P.
// It then requires the layout check alone and full batch planning to give the same refusal text.
TEST(RecursiveLayout, FoldersInsideOrAroundTheInputAreRefusedHoweverSpelled) {
  struct Case {
    const char* what;
    const char* input;  // below the temporary folder
    const char* out;
    const char* thumbs;  // "" for none
    bool recursive;
    const char* refusal;  // with {in}, {out}, {thumbs} standing for the folders as given; "" when allowed
  };
  // The placeholders are filled in per case, so one message serves every spelling of the same
  // layout.
  const char* const kOutInside = "the output folder {out} lies inside the input folder {in}: with --recursive its "
                                 "copies would land among the photos";
  const char* const kThumbsInside = "the thumbnail folder {thumbs} lies inside the input folder {in}: with "
                                    "--recursive its thumbnails would land among the photos";
  const char* const kInputInsideOut = "the input folder {in} lies inside the output folder {out}: with --recursive "
                                      "the copies of photos in its sub-folders would land on the photos";
  // The last three cases expect no refusal. The "in2" and "in-thumbs" case shows that a name
  // starting with the input folder's name does not count as inside it.
  const std::vector<Case> cases = {
      {"output in a sub-folder", "in", "in/sub", "", true, kOutInside},
      {"output to be made below the input", "in", "in/new/deeper", "", true, kOutInside},
      {"spelled with '.', '..' and a trailing '/'", "in/", "in/./sub/../sub/", "", true, kOutInside},
      {"through a link to the input", "in", "link-to-in/sub", "", true, kOutInside},
      {"thumbnails inside", "in", "out", "in/thumbs", true, kThumbsInside},
      {"input inside the output", "P/in", "P", "", true, kInputInsideOut},
      {"input inside the output, through a link", "P/in", "link-to-P/", "", true, kInputInsideOut},
      {"output is the input", "in", "link-to-in", "",  true,
       "the output folder {out} is the input folder {in}: with --recursive its copies would land among the photos"},
      {"without --recursive nothing below is walked", "in", "in/sub", "in/thumbs", false, ""},
      {"a sibling whose name begins with the input's", "in", "in2", "in-thumbs", true, ""},
      {"beside each other", "P/in", "P/out", "P/thumbs", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "in" / "sub");
    fs::create_directories(dir.path() / "P" / "in");
    // The links are made in every case, even where unused, so that cases differ only in the
    // folders given.
    fs::create_directory_symlink(dir.path() / "in", dir.path() / "link-to-in");
    fs::create_directory_symlink(dir.path() / "P", dir.path() / "link-to-P");
    BatchSettings settings;
    settings.inputDir = dir.str(c.input);
    settings.outputDir = dir.str(c.out);
    // An empty thumbnail entry stays an empty setting instead of being joined to the temporary
    // folder.
    settings.thumbDir = *c.thumbs ? dir.str(c.thumbs) : "";
    settings.recursive = c.recursive;
    // {in} takes CleanInputFolder's form of the input, while {out} and {thumbs} stay as typed. So
    // "in/./sub/../sub/" is expected verbatim. Only the first occurrence of each key is replaced.
    std::string expected = c.refusal;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", CleanInputFolder(settings.inputDir)},
                                     {"{out}", settings.outputDir}, {"{thumbs}", settings.thumbDir}}) {
      if (const size_t at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
    }
    // Planning must pass the layout refusal through unchanged.
    EXPECT_EQ(RecursiveLayoutRefusal(settings, CleanInputFolder(settings.inputDir)), expected);
    EXPECT_EQ(PlanBatch(settings).error, expected);
  }
}

// Runs a real ResizeJob on two layouts where a copy would land on a photo. The job must report
// exactly one error and no outcomes. It must still signal the finish once, leave the threatened
// photo byte-for-byte unchanged and not create the thumbnail folder.
TEST(RecursiveLayout, TheJobRefusesBeforeWritingAnything) {
  struct Case {
    const char* what;
    const char* input;
    const char* out;
    const char* photo;       // the photo the copy of another would have replaced
    const char* refusal_start;
  };
  const std::vector<Case> cases = {
      // The copy of in/a.jpg would have replaced in/sub/a.jpg.
      {"resize in in/sub --recursive", "in", "in/sub", "in/sub/a.jpg", "the output folder "},
      // The copy of P/in/in/z.jpg would have replaced P/in/z.jpg.
      {"resize P/in P --recursive", "P/in", "P", "P/in/z.jpg", "the input folder "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "in" / "sub");
    // Both trees are made in each case, so either case's layout is present.
    fs::create_directories(dir.path() / "P" / "in" / "in");
    // Same-named photos are written at different sizes, so an overwrite would change the bytes
    // compared at the end.
    WritePhoto(dir.path() / "in" / "a.jpg", FORMAT_JPG, 40, 30);
    WritePhoto(dir.path() / "in" / "sub" / "a.jpg", FORMAT_JPG, 60, 50);
    WritePhoto(dir.path() / "P" / "in" / "z.jpg", FORMAT_JPG, 60, 50);
    WritePhoto(dir.path() / "P" / "in" / "in" / "z.jpg", FORMAT_JPG, 40, 30);
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(dir.path() / c.photo);
    RecordingOwner owner;
    JobSettings s;
    s.inputDir = dir.str(c.input);
    s.outputDir = dir.str(c.out);
    s.thumbDir = dir.str("thumbs");
    s.recursive = true;
    s.owner = &owner;
    ResizeJob(&s);
    ASSERT_EQ(owner.errors.size(), 1u);
    // rfind with position 0 returns 0 only when the error begins with the expected prefix. The
    // rest of the message holds temporary paths.
    EXPECT_EQ(owner.errors[0].rfind(c.refusal_start, 0), 0u) << owner.errors[0];
    EXPECT_TRUE(owner.outcomes.empty());
    // The finish signal comes even when the job refuses to start.
    EXPECT_EQ(owner.finished, 1);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / c.photo), before);
    EXPECT_FALSE(fs::exists(dir.path() / "thumbs"));
  }
}

// PlanBatch must refuse when a target it would write is a photo of the same run. Each case reaches
// that photo a different way: through a symlink in the thumbnail folder, as a listed file inside
// the output folder, through a photo that is itself a link into the output folder, or through a
// hard link. The refusal leaves the plan with no tasks.
TEST(TargetOverPhoto, AnyTargetThatIsAPhotoOfTheRunRefusesTheBatch) {
  struct Case {
    const char* what;
    const char* target;  // the target that would have replaced the photo
    const char* source;  // the photo it is made from
    const char* photo;   // the photo it would have replaced
  };
  const std::vector<Case> cases = {
      {"a thumbnail folder holding the photo through a link", "thumbs/a.bmp", "in/a.bmp", "in/a.bmp"},
      {"a listed photo in the output folder", "in/sub/c.jpg", "in/c.jpg", "in/sub/c.jpg"},
      {"a photo that is a link into the output folder", "out/l.jpg", "in/l.jpg", "in/l.jpg"},
      {"a photo hard-linked into the output folder", "out/h.png", "in/h.png", "in/h.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "sub");
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "thumbs");
    BatchSettings settings;
    settings.inputDir = in.string();
    settings.outputDir = dir.str("out");
    settings.thumbDir = dir.str("thumbs");
    const std::string what = c.what;
    // The layout is chosen by words in the case text. The thumbnail case also contains "a link",
    // so this check must come before the "a link" one.
    if (what.find("thumbnail folder") != std::string::npos) {
      WritePhoto(in / "a.bmp", FORMAT_BMP);
      fs::create_symlink("../in/a.bmp", dir.path() / "thumbs" / "a.bmp");
    } else if (what.find("listed") != std::string::npos) {
      WritePhoto(in / "c.jpg", FORMAT_JPG);
      WritePhoto(in / "sub" / "c.jpg", FORMAT_JPG);
      // With in/sub as the output folder and both files listed, the copy of in/c.jpg would land on
      // in/sub/c.jpg. Thumbnails are turned off so that only copies count.
      settings.outputDir = (in / "sub").string();
      settings.thumbDir.clear();
      settings.useFileList = true;
      settings.fileList = {"c.jpg", "sub/c.jpg"};
    } else if (what.find("a link") != std::string::npos) {
      WritePhoto(dir.path() / "out" / "l.jpg", FORMAT_JPG);
      // in/l.jpg points at out/l.jpg, so writing its copy to out/l.jpg would replace the very file
      // the photo reads from.
      fs::create_symlink(dir.path() / "out" / "l.jpg", in / "l.jpg");
    } else {
      WritePhoto(in / "h.png", FORMAT_PNG);
      // A hard link shares the file itself rather than a path, so the two names cannot be matched
      // as text.
      fs::create_hard_link(in / "h.png", dir.path() / "out" / "h.png");
    }
    const BatchPlan plan = PlanBatch(settings);
    // Only the thumbnail case's target ends in .bmp, so the extension picks the word the message
    // uses.
    const std::string kind = std::string(c.target).ends_with(".bmp") ? "thumbnail " : "copy ";
    EXPECT_EQ(plan.error, "the " + kind + dir.str(c.target) + " of " + dir.str(c.source) +
                              " would replace the photo " + dir.str(c.photo));
    EXPECT_TRUE(plan.tasks.empty());
  }
}

}  // namespace
