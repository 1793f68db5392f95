/*
 * Scales luma samples to grey levels and writes grey rows through libpng into an OutputFile.
 * Commit comes last, so any earlier failure leaves the final name untouched for a regular file.
 */
#include "cli/Png.h"

#include <png.h>

#include <algorithm>

#include "cli/Errors.h"
#include "cli/OutputFile.h"

namespace corv::cli {

uint8_t LumaToGrey(int sample) {
    // Adding half the divisor rounds to nearest: 2008 gives 1752 * 256 / 3504 = 128. The clamp
    // takes samples below 256 to 0 and above 3760 to 255.
    return static_cast<uint8_t>(std::clamp(((sample - 256) * 255 + 3504 / 2) / 3504, 0, 255));
}

namespace {
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
    *static_cast<std::string *>(png_get_error_ptr(png)) = message;
    // libpng does not allow an error handler to return; the message is copied first, for
    // WriteGreyPng to throw after the jump.
    png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}
}  // namespace

void WriteGreyPng(const std::string &path, int width, int height, const std::vector<uint8_t> &grey) {
    OutputFile out(path);
    std::string error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw InputError("cannot write " + path + ": out of memory");
    }
    // libpng reports errors by longjmp; nothing with a destructor is made
    // between here and the end of the writing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw InputError("cannot write " + path + ": " + error);
    }
    png_init_io(png, out.Stream());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(grey.data() + static_cast<size_t>(y) * width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    out.Commit();
}

}  // namespace corv::cli
