/*
 * Checks PlanBatch, which turns BatchSettings into a BatchPlan: PhotoTasks in sorted order, each
 * with source, relative path, formats and copy and thumbnail targets, beside a listed-file count,
 * passed-over files, problems and an error. Inputs are built in a TempDir from files that hold
 * only a format signature and filler, since the plan reads a file's first bytes to tell its format
 * and decodes nothing. Settings points in/ and the chosen output and thumbnail folders at the
 * TempDir, and TargetLines prints each task relative to it so expectations stay short. The tests
 * cover target naming and collisions, which files count as photos, recursion through links, path
 * limits, file lists, output format and suffix, and sharding; ShardOf and PhotoFormatOfName are
 * then checked on their own.
 */
#include "job/batch_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "image/raster_image.h"
#include "job/job_test_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// First bytes that make the content sniff announce a format; the plan decodes nothing.
const std::map<int32_t, std::string> kSignature = {
    {FORMAT_JPG, "\xFF\xD8\xFF\xE0"}, {FORMAT_PNG, "\x89PNG\r\n\x1A\n"}, {FORMAT_BMP, "BM\x36\x00"}};

// Parent folders are made first, so a photo can be put at any depth.
void Put(const fs::path& path, int32_t format = FORMAT_JPG) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << kSignature.at(format) << "rest";
}

// Each task as "relative -> copy | thumb", paths relative to the temporary folder.
std::vector<std::string> TargetLines(const BatchPlan& plan, const testsupport::TempDir& dir) {
  std::vector<std::string> lines;
  // root ends in '/', so a stripped path reads out/a.jpg; a path outside the temporary folder, or
  // an empty thumb_path, is kept as it is.
  const std::string root = dir.str() + "/";
  auto strip = [&](const std::string& path) {
    return path.rfind(root, 0) == 0 ? path.substr(root.size()) : path;
  };
  for (const PhotoTask& task : plan.tasks) {
    lines.push_back(task.relative + " -> " + strip(task.copy_path) + " | " + strip(task.thumb_path));
  }
  return lines;
}

BatchSettings Settings(const testsupport::TempDir& dir, const std::string& out, const std::string& thumbs) {
  BatchSettings settings;
  settings.inputDir = dir.str("in");
  // An empty name leaves the folder unset rather than pointing it at the temporary folder itself.
  settings.outputDir = out.empty() ? "" : dir.str(out);
  settings.thumbDir = thumbs.empty() ? "" : dir.str(thumbs);
  return settings;
}

