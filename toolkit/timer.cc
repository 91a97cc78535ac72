/*
 * Ties a GLib timeout to the object's lifetime: the source holds a bare pointer to it, so the
 * destructor has to remove the source.
 */
#include "toolkit/timer.h"

#include <glib.h>

#include "toolkit/dialogs.h"

RepeatingTimer::RepeatingTimer(unsigned seconds, std::function<void()> tick)
    : tick_(std::move(tick)) {
  source_ =
      g_timeout_add_seconds(seconds, reinterpret_cast<GSourceFunc>(&RepeatingTimer::Tick), this);
}

RepeatingTimer::~RepeatingTimer() { g_source_remove(source_); }

int RepeatingTimer::Tick(void* self) {
  Guard(static_cast<RepeatingTimer*>(self)->tick_);
  return G_SOURCE_CONTINUE;
}
