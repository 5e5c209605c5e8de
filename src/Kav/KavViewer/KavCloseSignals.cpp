/*
 * Records SIGTERM and SIGINT in two atomics from a handler that fires once, and turns the record
 * into a close of the main form on the application thread. InstallCloseSignals and
 * RestoreCloseSignals bracket a run, clearing both records and reopening message boxes.
 * TCloseOnSignal's timer calls CloseIfSignalled, which takes the pending signal. StatusAfterSignal
 * later reads the last signal to derive the exit status.
 */
#include "Kav/KavViewer/KavCloseSignals.h"

#include <atomic>
#include <csignal>

#include "RoViz/Application2/oxForms.h"
#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/oxLog.h"
#include "RoViz/oxTimer2.h"
#include "platform/dialogs/dialogbox.h"
#include "platform/user/messagebox.h"

namespace {

// Written by the handler, read by the application thread: only a lock-free atomic is safe in
// both places.
std::atomic<int> gPendingSignal{0};
std::atomic<int> gLastSignal{0};  // kept once taken
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kCloseSignals[] = {SIGTERM, SIGINT};
constexpr int kInterruptedStatus = 128 + SIGINT;

// The pending record drives the close and is cleared when taken; the last record outlives the take
// for StatusAfterSignal.
extern "C" void RecordCloseSignal(int signal) {
  gPendingSignal.store(signal);
  gLastSignal.store(signal);
  win::CloseMessageBoxes();
}

void SetDisposition(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallCloseSignals() {
  gPendingSignal.store(0);
  gLastSignal.store(0);
  win::ReopenMessageBoxes();
  // SA_RESTART lets system calls interrupted by the handler resume rather than fail with EINTR.
  for (int signal : kCloseSignals) SetDisposition(signal, &RecordCloseSignal, SA_RESETHAND | SA_RESTART);
}

// Handlers go back to the default before the records are cleared, so no handler can write a record
// after this returns.
void RestoreCloseSignals() {
  for (int signal : kCloseSignals) SetDisposition(signal, SIG_DFL, 0);
  gPendingSignal.store(0);
  gLastSignal.store(0);
  win::ReopenMessageBoxes();
}

int PendingCloseSignal() { return gPendingSignal.load(); }

// An atomic read-and-clear hands each recorded signal to at most one taker.
int TakeCloseSignal() { return gPendingSignal.exchange(0); }

int StatusAfterSignal(int status) {
  const int signal = gLastSignal.load();
  // Example: status 0, SIGINT recorded and one box closed gives 130; status 1, or no closed box,
  // returns the status unchanged.
  if (status != 0 || signal == 0 || win::ClosedMessageBoxCount() == 0) return status;
  return 128 + signal;
}

TCloseOnSignal::TCloseOnSignal(TOxForm* form) : form_(form) {
  TTimerFactory factory = GetTimerFactory();
  // Without a timer factory nothing polls, and a recorded signal stays pending.
  if (!factory) return;
  timer_ = factory();
  timer_->SetInterval(kPollMs);
  timer_->SetOnTimer(TTimerMethod::Of<&TCloseOnSignal::Poll>(this));
  timer_->SetEnabled(true);
}

void TCloseOnSignal::Dispose() {
  if (timer_) {
    // Disabled before release so no later tick reaches Poll through this object.
    timer_->SetEnabled(false);
    timer_.reset();
  }
  Parent::Dispose();
}

bool TCloseOnSignal::CloseIfSignalled() {
  const int signal = TakeCloseSignal();
  if (signal != 0 && form_) {
    WriteToGlobalLog(signal == SIGINT ? u"Interrupted: closing the show" : u"Asked to end: closing the show");
    // A SIGINT that comes after a failure set a nonzero code keeps that code.
    if (signal == SIGINT && ExitCode() == 0) SetExitCode(kInterruptedStatus);
    closing_ = true;
  }
  // closing_ keeps the close due on later polls once the signal has been taken; with a null form a
  // signal is taken and dropped.
  if (!closing_) return false;
  // The form refuses to close while a dialog of its runs: the dialog is cancelled, and the
  // close waits for a poll after its loop has returned.
  if (win::EndAllDialogs(win::IDCANCEL) > 0) return true;
  closing_ = false;
  form_->Close();
  return true;
}

void TCloseOnSignal::Poll(TRefObject*) { CloseIfSignalled(); }
