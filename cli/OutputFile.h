// An output that never leaves a half-written file under its final name: a
// regular file (new, or the target of a symbolic link) is written to a
// temporary file beside it, which takes the old file's mode and owner, and is
// renamed over it only by Commit. What is not a regular file (a FIFO, a
// device, /dev/stdout) is written through as it is; "-" is standard output.
#pragma once

#include <sys/uio.h>

#include <cstdio>
#include <memory>
#include <string>

namespace corv::cli {

class OutputFile {
public:
    // Throws InputError when the output cannot be made, a folder among them.
    explicit OutputFile(const std::string &path);
    ~OutputFile();  // without Commit: the temporary file is removed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    std::FILE *Stream() const { return stream_; }
    // The output as messages name it.
    const std::string &Name() const { return name_; }
    // The parts, in order, after whatever went through Stream() before: one
    // system call where the output takes it all, and no copy into a buffer.
    // `parts` is used up. Throws InputError when a write fails.
    void WriteParts(iovec *parts, int count);
    // Flushes, syncs and renames; throws InputError on any failure.
    void Commit();
    // After each frame. A pipe or device gets the whole frame now, not with
    // the next one, so that a program reading it never waits a frame late;
    // a file has the disk writes of what it has been given so far started, a
    // few MiB at a time, so that Commit's sync has little left to wait for: on
    // a thread of its own, as submitting them costs about as much processor
    // time as the write.
    // Throws InputError when the flush fails; write-back errors surface in Commit.
    void EndOfFrame();

private:
    std::string name_, target_, temp_;
    std::FILE *stream_ = nullptr;
    bool direct_ = false;
    int slot_ = -1;
    struct WriteBack;
    std::unique_ptr<WriteBack> writeBack_;  // a file's, from its first step on
};

// Writes `text` to `path` through an OutputFile.
void WriteTextFile(const std::string &path, const std::string &text);

// Before anything is read: throws UsageError when `output` is the file
// `input` (the same path, a link to it or a hard link), which writing would
// destroy, and InputError when it is a folder; "-" stands for standard input
// and output.
void CheckOutputBeforeReading(const std::string &input, const std::string &output);

}  // namespace corv::cli
