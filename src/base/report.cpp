/*
 * Remembers each place name it has reported in a set under a mutex and prints only the first
 * exception per place.
 */
#include "base/report.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <string>

void report_caught_once(const char* where) {
  static std::mutex mu;
  static std::set<std::string> seen;
  {
    std::lock_guard<std::mutex> lk(mu);
    if (!seen.insert(where).second) return;
  }
  std::string what = "an unknown exception";
  try {
    // Rethrowing the exception being handled is how its what() is read; outside a catch block the
    // default text stays.
    if (auto e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    // not a std::exception: the default text stands
  }
  std::fprintf(stderr, "%s: %s (further ones here are not reported)\n", where, what.c_str());
}
