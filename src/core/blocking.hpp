#pragma once
// A small bounded pool of threads for CPU-heavy blocking work (password hashing, workbooks, archives),
// so that such work cannot take every request thread. run_blocking waits for the result.

#include <functional>
#include <future>
#include <type_traits>

namespace tessaro {

void submit_blocking(std::function<void()> job);

template <class F>
auto run_blocking(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto result = task->get_future();
    submit_blocking([task] { (*task)(); });
    return result.get();
}

}  // namespace tessaro
