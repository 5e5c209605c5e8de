// Action commands: an object's action text ("nextslide", "openwebsite(\"...\")") as the record
// the shell carries out. Commands are compared in lower case; arguments keep their case.
#pragma once

#include <cstdint>
#include <string>

struct TKavActionInfo {
  uint8_t Kind = 0;  // 0 no action
  int32_t Value = 0;
  std::u16string Text;
  bool operator==(const TKavActionInfo&) const = default;
};

// The command code (0 when none) and its argument.
int32_t ParseActionCommand(const std::u16string& text, std::u16string& argument);
void GetActionInfo(const std::u16string& text, TKavActionInfo& info);
void MakeActionInfo(uint8_t kind, int32_t value, const std::u16string& text, TKavActionInfo& info);

// Unit start-up and shutdown, counted.
void InitKavActions();
void DoneKavActions();
