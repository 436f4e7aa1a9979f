#pragma once
// For the places that must swallow an exception to keep running (a worker loop, a main-loop
// callback, best-effort cleanup): say on stderr what was lost, once per place, so a fault that
// repeats every frame does not flood the log.
// Call only inside a catch block. `where` names the place, e.g. "runtime: blocking task".
void report_caught_once(const char* where);
