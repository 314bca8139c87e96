#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace Halvorn::Core {

// Sleeps for the duration, or only until a stop is requested on the token (at once when one was requested
// already); returns whether a stop was requested. A wait that someone may have to end early (the engine ending, an
// operator's cancel) waits with this instead of a plain sleep.
inline bool sleepUnlessStopped(const std::stop_token& stop, std::chrono::steady_clock::duration duration) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, duration, [] { return false; });
    return stop.stop_requested();
}

// A stop that is requested as soon as a stop is requested on any token it follows (at once for one requested already):
// the waits of one object that several owners may end (a start's cancel, the end of the engine) hold its token. Not
// movable, since the tokens' callbacks reach it; a token taken from it stays valid after it is gone.
class JoinedStop {
public:
    JoinedStop() = default;
    JoinedStop(const JoinedStop&) = delete;
    JoinedStop& operator=(const JoinedStop&) = delete;

    void follow(std::stop_token token) {
        followed.push_back(std::make_unique<Follower>(std::move(token), Request{&source}));
    }
    std::stop_token token() const { return source.get_token(); }

private:
    struct Request {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    using Follower = std::stop_callback<Request>;

    std::stop_source source;
    // After the source, so that they are deregistered before it goes.
    std::vector<std::unique_ptr<Follower>> followed;
};

}  // namespace Halvorn::Core
