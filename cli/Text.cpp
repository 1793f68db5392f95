#include "cli/Text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "cli/Errors.h"

namespace corv::cli {

std::string Cp932ToUtf8(const char* text) {
    if (!text) return {};
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw PluginError(std::string("cannot convert the plug-in's code page 932 text: ") + std::strerror(errno));
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    std::string in = text;
    // A code page 932 character is one or two bytes and becomes at most three UTF-8 bytes.
    std::string out(in.size() * 3 + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1))
        throw PluginError("the plug-in has a string that is not code page 932: \"" + in + "\"");
    out.resize(out.size() - dstLeft);
    return out;
}

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace corv::cli
