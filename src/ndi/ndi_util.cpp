#include "ndi/ndi_util.h"

#include <pthread.h>

#include "base/command.h"

std::string thread_name_cut(std::string_view name) {
  if (name.size() <= 15) return std::string(name);
  size_t cut = 15;
  // step back over continuation bytes so a character is never split
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  std::string cut = thread_name_cut(name);
  // a NUL would end the name early anyway; names with one never reach a thread
  pthread_setname_np(pthread_self(), cut.c_str());
}

void check_no_nul(const std::string& text) {
  const size_t pos = text.find('\0');
  if (pos != std::string::npos)
    throw CommandError("nul byte found in provided data at position: " + std::to_string(pos));
}
