// Event stream load: 1,000 open streams on loopback while a 20 KB snapshot is published five
// times a second. Prints the delay from publish to the last client's receipt (median, 99th
// percentile), the server's CPU time and its memory.
//   cmake -S . -B build -DZQ_BENCH=ON && cmake --build build --target web_stream_bench &&
//   build/bench/web_stream_bench [streams] [seconds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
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

int main(int argc, char** argv) {
  int streams = argc > 1 ? std::atoi(argv[1]) : 1000;
  int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  Runtime rt;
  Web web;
  WebEnv env;
  env.runtime = &rt;
  web.set_env(env);
  uint16_t port = free_port();
  web_start(web, call("web_start", {{"port", port}, {"lan", false}, {"controlPassword", ""}, {"viewPassword", ""}}));
  long rss_idle = rss_kb();

  int ep = epoll_create1(0);
  std::vector<int> fds;
  std::vector<std::string> tails(static_cast<size_t>(streams));
  std::string req = "GET /api/stream HTTP/1.1\r\nHost: b\r\n\r\n";
  for (int i = 0; i < streams; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::perror("connect");
      return 1;
    }
    (void)!write(fd, req.data(), req.size());
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = uint32_t(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    fds.push_back(fd);
  }
  for (int i = 0; i < 200 && web_status(web, call("web_status", json::object()))["clients"] != streams; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // receipt bookkeeping: per publish, how many clients have its end marker and when the last did
  const int publishes = seconds * 5;
  std::vector<clock_t_::time_point> sent(static_cast<size_t>(publishes) + 1);
  std::vector<std::atomic<int>> got(static_cast<size_t>(publishes) + 1);
  std::vector<clock_t_::time_point> last(static_cast<size_t>(publishes) + 1);
  std::mutex last_mu;
  std::atomic<bool> done{false};
  double client_cpu = 0;

  std::thread reader([&] {
    std::vector<epoll_event> evs(256);
    std::vector<char> buf(1 << 16);
    while (!done) {
      int n = epoll_wait(ep, evs.data(), int(evs.size()), 100);
      for (int k = 0; k < n; ++k) {
        int i = int(evs[size_t(k)].data.u32);
        ssize_t r = read(fds[size_t(i)], buf.data(), buf.size());
        if (r <= 0) continue;
        std::string& t = tails[size_t(i)];
        t.append(buf.data(), size_t(r));
        size_t pos = 0;
        while ((pos = t.find("|END", pos)) != std::string::npos) {
          size_t bar = t.find('|', pos + 4);
          if (bar == std::string::npos) break;
          int seq = std::atoi(t.c_str() + pos + 4);
          if (seq > 0 && seq <= publishes && got[size_t(seq)].fetch_add(1) + 1 == streams) {
            std::lock_guard<std::mutex> lk(last_mu);
            last[size_t(seq)] = clock_t_::now();
          }
          pos = bar;
        }
        if (t.size() > 64) t.erase(0, t.size() - 64);
      }
    }
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    client_cpu = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  });

  std::string filler(20 * 1024, 'x');
  double cpu0 = cpu_s(RUSAGE_SELF);
  auto t0 = clock_t_::now();
  for (int seq = 1; seq <= publishes; ++seq) {
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(200 * seq));
    std::string snap = "{\"pad\":\"" + filler + "\",\"m\":\"|END" + std::to_string(seq) + "|\"}";
    sent[size_t(seq)] = clock_t_::now();
    web_publish(web, call("web_publish", {{"json", snap}}));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long rss_busy = rss_kb();
  done = true;
  reader.join();
  double cpu1 = cpu_s(RUSAGE_SELF);
  double wall = std::chrono::duration<double>(clock_t_::now() - t0).count();

  std::vector<double> delays;
  int incomplete = 0;
  for (int seq = 1; seq <= publishes; ++seq) {
    if (got[size_t(seq)] < streams) {
      ++incomplete;
      continue;
    }
    delays.push_back(std::chrono::duration<double, std::milli>(last[size_t(seq)] - sent[size_t(seq)]).count());
  }
  std::sort(delays.begin(), delays.end());
  auto pct = [&delays](double p) { return delays.empty() ? 0.0 : delays[size_t(p * double(delays.size() - 1))]; };
  double server_cpu = (cpu1 - cpu0) - client_cpu;
  std::printf("streams %d, publishes %d of 20 KB at 5/s, %d never reached every client\n", streams, publishes,
              incomplete);
  std::printf("publish -> last client's receipt: median %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(0.5), pct(0.99),
              delays.empty() ? 0.0 : delays.back());
  std::printf("server CPU %.2f s over %.1f s (%.0f%% of one core); client reader %.2f s\n", server_cpu, wall,
              100.0 * server_cpu / wall, client_cpu);
  std::printf("RSS: %ld KB idle server, %ld KB with the streams (the clients' share is small)\n", rss_idle,
              rss_busy);
  for (int fd : fds) close(fd);
  stop_web_server(web);
  return 0;
}
