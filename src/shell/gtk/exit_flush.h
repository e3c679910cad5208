// Waiting on the main thread without stopping it: the event loop keeps running (pages answer,
// commands are served, posted work runs) until the awaited work reports that it has finished
// or the time is up. Used at exit, when the main page saves what it still holds. GLib only.
#pragma once

#include <chrono>
#include <functional>

namespace tavlin::shell {

enum class WaitOutcome { Finished, TimedOut };

// Reports that the awaited work has finished. Any thread; only the first call counts.
using Finish = std::function<void()>;

// Calls `start` with a Finish, then runs the default main context until Finish has been
// called or `timeout` has passed. Call on the thread that owns the default main context.
WaitOutcome run_main_loop_until(const std::function<void(Finish)>& start, std::chrono::milliseconds timeout);

}  // namespace tavlin::shell
