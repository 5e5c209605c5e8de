// The calculator's function table: function objects that expressions call, the value stack
// they work on, the built-in mathematical functions and the process-wide name table.
//
// A function consumes its arguments from the value stack and leaves its result in their place.
// A function that cannot give a value (a domain error, a value outside what it can represent)
// raises ECalcFunctionError; callers also treat a non-finite result as a failure, so a NaN or
// an infinity never leaves the calculator as a value.
//
// The table has 16 buckets keyed by the case-insensitive byte-string hash of the name. Entries are pushed at
// the head of their bucket with a compare-and-swap and are never removed while the program runs,
// so lookups walk the buckets without a lock. DoneCalcFunctions empties the table at program end.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "RoViz/Win32/SysExceptions.h"
#include "RoViz/Win32/SysObj2.h"

// Raised by a function that cannot compute a value for its arguments.
KAV_DECLARE_EXCEPTION(ECalcFunctionError, Exception);

// Stack of doubles: the top is held apart from the values below it.
class TCalcStack {
 public:
  int32_t Count = 0;
  double Top = 0.0;

  // Moves the top into the array (when there is one) and makes the value the top.
  void Push(double value);
  // Returns the top and brings the next value up; a pop from a stack of one leaves count 0.
  double Pop();
  void Clear();

 private:
  std::vector<double> below_;
};

class TCalcFunc : public TRefObject {
 public:
  TCalcFunc(std::string name, int32_t argCount, bool foldable)
      : Name(std::move(name)), ArgCount(argCount), Foldable(foldable) {}

  // Consumes ArgCount values (the last argument is the top) and leaves the result in their
  // place; a function of no argument pushes. Raises ECalcFunctionError on a domain error.
  virtual void Evaluate(TCalcStack& stack) = 0;
  // Offers a function with fewer arguments for a call whose trailing arguments are the given
  // constants (constants.back() is the last argument). The replacement takes the leading
  // arguments that are not replaced. The base offers nothing.
  virtual bool Optimize(const std::vector<double>& constants, TRef<TCalcFunc>& replacement);

  const std::string Name;
  const int32_t ArgCount;
  const bool Foldable;
  // Next function in the same table bucket; set once when the function is registered.
  TCalcFunc* Next = nullptr;
};

// A constant value: pushes it.
class TMathConst : public TCalcFunc {
 public:
  TMathConst(std::string name, double value) : TCalcFunc(std::move(name), 0, true), Value(value) {}
  void Evaluate(TCalcStack& stack) override { stack.Push(Value); }
  const double Value;
};

class TMathWrapper0 : public TCalcFunc {
 public:
  using Routine = double (*)();
  TMathWrapper0(std::string name, Routine routine, bool foldable);
  void Evaluate(TCalcStack& stack) override;

 private:
  Routine routine_;
};

class TMathWrapper1 : public TCalcFunc {
 public:
  using Routine = double (*)(double);
  TMathWrapper1(std::string name, Routine routine);
  void Evaluate(TCalcStack& stack) override;

 private:
  Routine routine_;
};

// One argument through an extended-precision routine.
class TMathWrapper1Ext : public TCalcFunc {
 public:
  using Routine = long double (*)(long double);
  TMathWrapper1Ext(std::string name, Routine routine);
  void Evaluate(TCalcStack& stack) override;

 private:
  Routine routine_;
};

class TMathWrapper2Ext : public TCalcFunc {
 public:
  using Routine = long double (*)(long double, long double);
  TMathWrapper2Ext(std::string name, Routine routine);
  void Evaluate(TCalcStack& stack) override;

 private:
  Routine routine_;
};

class TMathWrapper3 : public TCalcFunc {
 public:
  using Routine = double (*)(double, double, double);
  TMathWrapper3(std::string name, Routine routine);
  void Evaluate(TCalcStack& stack) override;

 private:
  Routine routine_;
};

// Power and Pow: base raised to exponent; a constant exponent within 1e-6 of 2 is replaced by
// Sqr.
class TPowerOptFunc : public TMathWrapper2Ext {
 public:
  explicit TPowerOptFunc(std::string name);
  bool Optimize(const std::vector<double>& constants, TRef<TCalcFunc>& replacement) override;
};

// The function of that name (compared without case), or none. Fills the table on first use.
TRef<TCalcFunc> FindCalcFunction(const std::string& name);
// Adds a function to the table (the table keeps a reference). Fills the table on first use.
void RegisterCalcFunction(const TRef<TCalcFunc>& function);
// Fills the table with the built-in functions, once.
void InitCalcFunctions();
// Empties the table and releases its functions (program end; no lookup may run concurrently).
void DoneCalcFunctions();
