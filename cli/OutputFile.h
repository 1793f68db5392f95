// An output that never leaves a half-written file under its final name: a
// named file is written to a temporary file beside it and renamed over it
// only by Commit. "-" is standard output.
#pragma once

#include <cstdio>
#include <string>

namespace corv::cli {

class OutputFile {
public:
    // Throws InputError when the temporary file cannot be made.
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // without Commit: the temporary file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* Stream() const { return stream_; }
    // Flushes, syncs and renames; throws InputError on any failure.
    void Commit();

private:
    std::string path_, temp_;
    std::FILE* stream_ = nullptr;
    int slot_ = -1;
};

// Writes `text` to `path` through an OutputFile.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace corv::cli
