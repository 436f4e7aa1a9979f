#pragma once
// Shared state of the MIDI back end: the open ports and the time-code state.
#include <mutex>
#include <string>

struct Midi {
  std::mutex mu;
  std::string out_name;  // chosen output port, empty when none
  std::string in_name;   // chosen input port, empty when none
};
