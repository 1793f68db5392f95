#pragma once

#include <string>

namespace corv::cli {

// The plug-in's strings are code page 932; the terminal and files speak UTF-8.
// Throws PluginError when a string is not valid code page 932.
std::string Cp932ToUtf8(const char *text);
// The same for text from a file; false when it is not code page 932 either.
bool Cp932ToUtf8(const std::string &text, std::string &utf8);

// Whether the bytes are well-formed UTF-8.
bool IsUtf8(const std::string &text);

// ASCII letters folded to lower case; other bytes, UTF-8 included, kept.
std::string AsciiLower(std::string text);

// Leading and trailing blanks and tabs removed.
std::string Trim(const std::string &text);

// Line `number` (from 1) of a settings or schedule file as UTF-8, without a
// byte-order mark, its comment and the blanks around it. Editors write a
// byte-order mark, and Japanese ones code page 932. Throws UsageError, after
// `where`, for a line that is neither UTF-8 nor code page 932.
std::string FileLineContent(std::string line, int number, const std::string &where);

}  // namespace corv::cli
