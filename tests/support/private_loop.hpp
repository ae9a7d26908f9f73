#pragma once
// A GLib main context of the test thread's own, so that work posted to "the
// loop" runs only when the test turns it.

#include <glib.h>

namespace velmora::testing {

/// A private loop context owned by this test thread.
struct PrivateLoop {
  GMainContext* context = g_main_context_new();
  PrivateLoop() { g_main_context_push_thread_default(context); }
  ~PrivateLoop() {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  void run_pending() {
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
};

}  // namespace velmora::testing
