#include "platform/user/messagebox.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace win {

namespace {

std::mutex gShowLock;  // one box at a time; guards the fields below that are not atomic
std::atomic<bool> gClosed{false};
std::atomic<int> gClosedCount{0};

// The box being shown. gMarking is set after gShowingThread and gParent are written and
// cleared before they change; the fork handlers read them only while it is set.
std::atomic<bool> gMarking{false};
pthread_t gShowingThread;
pid_t gParent = 0;
int gHandOver[2] = {-1, -1};  // a marked child's id, from the child to the parent
// Its child, written by the parent's fork handler, read by CloseMessageBoxes.
std::atomic<pid_t> gChild{0};
std::atomic<int> gChildDescriptor{-1};

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

bool MarksThisFork() { return gMarking.load() && pthread_equal(pthread_self(), gShowingThread); }

void KillChild() {
#ifdef SYS_pidfd_send_signal
  if (const int descriptor = gChildDescriptor.load(); descriptor >= 0) {
    syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0);
    return;
  }
#endif
  if (const pid_t child = gChild.load(); child > 0) kill(child, SIGKILL);
}

void BeforeFork() {
  if (!MarksThisFork()) return;
  if (pipe2(gHandOver, O_CLOEXEC) != 0) gHandOver[0] = gHandOver[1] = -1;
}

// Also after a failed fork: the read then finds the pipe's end, as after a child that died.
// A box whose first process was killed may be tried once more by SDL (another fork of the
// same call): that process is ended here as soon as it is known.
void InParent() {
  if (!MarksThisFork() || gHandOver[0] < 0) return;
  close(gHandOver[1]);
  pid_t child = 0;
  ssize_t got;
  do got = read(gHandOver[0], &child, sizeof child);
  while (got < 0 && errno == EINTR);
  close(gHandOver[0]);
  gHandOver[0] = gHandOver[1] = -1;
  if (got != sizeof child) return;
#ifdef SYS_pidfd_open
  gChildDescriptor.store(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
#endif
  gChild.store(child);
  // A close that came before the child was known: the child is ended here.
  if (gClosed.load()) KillChild();
}

void InChild() {
  if (!MarksThisFork()) return;
  gMarking.store(false);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != gParent) _exit(1);  // the thread that made it is gone already
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaction(signal, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (gHandOver[1] < 0) return;  // no pipe: the parent cannot end it early, its death still does
  close(gHandOver[0]);
  const pid_t self = getpid();
  if (write(gHandOver[1], &self, sizeof self) != sizeof self) _exit(1);
  close(gHandOver[1]);
}

std::once_flag gForkHandlers;

}  // namespace

std::string MessageBoxLines(const std::string& text) {
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r')
      lines += text[i];
    else if (i + 1 >= text.size() || text[i + 1] != '\n')
      lines += '\n';
  }
  return lines;
}

bool RunMessageBox(const std::function<void()>& show) {
  std::call_once(gForkHandlers, [] { pthread_atfork(&BeforeFork, &InParent, &InChild); });
  std::lock_guard<std::mutex> guard(gShowLock);
  if (gClosed.load()) {
    ++gClosedCount;
    return false;
  }
  gShowingThread = pthread_self();
  gParent = getpid();
  struct Unmark {
    ~Unmark() {
      gMarking.store(false);
      gChild.store(0);
      if (const int descriptor = gChildDescriptor.exchange(-1); descriptor >= 0) close(descriptor);
    }
  } unmark;
  gMarking.store(true);
  show();
  if (!gClosed.load()) return true;
  ++gClosedCount;
  return false;
}

void CloseMessageBoxes() {
  gClosed.store(true);
  KillChild();
}

bool MessageBoxesClosed() { return gClosed.load(); }

int ClosedMessageBoxCount() { return gClosedCount.load(); }

void ReopenMessageBoxes() {
  gClosed.store(false);
  gClosedCount.store(0);
}

}  // namespace win
