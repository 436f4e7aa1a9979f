void run_app() {}
