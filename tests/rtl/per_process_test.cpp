// A value kept per process, in a forked child: the parent's value, which a thread of the parent may be waiting on,
// is never destroyed in the child, whether the child used the object or not.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#include "rtl/per_process.h"

namespace {

struct TWaitable {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Set = false;
};

// Whether the child ended with status 0 within five seconds; a child still running then is killed.
bool ChildEndsSoon(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PerProcess, ForkedChildEndsWithoutWaitingForTheParentsWaiters) {
    for (const bool usedInChild : {true, false}) {
        SCOPED_TRACE(usedInChild ? "used in the child" : "not used in the child");
        auto value = std::make_unique<rtl::TPerProcess<TWaitable>>();
        TWaitable& parents = value->Get();
        bool waiting = false;
        std::thread waiter([&] {
            std::unique_lock<std::mutex> guard(parents.Lock);
            waiting = true;
            parents.Changed.notify_all();
            parents.Changed.wait(guard, [&] { return parents.Set; });
        });
        {
            std::unique_lock<std::mutex> guard(parents.Lock);
            parents.Changed.wait(guard, [&] { return waiting; });
        }
        // The waiter is inside its wait: it released the lock only there.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (usedInChild && &value->Get() == &parents) ::_exit(3);
            value.reset();
            ::_exit(0);
        }
        EXPECT_TRUE(ChildEndsSoon(child));
        {
            std::lock_guard<std::mutex> guard(parents.Lock);
            parents.Set = true;
        }
        parents.Changed.notify_all();
        waiter.join();
    }
}

}  // namespace
