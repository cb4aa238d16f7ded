#include "core/main_loop_task.h"

#include "support/test_support.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(MainLoopTask, RunsLaterOnTheMainLoopNeverInTheCaller)
{
    const auto main_thread = std::this_thread::get_id();
    std::atomic<int> ran{0};
    std::thread::id ran_on;
    // Nobody iterates the context while the worker posts: MainContext::invoke
    // would run the work right there, on the worker.
    std::thread worker([&] {
        post_to_main_loop(
            [&] {
                ran_on = std::this_thread::get_id();
                ++ran;
            },
            G_PRIORITY_DEFAULT);
    });
    worker.join();
    EXPECT_EQ(ran, 0);
    post_to_main_loop([&] { ++ran; }, G_PRIORITY_DEFAULT_IDLE);
    EXPECT_EQ(ran, 0) << "not inside the caller on the main thread either";

    ASSERT_TRUE(test_support::run_main_loop_until([&] { return ran == 2; }));
    EXPECT_EQ(ran_on, main_thread);
}

TEST(MainLoopTask, HigherPriorityRunsFirst)
{
    std::string order;
    post_to_main_loop([&] { order += "idle "; }, G_PRIORITY_DEFAULT_IDLE);
    post_to_main_loop([&] { order += "default "; }, G_PRIORITY_DEFAULT);
    ASSERT_TRUE(test_support::run_main_loop_until([&] { return order.size() == 13; }));
    EXPECT_EQ(order, "default idle ");
}

}  // namespace
