#include "shell/main_thread.h"

#include <glib.h>
#include <pthread.h>
#include <thread>

namespace norv {
namespace {

gboolean run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_main(std::function<void()> job) {
  // One priority for every job keeps them in the order they were posted.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)), free_job);
}

void spawn_task(const std::string& name, std::function<void()> fn) {
  std::thread worker([name, fn = std::move(fn)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    fn();
  });
  worker.detach();
}

}  // namespace norv
