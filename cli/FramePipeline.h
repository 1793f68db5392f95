// A reader and a writer thread around the one thread that calls the plug-in:
// frames travel through a few slots, so that reading and converting the next
// frame and writing the last one overlap the plug-in's work on this one.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corv::cli {

// Slots handed from one thread to the next. Pop waits for a slot and gives
// nullptr once the queue is closed and empty (Close: what is queued still
// comes out) or abandoned (Abandon: nothing more comes out); a slot pushed
// after either is dropped (its owner stops anyway).
template <typename Slot>
class SlotQueue {
public:
    void Push(Slot *slot) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return;
            slots_.push_back(slot);
        }
        ready_.notify_one();
    }
    Slot *Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !slots_.empty() || closed_; });
        if (slots_.empty()) return nullptr;
        Slot *slot = slots_.front();
        slots_.pop_front();
        return slot;
    }
    void Close() { End(false); }
    void Abandon() { End(true); }

private:
    void End(bool drop) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            if (drop) slots_.clear();
        }
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Slot *> slots_;
    bool closed_ = false;
};

// Runs read (on its own thread: fills a slot, false at the end of the input),
// process (on the calling thread, in order) and write (on its own thread, in
// order) over `count` slots. What comes out is what one frame at a time
// through all three would give: a failure in a stage stops that stage and the
// ones before it, while the frames already past it still go through the rest
// (a clip cut short mid-frame is written up to its last whole frame). The
// failure of the earliest frame is rethrown once both threads have ended, a
// read before a process before a write of the same frame.
template <typename Slot>
void RunPipeline(std::vector<Slot> &slots, const std::function<bool(Slot &)> &read,
                 const std::function<void(Slot &)> &process, const std::function<void(Slot &)> &write) {
    SlotQueue<Slot> empty, toProcess, toWrite;
    for (Slot &slot : slots) empty.Push(&slot);
    std::mutex errorMutex;
    std::exception_ptr error;
    long long errorAt = 0;  // 3 x frame + stage
    auto fail = [&](long long frame, int stage) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!error || 3 * frame + stage < errorAt) {
            error = std::current_exception();
            errorAt = 3 * frame + stage;
        }
    };

    std::thread reader([&] {
        long long frame = 0;
        try {
            for (; Slot *slot = empty.Pop(); ++frame) {
                if (!read(*slot)) break;
                toProcess.Push(slot);
            }
        } catch (...) {
            fail(frame, 0);
        }
        toProcess.Close();
    });
    std::thread writer([&] {
        long long frame = 0;
        try {
            for (; Slot *slot = toWrite.Pop(); ++frame) {
                write(*slot);
                empty.Push(slot);
            }
        } catch (...) {
            fail(frame, 2);
            empty.Abandon();
            toProcess.Abandon();
            toWrite.Abandon();
        }
    });
    long long frame = 0;
    try {
        for (; Slot *slot = toProcess.Pop(); ++frame) {
            process(*slot);
            toWrite.Push(slot);
        }
    } catch (...) {
        fail(frame, 1);
        empty.Abandon();
        toProcess.Abandon();
    }
    toWrite.Close();
    writer.join();
    // The reader may wait for a slot the writer will no longer free.
    empty.Abandon();
    reader.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace corv::cli
