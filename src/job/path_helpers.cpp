/*
 * Byte-wise string and path helpers: case folding touches only ASCII A to Z, and every function
 * works on its argument in place or on a copy it returns. SplitTokens takes its separator set from
 * a fixed table keyed by mode.
 */
#include "job/path_helpers.h"

#include <cstring>

namespace {

char LowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsTrimSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

const char* SeparatorsOfMode(unsigned mode) {
  switch (mode) {
    // Mode 0 splits on blanks and commas as well, so "a, b" gives "a" and "b"; modes 1 and 3 keep
    // blanks inside tokens.
    case 0: return "\t\n\r ,";
    case 1: return "\t\n\r";
    case 2: return "\n\r,";
    case 3: return "\n\r";
    case 4: return "\n\r|";
    case 5: return "\n\r~";
    default: return "";
  }
}

}  // namespace

std::string LowerAscii(std::string text) {
  for (char& c : text) c = LowerByte(c);
  return text;
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool PathsEqual(const std::string& a, const std::string& b, bool ignore_case, bool contains) {
  // An empty b occurs in every a, so it always counts as contained.
  if (contains) {
    if (ignore_case) return LowerAscii(a).find(LowerAscii(b)) != std::string::npos;
    return a.find(b) != std::string::npos;
  }
  // Equal sizes are checked first, so the folded comparison below can step both strings by one
  // index.
  if (a.size() != b.size()) return false;
  if (!ignore_case) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerByte(a[i]) != LowerByte(b[i])) return false;
  }
  return true;
}

void Trim(std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && IsTrimSpace(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && IsTrimSpace(text[end - 1])) --end;
  // A text made only of blanks leaves begin equal to end, so the result is empty.
  text = text.substr(begin, end - begin);
}

void EnsureTrailingSeparator(std::string& path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
}

std::string JoinPath(std::string folder, std::string name, std::string extension) {
  // The extension is added only to a name without any dot: ("out", "img", "bmp") gives
  // "out/img.bmp", but ("out", "img.png", "bmp") gives "out/img.png".
  if (!extension.empty() && name.find('.') == std::string::npos) {
    if (extension.find('.') == std::string::npos) name.push_back('.');
    name += extension;
  }
  EnsureTrailingSeparator(folder);
  return folder + name;
}

void CutAtFirst(std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at != std::string::npos) text.resize(at);
}

void FolderPart(std::string& path) {
  const size_t at = path.rfind('/');
  // The root's only separator is the root itself: "/a.jpg" lies in "/", not in "".
  if (at != std::string::npos) path.resize(at == 0 ? 1 : at);
}

void FileNamePart(std::string& path) {
  const size_t at = path.rfind('/');
  // "/a.jpg" becomes "a.jpg"; a path ending in '/' becomes empty.
  if (at != std::string::npos) path.erase(0, at + 1);
}

void SplitTokens(const std::string& text, std::vector<std::string>& list, unsigned mode) {
  const char* separators = SeparatorsOfMode(mode);
  std::string token;
  for (char c : text) {
    // strchr matches the terminating zero of any separator list, so without the c != '\0' test a
    // zero byte would split tokens even in the mode with no separators; instead it stays in the
    // token.
    if (c != '\0' && std::strchr(separators, c) != nullptr) {
      if (!token.empty()) list.push_back(token);
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  if (!token.empty()) list.push_back(token);
}
