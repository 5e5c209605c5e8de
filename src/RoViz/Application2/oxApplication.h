// TApplication: the program's one main-thread event list. Every part of the program registers
// handlers on it; worker threads Post or Send events to it; it runs the message loop and, at
// the end, waits for busy objects before the process may end. This class is the neutral
// interface; winApplication implements it on the window layer.
//
// Event 0 is fired on the application thread when the loop has ended.
#pragma once

#include <string>

#include "RoViz/oxEvents.h"

class TApplication : public TPostEventList {
  using Parent = TPostEventList;

 public:
  // Asserts that no other application exists.
  TApplication();

  virtual void Shutdown() = 0;                                  // 11
  virtual bool Terminated() = 0;                                // 12
  virtual std::u16string GetTitle() = 0;                        // 13
  virtual void SetTitle(const std::u16string& title) = 0;       // 14
  virtual void Initialize() = 0;                                // 15
  virtual void Run() = 0;                                       // 16
  virtual void Terminate() = 0;                                 // 17
  virtual void AddBusy(TRefObject* object) = 0;                 // 18
  virtual void RemoveBusy(TRefObject* object) = 0;              // 19

  // An object the application keeps and releases with itself.
  void SetOwnedObject(TRef<TRefObject> object) { owned_ = std::move(object); }
  TRefObject* OwnedObject() const { return owned_.get(); }

 protected:
  void Dispose() override;

 private:
  TRef<TRefObject> owned_;
};

// The living application, or nil.
TApplication* Application();
