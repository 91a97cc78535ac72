/*
 * Spawns a program with its standard streams redirected and collects what it prints and how it
 * ends. The constructor keeps the parent's pipe ends, and ReadLine buffers standard output between
 * calls. Stop reaps the child and sets pid_ to -1, so later signals and the destructor's kill do
 * nothing. Stderr reads to the end of the stream, so it blocks while a process still holds the
 * other end open.
 */
#include "tests/support/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

void CloseBoth(const int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) close(fds[i]);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, Input input) {
  // The -1s let CloseBoth skip the input pipe when none was made.
  int in[2] = {-1, -1}, out[2], err[2];
  // Close-on-exec keeps the original descriptors out of the child; the copies dup2 makes at 0, 1
  // and 2 stay open. Otherwise the child would hold the write end of its own input and never see
  // it end.
  if (input == kInputPipe && pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    CloseBoth(in);
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    CloseBoth(in);
    CloseBoth(out);
    return;
  }
  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& mine : env) replaced = replaced || NameOf(mine) == NameOf(*e);
    if (!replaced) env_s.push_back(*e);
  }
  env_s.insert(env_s.end(), env.begin(), env.end());
  std::vector<std::string> argv_s = {path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers reach into the strings above, so both string lists must be complete first:
  // growing one later could move its strings.
  std::vector<char*> argv, envp;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input == kInputPipe) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  start_time_ = Clock::now();
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (input == kInputPipe) {
    close(in[0]);
    in_ = in[1];
  }
  // The parent's copies of the write ends must go, or reads here would never reach end of file.
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

std::string ChildProcess::ReadLine(Clock::duration guard) {
  const auto give_up = Clock::now() + guard;
  while (pending_.find('\n') == std::string::npos && Clock::now() < give_up) {
    pollfd p{out_, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop recheck the guard, which can be overrun by about
    // one slice.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(out_, buf, sizeof buf);
    // At end of file an unfinished last line stays in pending_ and the caller gets an empty
    // string.
    if (n <= 0) break;
    pending_.append(buf, static_cast<size_t>(n));
  }
  const auto nl = pending_.find('\n');
  if (nl == std::string::npos) return "";
  const std::string line = pending_.substr(0, nl);
  pending_.erase(0, nl + 1);
  return line;
}

bool ChildProcess::Write(const std::string& bytes) {
  if (in_ < 0) return false;
  // A child that has ended would kill the test with SIGPIPE.
  const sighandler_t before = signal(SIGPIPE, SIG_IGN);
  // A partial write counts as failure too.
  const bool written = write(in_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  signal(SIGPIPE, before);
  return written;
}

void ChildProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int ChildProcess::Stop(int sig, Clock::duration guard) {
  if (pid_ <= 0) return -1;
  if (sig != 0) kill(pid_, sig);
  const auto give_up = Clock::now() + guard;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, so the guard can be checked between sleeps.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 || Clock::now() > give_up) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ChildProcess::Stderr() {
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = read(err_, buf, sizeof buf);
    if (n > 0) {
      all.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return all;
    }
  }
}
