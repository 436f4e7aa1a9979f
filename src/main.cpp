/*
 * Entry point: hands the arguments to run_app and exits with status 0 once it returns.
 */
#include "app/app_state.h"

int main(int argc, char** argv) {
  run_app(argc, argv);
  return 0;
}
