/*
 * Drives the window and message layer through registering classes, creating windows, and posting,
 * fetching and dispatching messages. One window procedure appends what it is given to a shared
 * vector, which the tests then compare with what they sent. Creating a window already delivers
 * messages, so tests that look only at later traffic clear the vector after creation. Fetch loops
 * run on the thread that created the window and end when the quit message comes up.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/window/message_queue.h"

namespace {

struct Received {
    std::thread::id thread;
    platform::WindowHandle window;
    uint32_t id;
    uint32_t wparam;
    int32_t lparam;
};
std::vector<Received> received;  // written only by the thread that owns the test windows

int32_t record(platform::WindowHandle window, uint32_t id, uint32_t wparam, int32_t lparam) {
    received.push_back({std::this_thread::get_id(), window, id, wparam, lparam});
    return 1;
}

// Only the address is used, as the module half of the key under which a class is registered and
// looked up.
const int module = 0;

// What a hidden window receives while it is created: the in-process queue's
// list on Linux, what Windows sends a popup window on Windows.
#ifdef _WIN32
const std::vector<uint32_t> creation_messages = {0x81, 0x83, 0x01, 0x05, 0x03};
#else
const std::vector<uint32_t> creation_messages = {0x24, 0x81, 0x83, 0x01};
#endif

platform::WindowHandle new_window(const char* class_name) {
    platform::window_class_register(&module, class_name, record);
    return platform::window_create(&module, class_name);
}

}  // namespace

TEST(MessageQueue, CreationSendsItsMessagesAtOnceOnTheCreatingThread) {
    received.clear();
    const platform::WindowHandle window = new_window("creation");
    ASSERT_NE(window, 0);
    // No fetch loop has run yet, so a full list here shows that creation delivered the messages
    // itself. The check is fatal because the loop below indexes up to the expected size.
    ASSERT_EQ(received.size(), creation_messages.size());
    for (size_t i = 0; i < creation_messages.size(); ++i) {
        EXPECT_EQ(received[i].id, creation_messages[i]);
        EXPECT_EQ(received[i].window, window);
        EXPECT_EQ(received[i].thread, std::this_thread::get_id());
    }
}

TEST(MessageQueue, ClassesAreKnownByModuleAndName) {
    EXPECT_TRUE(platform::window_class_register(&module, "once", record));
    EXPECT_FALSE(platform::window_class_register(&module, "once", record));
    EXPECT_EQ(platform::window_create(&module, "never registered"), 0);
    // The name is registered, but under another module, so the name alone does not find the class.
    EXPECT_EQ(platform::window_create(nullptr, "once"), 0);
}

TEST(MessageQueue, PostedMessagesArriveInOrderFromAnyThreadUntilQuit) {
    const platform::WindowHandle window = new_window("posting");
    received.clear();
    std::thread poster([window] {
        // The pairs run (1, -1), (2, -2), (3, -3), which shows the order and that the signed
        // parameter keeps its sign.
        for (uint32_t i = 1; i <= 3; ++i) EXPECT_TRUE(platform::window_post(window, 1025, i, -int32_t(i)));
        // Posted last from the same thread, so the fetch loop ends only after the three messages
        // before it; without it the loop would wait on.
        platform::window_post(window, platform::message_quit, 0, 0);
    });
    platform::Message msg;
    while (platform::message_get(msg)) platform::message_dispatch(msg);
    poster.join();
    ASSERT_EQ(received.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].wparam, i + 1);
        EXPECT_EQ(received[i].lparam, -int32_t(i + 1));
        EXPECT_EQ(received[i].thread, std::this_thread::get_id());
    }
}

// Windows bounds a thread's queue itself (10000 posts unless configured
// otherwise); Wine does not, so this holds for the in-process queue only.
#ifndef _WIN32
TEST(MessageQueue, AFullQueueRefusesPostsButNotTheQuitMessage) {
    const platform::WindowHandle window = new_window("flooded");
    size_t taken = 0;
    // Each accepted post adds 1 and each refused one adds 0, so the five attempts beyond the limit
    // leave the sum at the limit.
    for (uint32_t i = 0; i < platform::max_queued_messages + 5; ++i) taken += platform::window_post(window, 1025, i, 0);
    EXPECT_EQ(taken, platform::max_queued_messages);
    EXPECT_TRUE(platform::window_post(window, platform::message_quit, 0, 0));
    // Drops the creation messages, which would otherwise be counted with the posted ones.
    received.clear();
    platform::Message msg;
    while (platform::message_get(msg)) platform::message_dispatch(msg);
    ASSERT_EQ(received.size(), platform::max_queued_messages);
    // Numbering starts at 0, so the last accepted post carries the limit minus one: the refused
    // posts were the newest, and no older one was pushed out.
    EXPECT_EQ(received.back().wparam, platform::max_queued_messages - 1);
    // Emptied, the queue takes posts again.
    EXPECT_TRUE(platform::window_post(window, platform::message_quit, 0, 0));
    // Posted behind the quit message: the first fetch returns false for the quit, the second still
    // delivers this one, so quitting does not close the queue.
    EXPECT_TRUE(platform::window_post(window, 1025, 0, 0));
    EXPECT_FALSE(platform::message_get(msg));
    EXPECT_TRUE(platform::message_get(msg));
}
#endif

TEST(MessageQueue, WrongWindowsAndForeignDispatchDoNothing) {
    const platform::WindowHandle window = new_window("foreign");
    EXPECT_FALSE(platform::window_post(window + 1, 1, 0, 0));
    EXPECT_FALSE(platform::window_post(0, 1, 0, 0));
    EXPECT_FALSE(platform::window_exists(12345));
    received.clear();
    // The window is real but belongs to the main thread, so dispatching from here must not run its
    // procedure. The join comes before the vector is read.
    std::thread other([window] { platform::message_dispatch({window, 1025, 0, 0}); });
    other.join();
    platform::message_dispatch({window + 4000, 1025, 0, 0});
    EXPECT_TRUE(received.empty());
}
