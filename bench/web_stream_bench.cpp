// Event stream load: 1,000 open streams on loopback while a 20 KB snapshot is published ten
// times a second. The streams are read by a client in a process of its own (forked before the
// server starts, with its buffers reserved up front), so the server's CPU and memory are its own
// and the client's allocations never land in the figures. The first 10 publishes are a warm-up
// and are dropped; the figures are over the next ones (300 by default). Prints the delay from
// publish to the last client's receipt (median, 99th percentile, max), the server's CPU time
// and memory, and the machine's load average.
//   cmake -S . -B build -DZQ_BENCH=ON && cmake --build build --target web_stream_bench &&
//   build/bench/web_stream_bench [streams] [publishes]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "web/web.h"

namespace {

using clock_t_ = std::chrono::steady_clock;

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string k;
  long v = 0;
  while (in >> k) {
    if (k == "VmRSS:") {
      in >> v;
      return v;
    }
    std::getline(in, k);
  }
  return 0;
}

double cpu_s(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Call call(const char* name, json a) {
  Call c;
  c.name = name;
  c.args = std::move(a);
  return c;
}

uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

constexpr int kWarmup = 10;
constexpr int kPeriodMs = 100;

bool read_all(int fd, void* p, size_t n) {
  auto* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= size_t(r);
  }
  return true;
}
bool write_all(int fd, const void* p, size_t n) {
  auto* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t r = write(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= size_t(r);
  }
  return true;
}
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_t_::now().time_since_epoch()).count();
}

