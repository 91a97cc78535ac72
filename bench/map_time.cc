// Start-up time of a program as the X server sees it: watches the root window
// for top-level windows being mapped, starts the program, and prints the time
// from just before fork() to the MapNotify of the first top-level window with
// the given title, then waits for the program and returns its exit status.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile pid_t g_child = 0;

// Passes a stop request on to the program and reaps it, so that ending this
// helper leaves neither the program nor its zombie behind.
void ForwardSignal(int signal) {
  if (g_child > 0) {
    kill(g_child, signal);
    waitpid(g_child, nullptr, 0);
  }
  _exit(128 + signal);
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

bool HasTitle(Display* display, Window window, const std::string& title) {
  XTextProperty property{};
  if (!XGetWMName(display, window, &property) || property.value == nullptr) return false;
  const bool same = title == reinterpret_cast<const char*>(property.value);
  XFree(property.value);
  return same;
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr,
                 "Usage: map_time TITLE -- PROGRAM [ARGS...]\n"
                 "Prints \"<milliseconds to map> <pid>\" on stdout, then waits for the\n"
                 "program and exits with its status.\n");
    return 2;
  }
  const std::string title = argv[1];
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "map_time: cannot open the display\n");
    return 2;
  }
  // Selected before the program starts, so no map can slip by unseen.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("map_time: fork");
    return 2;
  }
  if (pid == 0) {
    close(ConnectionNumber(display));
    execvp(argv[3], argv + 3);
    std::perror("map_time: exec");
    _exit(127);
  }
  g_child = pid;
  struct sigaction action{};
  action.sa_handler = ForwardSignal;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);

  int status = 0;
  for (;;) {
    // Waits on the connection in short slices so that a program that dies
    // before showing its window is noticed.
    if (XPending(display) == 0) {
      pollfd connection{ConnectionNumber(display), POLLIN, 0};
      poll(&connection, 1, 50);
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "map_time: the program ended before its window was mapped\n");
        return ExitStatus(status) == 0 ? 1 : ExitStatus(status);
      }
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify) continue;
    const double mapped = Now();
    if (!HasTitle(display, event.xmap.window, title)) continue;
    std::printf("%.2f %d\n", (mapped - start) * 1000.0, static_cast<int>(pid));
    std::fflush(stdout);
    break;
  }
  XCloseDisplay(display);

  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ExitStatus(status);
}
