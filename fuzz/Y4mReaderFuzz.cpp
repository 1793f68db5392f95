// The command-line host's Y4M reader on any byte string: a clean InputError or
// a valid parse, frames read to the end, their luma converted to the filter's
// samples and back, and the stream written out again. Any other exception, a
// crash, a hang or an out-of-bounds access is a fault.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cli/Errors.h"
#include "cli/Y4m.h"

namespace {

// Declared frames beyond this are not read: the reader allocates a frame as
// declared before reading it, which is right for a pipe but makes a fuzzer
// spend its time clearing gigabytes. The header parse still runs on them.
constexpr size_t kLargestFrameRead = size_t{1} << 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    std::FILE *out = std::tmpfile();
    if (!in || !out) std::abort();
    try {
        corv::cli::Y4mReader reader(in, "fuzz input");
        const corv::cli::Y4mFormat &format = reader.Format();
        if (format.frameBytes <= kLargestFrameRead) {
            corv::cli::WriteY4mHeader(out, format, "output");
            corv::cli::Y4mFrame frame;
            std::vector<PixelYC> image;
            while (reader.Next(frame)) {
                corv::cli::ReadLuma(format, frame, image);
                if (image.size() != format.lumaSamples) std::abort();
                corv::cli::WriteLuma(format, image, frame);
                corv::cli::WriteY4mFrame(out, format, frame, "output");
            }
        }
    } catch (const corv::cli::InputError &) {
        // A clean refusal is a valid outcome.
    }
    std::fclose(in);
    std::fclose(out);
    return 0;
}
