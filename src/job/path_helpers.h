// Small string and path tools the batch is built from: joining a folder and a name,
// taking a path apart, cutting a name at a marker, trimming and comparing.
//
// Paths are byte strings with '/' as the separator. Letter case is folded for ASCII
// letters only; other bytes (UTF-8 sequences) compare as they stand. The helpers keep
// no state and may be called from any thread at once.
#pragma once

#include <string>
#include <vector>

// Whole-string comparison (contains false) or "b occurs inside a" (contains true),
// optionally ignoring ASCII letter case. No path normalisation: "a/" differs from "a".
bool PathsEqual(const std::string& a, const std::string& b, bool ignore_case, bool contains);

// Removes blanks, tabs, carriage returns, line feeds, vertical tabs and form feeds at
// both ends, in place.
void Trim(std::string& text);

// Appends '/' to a non-empty string that does not already end in one, in place.
void EnsureTrailingSeparator(std::string& path);

// folder + '/' (if missing) + name; when extension is not empty and name holds no '.',
// the extension is appended first ("bmp" and ".bmp" both give name.bmp).
std::string JoinPath(std::string folder, std::string name, std::string extension);

// Keeps the part before the first occurrence of marker, in place; unchanged when the
// marker does not occur.
void CutAtFirst(std::string& text, const std::string& marker);

// Keeps the part before the last '/', in place ("/" for a name in the root);
// unchanged when there is none.
void FolderPart(std::string& path);

// Keeps the part after the last '/', in place; unchanged when there is none.
void FileNamePart(std::string& path);

// Appends the non-empty tokens of text to list. The separators by mode:
// 0 tab LF CR blank comma; 1 tab LF CR; 2 LF CR comma; 3 LF CR; 4 LF CR '|';
// 5 LF CR '~'; any other mode: none (the whole text is one token).
void SplitTokens(const std::string& text, std::vector<std::string>& list, unsigned mode);

// ASCII lower-case and upper-case copies.
std::string LowerAscii(std::string text);
std::string UpperAscii(std::string text);
