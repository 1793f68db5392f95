#pragma once

#include <string>

namespace corv::cli {

// The plug-in's strings are code page 932; the terminal and files speak UTF-8.
// Throws PluginError when a string is not valid code page 932.
std::string Cp932ToUtf8(const char* text);

// ASCII letters folded to lower case; other bytes, UTF-8 included, kept.
std::string AsciiLower(std::string text);

// Leading and trailing blanks and tabs removed.
std::string Trim(const std::string& text);

}  // namespace corv::cli
