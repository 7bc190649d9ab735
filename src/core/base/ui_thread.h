#pragma once
// Hand-off from worker threads to the UI thread. Workers never touch widgets or server records:
// they post a task, which runs on the UI thread in the order posted.
#include <functional>

// Queues `fn` on the UI thread's event loop and returns at once. Callable from any thread.
void post(std::function<void()> fn);

// Runs `fn` on the UI thread and waits for it to finish. Called from the UI thread itself it
// runs `fn` directly. Used for the one-shot hand-shakes (confirmation dialogs).
void post_blocking(std::function<void()> fn);

bool on_ui_thread();
