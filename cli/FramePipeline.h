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
// nullptr once the queue is closed and empty; a slot pushed after Close is
// dropped (its owner stops anyway).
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
    void Close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Slot *> slots_;
    bool closed_ = false;
};

// Runs read (on its own thread: fills a slot, false at the end of the input),
// process (on the calling thread, in order) and write (on its own thread, in
// order) over `count` slots. An exception thrown by any of them stops all
// three; the first is rethrown here once both threads have ended.
template <typename Slot>
void RunPipeline(std::vector<Slot> &slots, const std::function<bool(Slot &)> &read,
                 const std::function<void(Slot &)> &process, const std::function<void(Slot &)> &write) {
    SlotQueue<Slot> empty, toProcess, toWrite;
    for (Slot &slot : slots) empty.Push(&slot);
    std::mutex errorMutex;
    std::exception_ptr error;
    auto fail = [&](std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!error) error = e;
        }
        empty.Close();
        toProcess.Close();
        toWrite.Close();
    };

    std::thread reader([&] {
        try {
            while (Slot *slot = empty.Pop()) {
                if (!read(*slot)) break;
                toProcess.Push(slot);
            }
        } catch (...) {
            fail(std::current_exception());
        }
        toProcess.Close();
    });
    std::thread writer([&] {
        try {
            while (Slot *slot = toWrite.Pop()) {
                write(*slot);
                empty.Push(slot);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    });
    try {
        while (Slot *slot = toProcess.Pop()) {
            process(*slot);
            toWrite.Push(slot);
        }
    } catch (...) {
        fail(std::current_exception());
    }
    toWrite.Close();
    writer.join();
    // The reader may wait for a slot the writer will no longer free.
    empty.Close();
    reader.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace corv::cli