TEST(PlanBatch, EveryTargetOfARunIsADistinctFileInSortedOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> photos;
    const char* thumbs;  // thumbnail folder below the temporary folder
    std::vector<std::string> expected;
  };
  // a.1.jpg sorts first and takes a.bmp, a.2.jpg keeps its .2, and a.png falls to a.png.bmp; when
  // thumbnails share the copies' folder each thumbnail takes the whole name plus .bmp, so c.bmp's
  // thumbnail never replaces its copy, and y.bmp, whose y.bmp.bmp is another photo's copy, ends at
  // y.bmp-2.bmp.
  const std::vector<Case> cases = {
      {"names that share the part before the first dot",
       {"a.png", "a.2.jpg", "a.1.jpg"},
       "thumbs",
       {"a.1.jpg -> out/a.1.jpg | thumbs/a.bmp", "a.2.jpg -> out/a.2.jpg | thumbs/a.2.bmp",
        "a.png -> out/a.png | thumbs/a.png.bmp"}},
      {"thumbnail folder = output folder: copies keep their names",
       {"c.jpg", "c.bmp"},
       "out",
       {"c.bmp -> out/c.bmp | out/c.bmp.bmp", "c.jpg -> out/c.jpg | out/c.jpg.bmp"}},
      {"the same folder spelled differently is still one folder",
       {"c.bmp"},
       "in/../out/",
       {"c.bmp -> out/c.bmp | in/../out/c.bmp.bmp"}},
      {"when every longer name is taken a number follows",
       {"y.bmp.bmp", "y.bmp"},
       "out",
       {"y.bmp -> out/y.bmp | out/y.bmp-2.bmp", "y.bmp.bmp -> out/y.bmp.bmp | out/y.bmp.bmp.bmp"}},
      {"no thumbnail folder", {"b.jpg", "a.jpg"}, "", {"a.jpg -> out/a.jpg | ", "b.jpg -> out/b.jpg | "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    for (const std::string& photo : c.photos) Put(dir.path() / "in" / photo);
    // An empty thumbs in a case leaves thumb_path empty, which TargetLines prints as nothing after
    // the bar.
    const BatchPlan plan = PlanBatch(Settings(dir, "out", c.thumbs));
    EXPECT_EQ(plan.error, "");
    EXPECT_EQ(TargetLines(plan, dir), c.expected);
  }
}

TEST(PlanBatch, RenamedTargetsCarryANote) {
  testsupport::TempDir dir;
  // Both photos want a.bmp; the one sorted second gets a.2.bmp and the note.
  for (const char* photo : {"a.1.jpg", "a.2.jpg"}) Put(dir.path() / "in" / photo);
  const BatchPlan plan = PlanBatch(Settings(dir, "out", "thumbs"));
  ASSERT_EQ(plan.tasks.size(), 2u);
  EXPECT_TRUE(plan.tasks[0].notes.empty());
  EXPECT_EQ(plan.tasks[1].notes, std::vector<std::string>{"thumbnail written as a.2.bmp (a.bmp was taken)"});
}

TEST(PlanBatch, OnlyTheFolderOwnFilesWhoseOwnNameMakesThemPhotos) {
  testsupport::TempDir dir;
  // A folder named like a photo neither makes its files photos nor hides b.png.
  const fs::path in = dir.path() / "in" / "trip.jpg";
  Put(in / "b.png", FORMAT_PNG);
  std::ofstream(in / "notes.txt") << "text";
  Put(in / "sub" / "deeper.jpg");
  Put(dir.path() / "elsewhere" / "far.jpg");
  // link.jpg leads to a folder holding a photo and root leads to /; neither is listed or entered.
  fs::create_directory_symlink(dir.path() / "elsewhere", in / "link.jpg");
  fs::create_directory_symlink("/", in / "root");
  Put(in / ".hidden.jpg");

  BatchSettings settings = Settings(dir, "out", "thumbs");
  settings.inputDir = in.string() + "/";  // a trailing '/' changes nothing
  const BatchPlan plan = PlanBatch(settings);
  // Three files sit directly in the folder (b.png, notes.txt and .hidden.jpg); sub is not entered
  // without recursion and the two links are not counted.
  EXPECT_EQ(plan.listed_files, 3);
  ASSERT_EQ(plan.tasks.size(), 2u);
  // .hidden.jpg sorts before b.png because '.' comes before 'b'; it gets a copy but no thumbnail.
  EXPECT_EQ(plan.tasks[0].relative, ".hidden.jpg");
  EXPECT_EQ(plan.tasks[0].source, (in / ".hidden.jpg").string());
  EXPECT_EQ(plan.tasks[0].thumb_path, "");
  EXPECT_EQ(plan.tasks[0].notes, std::vector<std::string>{"hidden photo: no thumbnail"});
  EXPECT_EQ(plan.tasks[1].relative, "b.png");
  EXPECT_EQ(plan.tasks[1].format, FORMAT_PNG);
}

TEST(PlanBatch, ContentDecidesTheFormatAndTheNameStays) {
  struct Case {
    const char* name;
    int32_t content;  // -1: no known signature
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"x.jpg", FORMAT_PNG, FORMAT_PNG},
      {"e.bmp.png", FORMAT_PNG, FORMAT_PNG},
      {"f.png", FORMAT_BMP, FORMAT_BMP},
      {"g.jpg", FORMAT_JPG, FORMAT_JPG},
      {"notes.jpg", -1, FORMAT_JPG},  // unknown content: the name decides, and its read fails
      {"h.jpg.xmp", FORMAT_JPG, FORMAT_JPG},  // a picture whatever its last extension
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    if (c.content < 0) {
      fs::create_directories(dir.path() / "in");
      std::ofstream(dir.path() / "in" / c.name) << "not a picture";
    } else {
      Put(dir.path() / "in" / c.name, c.content);
    }
  }
  const BatchPlan plan = PlanBatch(Settings(dir, "out", ""));
  // No thumbnail folder is set, so only copy targets are checked.
  ASSERT_EQ(plan.tasks.size(), cases.size());
  for (const PhotoTask& task : plan.tasks) {
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& k) { return task.relative == k.name; });
    ASSERT_NE(c, cases.end());
    EXPECT_EQ(task.format, c->expected) << c->name;
    EXPECT_EQ(task.copy_format, c->expected) << c->name;
    // The copy keeps the input's own name even where the content names another format, while
    // copy_format follows the content.
    EXPECT_EQ(task.copy_path, dir.str("out/") + c->name);
  }
}

