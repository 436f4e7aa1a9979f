void run_app();

int main() {
  run_app();
  return 0;
}
