// The lists of formats users see outside the program itself agree with the format
// catalogue: the bash completion's words for --format and --input-format, and the
// manual's lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/format_table.h"
#include "job/thumbnail_maker.h"

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The words the completion offers after `sub:option)`: the quoted list of the
// `compgen -W "..."` that follows it.
std::vector<std::string> CompletionWords(const std::string& script, const std::string& key) {
  const size_t at = script.find(key + ")");
  if (at == std::string::npos) return {};
  const std::string marker = "compgen -W \"";
  const size_t open = script.find(marker, at);
  const size_t close = open == std::string::npos ? open : script.find('"', open + marker.size());
  if (close == std::string::npos || script.find('\n', script.find('\n', at) + 1) < open) return {};
  std::vector<std::string> words;
  std::istringstream in(script.substr(open + marker.size(), close - open - marker.size()));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> Names(bool writable_only) {
  std::vector<std::string> names;
  for (const ImageFormatEntry& entry : ImageFormats()) {
    if (!writable_only || entry.encode != nullptr) names.emplace_back(entry.name);
  }
  return names;
}

TEST(FormatLists, CompletionOffersTheCataloguesNames) {
  const std::string script = ReadText(std::filesystem::path(VELMARIN_SOURCE_DIR) / "completion/velmarin-cli.bash");
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(CompletionWords(script, "resize:--format"), CopyFormatNames());
  EXPECT_EQ(CompletionWords(script, "convert:--format"), Names(true));
  EXPECT_EQ(CompletionWords(script, "convert:--input-format"), Names(false));
  EXPECT_EQ(CompletionWords(script, "resize:--thumb-format"), ThumbnailFormatNames());
  EXPECT_EQ(CompletionWords(script, "resize:--subsampling"), (std::vector<std::string>{"444", "422", "420"}));
}

TEST(FormatLists, TheManualNamesEveryFormatAndExtension) {
  const std::string manual = ReadText(std::filesystem::path(VELMARIN_SOURCE_DIR) / "docs/man/velmarin-cli.1");
  ASSERT_FALSE(manual.empty());
  // A word of the manual: followed by what ends a word in prose or troff.
  const auto mentions = [&](const std::string& word) {
    for (size_t at = manual.find(word); at != std::string::npos; at = manual.find(word, at + 1)) {
      const char next = at + word.size() < manual.size() ? manual[at + word.size()] : '\n';
      if (next == ',' || next == ' ' || next == '\n' || next == '.') return true;
    }
    return false;
  };
  for (const std::string& extension : AllFormatsExtensions()) EXPECT_TRUE(mentions(extension)) << extension;
  for (const std::string& name : Names(false)) {
    EXPECT_TRUE(mentions(".BR " + name) || mentions(".B " + name)) << name;
  }
  for (const ImageFormatEntry& entry : ImageFormats()) {
    EXPECT_NE(manual.find(entry.label), std::string::npos) << entry.label;
  }
}

}  // namespace
