#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Work that follows a producer through a buffer on a thread of its own: the
// producer publishes how many frames are final, and `consume (from, to)` runs
// over each newly final stretch, in order, while the producer goes on.
namespace zor::host
{
class FollowingThread
{
public:
    FollowingThread (int totalFrames, std::function<void (int from, int to)> consume)
        : total (totalFrames)
        , worker (
              [this, work = std::move (consume)]
              {
                  for (int done = 0; done < total;)
                  {
                      const auto upTo = waitBeyond (done);
                      if (upTo <= done)
                          return; // abandoned
                      work (done, upTo);
                      done = upTo;
                  }
              })
    {
    }

    // A producer that never finished (it failed) leaves the rest unconsumed.
    ~FollowingThread()
    {
        if (! worker.joinable())
            return;
        {
            const std::lock_guard<std::mutex> hold (lock);
            abandoned = true;
        }
        ready.notify_one();
        worker.join();
    }

    // Producer's thread: frames [0, frames) are final.
    void publish (int frames)
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            available = std::max (available, std::min (frames, total));
        }
        ready.notify_one();
    }

    // Producer's thread: publishes every frame and waits until all are consumed.
    void finish()
    {
        if (! worker.joinable())
            return;
        publish (total);
        worker.join();
    }

private:
    int waitBeyond (int done)
    {
        std::unique_lock<std::mutex> hold (lock);
        ready.wait (hold, [&] { return available > done || abandoned; });
        return available;
    }

    const int total;
    std::mutex lock;
    std::condition_variable ready;
    int available = 0;
    bool abandoned = false;
    std::thread worker; // last: starts once everything it touches exists
};
} // namespace zor::host
