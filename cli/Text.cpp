/*
 * Brings text from the plug-in and from settings files to UTF-8. FileLineContent runs the whole
 * chain for one line: it drops the byte-order mark, keeps the line if IsUtf8 accepts it, converts
 * it from code page 932 otherwise, then cuts the comment and the blanks. UTF-8 is tried first
 * because its strict byte patterns seldom fit other text by accident, while many UTF-8 strings
 * would also pass as code page 932.
 */
#include "cli/Text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "cli/Errors.h"

namespace corv::cli {

bool Cp932ToUtf8(const std::string &text, std::string &utf8) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw PluginError(std::string("cannot convert code page 932 text: ") + std::strerror(errno));
    std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
    // iconv wants a writable source pointer, hence the copy. The result is stored after success
    // alone, so a failed call leaves `utf8` as it was; FileLineContent passes one string as both
    // arguments.
    std::string in = text;
    // A code page 932 character is one or two bytes and becomes at most three UTF-8 bytes.
    std::string out(in.size() * 3 + 1, '\0');
    char *src = in.data();
    char *dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
    out.resize(out.size() - dstLeft);
    utf8 = std::move(out);
    return true;
}

std::string Cp932ToUtf8(const char *text) {
    if (!text) return {};
    std::string utf8;
    if (!Cp932ToUtf8(std::string(text), utf8))
        throw PluginError("the plug-in has a string that is not code page 932: \"" + std::string(text) + "\"");
    return utf8;
}

bool IsUtf8(const std::string &text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        size_t more;
        unsigned least;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            more = 1, least = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            more = 2, least = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            more = 3, least = 0x10000;
        } else {
            return false;
        }
        if (i + more >= n) return false;
        // The lead byte keeps 5, 4 or 3 bits of its own for 1, 2 or 3 following bytes. C0 80
        // decodes to 0, below the 0x80 its length calls for, and is refused.
        unsigned code = c & (0x3f >> more);
        for (size_t k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            code = code << 6 | (p[i + k] & 0x3f);
        }
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += more + 1;
    }
    return true;
}

std::string AsciiLower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trim(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string FileLineContent(std::string line, int number, const std::string &where) {
    if (number == 1 && line.rfind("\xef\xbb\xbf", 0) == 0) line.erase(0, 3);
    if (!IsUtf8(line) && !Cp932ToUtf8(line, line))
        throw UsageError(where + "the line is neither UTF-8 nor code page 932");
    return Trim(line.substr(0, line.find('#')));
}

}  // namespace corv::cli
