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

}  // namespace corv::cli