TEST(PlanBatch, SidecarsAndBackupsBesidePhotosArePassedOverNotFailed) {
  struct Case {
    const char* name;
    int32_t content;  // -1: no picture
    bool all_formats;
    const char* expected;  // "photo", "" (no photo, said nowhere) or the reason it is passed over for
  };
  // A name with a photo extension followed by another one, and no picture inside, is passed over
  // with a reason; one with no jpg, bmp or png in it is skipped without a word, so scan.tiff.bak
  // is silent even with all formats while scan.bmp.tiff.bak gets a reason; a name whose last
  // extension is a photo's is planned and fails later when read.
  const std::vector<Case> cases = {
      {"DSC_0001.jpg", FORMAT_JPG, false, "photo"},
      {"DSC_0001.jpg.xmp", -1, false, "no picture inside, and .xmp is not a photo extension"},
      {"DSC_0001.JPG.json", -1, false, "no picture inside, and .json is not a photo extension"},
      {"DSC_0001.jpg.pp3", -1, false, "no picture inside, and .pp3 is not a photo extension"},
      {"DSC_0001.jpg~", -1, false, "no picture inside, and .jpg~ is not a photo extension"},
      {"DSC_0001.jpg.bak", -1, false, "no picture inside, and .bak is not a photo extension"},
      {"IMG_0002.png.aae", -1, false, "no picture inside, and .aae is not a photo extension"},
      {"IMG_0002.aae", -1, false, ""},  // no photo by its name at all
      {"kept.jpg.bak", FORMAT_JPG, false, "photo"},  // a picture under any name is one
      {"broken.jpg", -1, false, "photo"},  // a photo's extension: it fails when read
      {"broken.BMP", -1, false, "photo"},
      {"broken.tiff", -1, true, "photo"},
      {"scan.tiff.bak", -1, true, ""},
      {"scan.bmp.tiff.bak", -1, true, "no picture inside, and .bak is not a photo extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "in");
    if (c.content < 0) {
      // This text matches none of the signatures, so the file counts as holding no picture.
      std::ofstream(dir.path() / "in" / c.name) << "<x:xmpmeta>";
    } else {
      Put(dir.path() / "in" / c.name, c.content);
    }
    BatchSettings settings = Settings(dir, "out", "");
    settings.allFormats = c.all_formats;
    const BatchPlan plan = PlanBatch(settings);
    // Each case's folder holds just the one file, so listed_files is 1 whether or not it becomes a
    // task.
    EXPECT_EQ(plan.listed_files, 1);
    EXPECT_EQ(plan.tasks.size(), std::string(c.expected) == "photo" ? 1u : 0u);
    // !*c.expected holds for the empty reason: such a file shows up in neither tasks nor
    // passed_over.
    if (std::string(c.expected) == "photo" || !*c.expected) {
      EXPECT_TRUE(plan.passed_over.empty());
      continue;
    }
    ASSERT_EQ(plan.passed_over.size(), 1u);
    EXPECT_EQ(plan.passed_over[0].relative, c.name);
    EXPECT_EQ(plan.passed_over[0].path, dir.str("in/") + c.name);
    EXPECT_EQ(plan.passed_over[0].reason, c.expected);
  }
}

TEST(PlanBatch, MissingInputFolderIsAnErrorNotAnEmptyBatch) {
  testsupport::TempDir dir;
  // This TempDir has no in/ folder, and the plan must report that rather than return an empty
  // batch.
  const BatchPlan plan = PlanBatch(Settings(dir, "out", ""));
  EXPECT_TRUE(plan.tasks.empty());
  EXPECT_NE(plan.error.find("cannot read the input folder"), std::string::npos) << plan.error;
}

TEST(PlanBatch, RecursionMirrorsSubFoldersNeverLoopsNorLeavesTheInput) {
  struct Case {
    const char* what;
    const char* out;
    const char* thumbs;
  };
  const std::vector<Case> cases = {
      {"output and thumbnails beside the input", "out", "thumbs"},
      {"the same folders spelled otherwise", "in/../out/", "in/sub/../../thumbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const fs::path in = dir.path() / "in";
    Put(in / "a.jpg");
    Put(in / "sub" / "b.jpg");
    Put(in / "sub" / "deeper" / "c.png", FORMAT_PNG);
    // With out spelled in/../out/, the output still lies beside the input, so this earlier copy
    // must not turn into a task.
    Put(dir.path() / "out" / "a.jpg");  // a copy of an earlier run
    Put(dir.path() / "elsewhere" / "far.jpg");
    // sub/loop leads back to the input itself and away leads outside it; the expected lines show
    // neither is followed.
    fs::create_directory_symlink(in, in / "sub" / "loop");
    fs::create_directory_symlink(dir.path() / "elsewhere", in / "away");

    BatchSettings settings = Settings(dir, c.out, c.thumbs);
    settings.recursive = true;
    const BatchPlan plan = PlanBatch(settings);
    EXPECT_EQ(plan.error, "");
    // out keeps the case's own spelling, with '/' added unless it already ends in one; no thumbs
    // value here ends in '/'.
    const std::string out = std::string(c.out) + (std::string(c.out).back() == '/' ? "" : "/");
    const std::string thumbs = std::string(c.thumbs) + "/";
    EXPECT_EQ(TargetLines(plan, dir), (std::vector<std::string>{
                                        "a.jpg -> " + out + "a.jpg | " + thumbs + "a.bmp",
                                        "sub/b.jpg -> " + out + "sub/b.jpg | " + thumbs + "sub/b.bmp",
                                        "sub/deeper/c.png -> " + out + "sub/deeper/c.png | " + thumbs + "sub/deeper/c.bmp",
                                    }));
    EXPECT_TRUE(plan.problems.empty());
  }
}

TEST(PlanBatch, APhotoPastThePathLimitIsAProblemNotLostInSilence) {
  testsupport::TempDir dir;
  const std::string name(200, 'n');
  fs::create_directories(dir.path() / "in");
  ASSERT_EQ(jobtest::MakeChain(dir.path() / "in", 22, name, {0, 5, 21}, {}).size(), 3u);
  BatchSettings settings = Settings(dir, "out", "");
  settings.recursive = true;
  const BatchPlan plan = PlanBatch(settings);
  ASSERT_EQ(plan.tasks.size(), 2u);
  EXPECT_EQ(plan.tasks[0].relative, "f0.jpg");
  // The photo at level 5 sits below five 200-character folders: 5 * 201 for the names and their
  // slashes, plus 6 for f5.jpg.
  EXPECT_EQ(plan.tasks[1].relative.size(), 5 * 201 + 6);
  EXPECT_EQ(plan.listed_files, 3);
  std::string deepest = dir.str("in");
  for (int level = 0; level < 21; ++level) deepest += "/" + name;
  // The photo at level 21 lies below 21 * 201 characters of folders, so it is counted as listed
  // but becomes a problem instead of a task.
  EXPECT_EQ(plan.problems, std::vector<std::string>{deepest + "/f21.jpg: path longer than the system allows"});
  EXPECT_EQ(testsupport::RunCommand("rm -rf '" + dir.str("in") + "'"), 0);
}

TEST(PlanBatch, SelectionAndOutputOptionsNameTheCopies) {
  struct Case {
    const char* what;
    std::vector<std::string> photos;
    bool all_formats;
    int32_t format;
    const char* suffix;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> many = {"a.jpeg", "b.JPE", "c.tif", "d.TIFF", "e.gif",
                                         "f.tga",  "g.pcx", "h.ico", "i.txt",  "j.jpg"};
  // Without all_formats only j.jpg counts, since the other names hold no jpg, bmp or png; with it
  // every name but i.txt is taken and g.pcx's copy becomes g.png; with PNG for all, a.png keeps
  // its own name and a.jpg, whose a.png is taken, becomes a.jpg.png; a suffix goes before the last
  // extension, so a.b.jpg becomes a.b_small.jpg.
  const std::vector<Case> cases = {
      {"the usual three", many, false, -1, "", {"j.jpg -> out/j.jpg | "}},
      {"all formats; PCX copies become PNG",
       many,
       true,
       -1,
       "",
       {"a.jpeg -> out/a.jpeg | ", "b.JPE -> out/b.JPE | ", "c.tif -> out/c.tif | ", "d.TIFF -> out/d.TIFF | ",
        "e.gif -> out/e.gif | ", "f.tga -> out/f.tga | ", "g.pcx -> out/g.png | ", "h.ico -> out/h.ico | ",
        "j.jpg -> out/j.jpg | "}},
      {"a PCX copy keeps clear of a PNG's own name",
       {"a.pcx", "a.png"},
       true,
       -1,
       "",
       {"a.pcx -> out/a.pcx.png | ", "a.png -> out/a.png | "}},
      {"one format for all; the photo that has the name keeps it",
       {"a.jpg", "a.png", "b.JPG"},
       false,
       FORMAT_PNG,
       "",
       {"a.jpg -> out/a.jpg.png | ", "a.png -> out/a.png | ", "b.JPG -> out/b.png | "}},
      {"suffix before the last extension", {"a.b.jpg", "c.png"}, false, -1, "_small",
       {"a.b.jpg -> out/a.b_small.jpg | ", "c.png -> out/c_small.png | "}},
      {"format and suffix", {"c.bmp"}, false, FORMAT_TIF, "-s", {"c.bmp -> out/c-s.tif | "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    for (const std::string& photo : c.photos) {
      fs::create_directories(dir.path() / "in");
      // The content matches no signature, so formats come from the names alone.
      std::ofstream(dir.path() / "in" / photo) << "content the sniff does not know";
    }
    BatchSettings settings = Settings(dir, "out", "");
    settings.allFormats = c.all_formats;
    settings.outputFormat = c.format;
    settings.suffix = c.suffix;
    EXPECT_EQ(TargetLines(PlanBatch(settings), dir), c.expected);
  }
}

TEST(PlanBatch, FileListTakesPhotosInsideTheInputOnly) {
  testsupport::TempDir dir;
  const fs::path in = dir.path() / "in";
  Put(in / "a.jpg");
  Put(in / "sub" / "b.jpg");
  Put(in / "noname", FORMAT_PNG);  // a listed photo is known by its content too
  std::ofstream(in / "notes.txt") << "text";
  Put(dir.path() / "elsewhere" / "far.jpg");
  fs::create_directory_symlink(dir.path() / "elsewhere", in / "link");

  BatchSettings settings = Settings(dir, "out", "");
  settings.useFileList = true;
  // The list holds a relative name, an absolute path to the same photo as a.jpg and a.jpg itself,
  // blank and carriage-return lines, and lines naming something outside, missing, not a photo, or
  // a folder.
  settings.fileList = {"sub/b.jpg", (in / "a.jpg").string(), "a.jpg", "", "\r", "noname\r", "../elsewhere/far.jpg",
                       "link/far.jpg", "missing.jpg", "notes.txt", "sub"};
  const BatchPlan plan = PlanBatch(settings);
  EXPECT_EQ(TargetLines(plan, dir),
            (std::vector<std::string>{"a.jpg -> out/a.jpg | ", "noname -> out/noname | ", "sub/b.jpg -> out/sub/b.jpg | "}));
  // One problem per bad line: the repeated a.jpg and the blank lines add none.
  EXPECT_EQ(plan.problems.size(), 5u);
  for (const char* reason : {"../elsewhere/far.jpg: not inside", "link/far.jpg: not inside", "missing.jpg: not found",
                             "notes.txt: not a photo", "sub: not a file"}) {
    // Only the start of each problem is fixed, so a prefix match is used.
    EXPECT_TRUE(std::any_of(plan.problems.begin(), plan.problems.end(),
                            [&](const std::string& p) { return p.rfind(reason, 0) == 0; }))
        << reason;
  }
}

TEST(PlanBatch, FileListLinesNameFilesFromTheInputOrTheWorkingFolder) {
  struct Case {
    const char* line;
    const char* expected;  // the photo's path relative to the input, or "problem: " and the problem's text
  };
  const std::vector<Case> cases = {
      {"a.JPG", "a.JPG"},
      {"in/a.JPG", "a.JPG"},  // as `find in -name '*.JPG'` prints it
      {"./in/sub/b.jpg", "sub/b.jpg"},
      {"in/c.jpg", "in/c.jpg"},  // the input's own in/c.jpg comes first
      {" spaced.jpg \r", " spaced.jpg "},  // only a final carriage return is dropped
      {" a.JPG", "problem:  a.JPG: not found"},
      {"elsewhere/far.jpg", "problem: elsewhere/far.jpg: not inside the input folder {in}"},
      {"in/../elsewhere/far.jpg", "problem: in/../elsewhere/far.jpg: not inside the input folder {in}"},
  };
  testsupport::TempDir dir;
  Put(dir.path() / "in" / "a.JPG");
  Put(dir.path() / "in" / "sub" / "b.jpg");
  Put(dir.path() / "in" / "in" / "c.jpg");
  Put(dir.path() / "in" / "c.jpg");
  Put(dir.path() / "in" / " spaced.jpg ");
  Put(dir.path() / "elsewhere" / "far.jpg");
  // Relative lines, and the relative input in, resolve against the working folder, which is set to
  // the temporary folder here and put back at the end.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  // Each line is tried with the input given as in and as the absolute path ending in '/', and must
  // plan the same way both times.
  for (const std::string& input : {std::string("in"), dir.str("in") + "/"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(input + " | " + c.line);
      BatchSettings settings;
      settings.inputDir = input;
      settings.outputDir = dir.str("out");
      settings.useFileList = true;
      // The blank and lone carriage-return lines around it add no task and no problem.
      settings.fileList = {c.line, "", "\r"};
      const BatchPlan plan = PlanBatch(settings);
      std::string expected = c.expected;
      if (const size_t at = expected.find("{in}"); at != std::string::npos) {
        // CleanInputFolder gives the input folder as the problem text spells it; 4 is the length
        // of {in}.
        expected.replace(at, 4, CleanInputFolder(input));
      }
      if (expected.rfind("problem: ", 0) == 0) {
        EXPECT_TRUE(plan.tasks.empty());
        EXPECT_EQ(plan.problems, std::vector<std::string>{expected.substr(9)});
      } else {
        ASSERT_EQ(plan.tasks.size(), 1u);
        EXPECT_EQ(plan.tasks[0].relative, expected);
        EXPECT_TRUE(plan.problems.empty()) << plan.problems.front();
        EXPECT_TRUE(fs::exists(plan.tasks[0].source)) << plan.tasks[0].source;
      }
    }
  }
  fs::current_path(before);
}

TEST(PlanBatch, ShardsAreDisjointAndTogetherOneRun) {
  testsupport::TempDir dir;
  // a.0.jpg to a.59.jpg go to s0, s1 and s2 by i % 3, and with thumbnails in out every thumbnail
  // wants a name built from a, so collisions occur both within and across folders.
  for (int i = 0; i < 60; ++i) {
    // Colliding thumbnail names across folders and within one keep the naming honest.
    Put(dir.path() / "in" / ("s" + std::to_string(i % 3)) / ("a." + std::to_string(i) + ".jpg"));
  }
  BatchSettings settings = Settings(dir, "out", "out");
  settings.recursive = true;
  const std::vector<std::string> whole = TargetLines(PlanBatch(settings), dir);
  ASSERT_EQ(whole.size(), 60u);
  // Shard indices run from 1 to shardCount; each shard plans only its own photos and counts the
  // rest in other_shards.
  settings.shardCount = 4;
  std::vector<std::string> joined;
  for (int k = 1; k <= 4; ++k) {
    settings.shardIndex = k;
    const BatchPlan part = PlanBatch(settings);
    EXPECT_FALSE(part.tasks.empty()) << "shard " << k;
    EXPECT_EQ(part.other_shards + static_cast<int32_t>(part.tasks.size()), 60);
    const std::vector<std::string> lines = TargetLines(part, dir);
    joined.insert(joined.end(), lines.begin(), lines.end());
  }
  // After sorting, the shards' lines must match the whole run's lines exactly, collision names
  // included, and no line may appear twice.
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(std::adjacent_find(joined.begin(), joined.end()), joined.end()) << "a photo in two shards";
  EXPECT_EQ(joined, whole);
}

TEST(ShardOf, StableFnv1aOfTheRelativePath) {
  // With one shard every path falls in shard 0.
  EXPECT_EQ(ShardOf("anything", 1), 0);
  // FNV-1a 64 of "" is its offset basis, of "a" 0xaf63dc4c8601ec8c.
  EXPECT_EQ(ShardOf("", 1000), static_cast<int32_t>(14695981039346656037ull % 1000));
  EXPECT_EQ(ShardOf("a", 1000), static_cast<int32_t>(0xaf63dc4c8601ec8cull % 1000));
}

TEST(PhotoFormatOfName, FirstOfJpgBmpPngAnywhereInTheName) {
  // x.png.jpg gives JPG and scan.bmp.png gives BMP, because jpg is looked for before bmp and bmp
  // before png, wherever each sits in the name; d.jpeg and e.gif give -1 without the second
  // argument.
  const std::vector<std::pair<const char*, int32_t>> cases = {
      {"A.JPG", FORMAT_JPG},     {"b.Png", FORMAT_PNG},      {"c.BMP", FORMAT_BMP},
      {"x.png.jpg", FORMAT_JPG}, {"scan.bmp.png", FORMAT_BMP}, {"d.jpeg", -1},
      {"e.gif", -1},             {"notes.txt", -1}};
  for (const auto& [name, format] : cases) EXPECT_EQ(PhotoFormatOfName(name), format) << name;
  // With the second argument true, .jpeg is taken as JPG while .txt still gives -1.
  EXPECT_EQ(PhotoFormatOfName("d.jpeg", true), FORMAT_JPG);
  EXPECT_EQ(PhotoFormatOfName("notes.txt", true), -1);
}

}  // namespace