// The client process: opens the streams, then reads them until told to stop, noting per
// publish how many streams have its end marker and when the last one got it (steady clock,
// which both processes share). Everything it needs is allocated before the first publish.
int client(int cfg_fd, int out_fd) {
  int32_t cfg[3];  // port, streams, publishes
  if (!read_all(cfg_fd, cfg, sizeof cfg)) return 1;
  const int port = cfg[0], streams = cfg[1], publishes = cfg[2];
  int ep = epoll_create1(0);
  std::vector<int> fds;
  fds.reserve(size_t(streams));
  std::vector<std::string> tails(static_cast<size_t>(streams));
  for (auto& t : tails) t.reserve(1 << 17);
  std::vector<int32_t> got(size_t(publishes) + 1, 0);
  std::vector<int64_t> last(size_t(publishes) + 1, 0);
  std::vector<char> buf(1 << 16);
  std::vector<epoll_event> evs(256);
  const std::string req = "GET /api/stream HTTP/1.1\r\nHost: b\r\n\r\n";
  for (int i = 0; i < streams; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 2;
    (void)!write(fd, req.data(), req.size());
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = uint32_t(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    fds.push_back(fd);
  }
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.u32 = UINT32_MAX;
  epoll_ctl(ep, EPOLL_CTL_ADD, cfg_fd, &stop);
  for (bool done = false; !done;) {
    int n = epoll_wait(ep, evs.data(), int(evs.size()), 100);
    for (int k = 0; k < n; ++k) {
      const uint32_t id = evs[size_t(k)].data.u32;
      if (id == UINT32_MAX) {
        done = true;
        continue;
      }
      ssize_t r = read(fds[id], buf.data(), buf.size());
      if (r <= 0) continue;
      std::string& t = tails[id];
      t.append(buf.data(), size_t(r));
      size_t pos = 0;
      while ((pos = t.find("|END", pos)) != std::string::npos) {
        size_t bar = t.find('|', pos + 4);
        if (bar == std::string::npos) break;
        int seq = std::atoi(t.c_str() + pos + 4);
        if (seq > 0 && seq <= publishes && ++got[size_t(seq)] == streams) last[size_t(seq)] = now_ns();
        pos = bar;
      }
      if (t.size() > 64) t.erase(0, t.size() - 64);
    }
  }
  const double cpu = cpu_s(RUSAGE_SELF);
  write_all(out_fd, got.data(), got.size() * sizeof got[0]);
  write_all(out_fd, last.data(), last.size() * sizeof last[0]);
  write_all(out_fd, &cpu, sizeof cpu);
  return 0;
}

int main(int argc, char** argv) {
  const int streams = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int measured = std::max(300, argc > 2 ? std::atoi(argv[2]) : 300);
  const int publishes = kWarmup + measured;
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return 1;
  const pid_t pid = fork();  // before any thread exists
  if (pid == 0) {
    close(to_child[1]);
    close(from_child[0]);
    _exit(client(to_child[0], from_child[1]));
  }
  close(to_child[0]);
  close(from_child[1]);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  Runtime rt;
  Web web;
  WebEnv env;
  env.runtime = &rt;
  web.set_env(env);
  uint16_t port = free_port();
  web_start(web, call("web_start", {{"port", port}, {"lan", false}, {"controlPassword", ""}, {"viewPassword", ""}}));
  const int32_t cfg[3] = {port, streams, publishes};
  write_all(to_child[1], cfg, sizeof cfg);
  for (int i = 0; i < 500 && web_status(web, call("web_status", json::object()))["clients"] != streams; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const long rss_idle = rss_kb();

  std::vector<int64_t> sent(size_t(publishes) + 1, 0);
  const std::string filler(20 * 1024, 'x');
  const double cpu0 = cpu_s(RUSAGE_SELF);
  const auto t0 = clock_t_::now();
  for (int seq = 1; seq <= publishes; ++seq) {
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(kPeriodMs * seq));
    std::string snap = "{\"pad\":\"" + filler + "\",\"m\":\"|END" + std::to_string(seq) + "|\"}";
    sent[size_t(seq)] = now_ns();
    web_publish(web, call("web_publish", {{"json", snap}}));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long rss_busy = rss_kb();
  const double cpu1 = cpu_s(RUSAGE_SELF);
  const double wall = std::chrono::duration<double>(clock_t_::now() - t0).count();
  close(to_child[1]);  // tells the client to stop and report

  std::vector<int32_t> got(size_t(publishes) + 1, 0);
  std::vector<int64_t> last(size_t(publishes) + 1, 0);
  double client_cpu = 0;
  const bool ok = read_all(from_child[0], got.data(), got.size() * sizeof got[0]) &&
                  read_all(from_child[0], last.data(), last.size() * sizeof last[0]) &&
                  read_all(from_child[0], &client_cpu, sizeof client_cpu);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ok) {
    std::fprintf(stderr, "the client process failed (status %d)\n", status);
    return 1;
  }

  std::vector<double> delays;
  int incomplete = 0;
  for (int seq = kWarmup + 1; seq <= publishes; ++seq) {
    if (got[size_t(seq)] < streams) {
      ++incomplete;
      continue;
    }
    delays.push_back(double(last[size_t(seq)] - sent[size_t(seq)]) / 1e6);
  }
  std::sort(delays.begin(), delays.end());
  auto pct = [&delays](double p) { return delays.empty() ? 0.0 : delays[size_t(p * double(delays.size() - 1))]; };
  std::printf("load average %.1f / %.1f / %.1f (1/5/15 min) at the start\n", load[0], load[1], load[2]);
  std::printf("streams %d, %d publishes of 20 KB at %d/s after %d warm-up ones; %d never reached every client\n",
              streams, measured, 1000 / kPeriodMs, kWarmup, incomplete);
  std::printf("publish -> last client's receipt: median %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(0.5), pct(0.99),
              delays.empty() ? 0.0 : delays.back());
  std::printf("server CPU %.2f s over %.1f s (%.0f%% of one core); client process %.2f s\n", cpu1 - cpu0, wall,
              100.0 * (cpu1 - cpu0) / wall, client_cpu);
  std::printf("server RSS: %ld KB with the streams open, %ld KB after the publishes\n", rss_idle, rss_busy);
  stop_web_server(web);
  return 0;
}
