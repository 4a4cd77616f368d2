/*
 * Reads clocks and /proc text and turns them into the JSON events the benchmark prints. The memory
 * and CPU reports both walk process_tree from this process, which comes first there, so the first
 * entry's figures serve as the ui_ values while the whole walk feeds the tree_ sums. The /proc
 * files are read one after another, so a report is a series of samples, not a single instant. The
 * gap and spread reports work only on the nanosecond times handed to them.
 */
#include "programs/bench/proc_stats.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace bench {

namespace {

int64_t clock_ns(clockid_t c) {
  timespec ts{};
  clock_gettime(c, &ts);
  return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A file that can't be opened reads as empty text, which the parsers below turn into no fields or
// 0, so a process that exits during a walk doesn't stop the report.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fields of /proc/PID/stat after the command name; [0] is field 3 (state).
std::vector<std::string> stat_fields(int pid) {
  const std::string st = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The name stands in parentheses and may itself hold spaces or ')', so the last one is sought:
  // "7 (a) b) S 1" is split after "b)".
  const auto close = st.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream rest(st.substr(close + 1));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

// `number` counts from 1 as in proc(5), so field 14 (utime) is f[11]. A field past the end gives
// 0.
double field(const std::vector<std::string>& f, size_t number) {
  return number - 3 < f.size() ? std::stod(f[number - 3]) : 0;
}

// The kB figure after `key` ("Pss:") in a /proc text, or 0.
long kb(const std::string& text, const std::string& key) {
  // The newline ties the key to a line start, so "Pss:" can't match inside "SwapPss:". A key on
  // the very first line is found only if the caller puts a newline in front.
  const auto at = text.find("\n" + key);
  if (at == std::string::npos) return 0;
  return std::strtol(text.c_str() + at + 1 + key.size(), nullptr, 10);
}

std::string comm(int pid) {
  std::string c = read_text("/proc/" + std::to_string(pid) + "/comm");
  while (!c.empty() && (c.back() == '\n' || c.back() == ' ')) c.pop_back();
  return c;
}

double cpu_ms(int pid) {
  const auto f = stat_fields(pid);
  // utime and stime are in clock ticks: at 100 ticks a second, 250 ticks are 2500 ms.
  return (field(f, 14) + field(f, 15)) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

int64_t mono_ns() { return clock_ns(CLOCK_MONOTONIC); }
int64_t real_ns() { return clock_ns(CLOCK_REALTIME); }

double since_exec_ms() {
  const double start_ticks = field(stat_fields(getpid()), 22);
  // The start time counts from boot, suspended time included, so it is taken from CLOCK_BOOTTIME;
  // CLOCK_MONOTONIC leaves suspend out.
  return double(clock_ns(CLOCK_BOOTTIME)) / 1e6 - start_ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

std::vector<int> process_tree(int root) {
  std::multimap<int, int> children;  // ppid -> pid
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    const int pid = std::stoi(name);
    const auto f = stat_fields(pid);
    // f[1] is field 4, the parent's pid. A process gone since the listing has no fields and is
    // left out.
    if (f.size() > 1) children.emplace(std::stoi(f[1]), pid);
  }
  std::vector<int> tree{root};
  // The vector is both queue and result: children are appended while head moves on. If 10 has
  // children 11 and 12, and 11 has 13, the result is 10, 11, 12, 13.
  for (size_t head = 0; head < tree.size(); ++head) {
    auto [from, to] = children.equal_range(tree[head]);
    for (auto it = from; it != to; ++it) tree.push_back(it->second);
  }
  return tree;
}

json memory_report(const std::string& phase) {
  json procs = json::array();
  long rss = 0, pss = 0, anon = 0;
  json ui;
  for (int pid : process_tree(getpid())) {
    const std::string rollup = read_text("/proc/" + std::to_string(pid) + "/smaps_rollup");
    json p = {{"pid", pid},
              {"comm", comm(pid)},
              {"rss_kb", kb(rollup, "Rss:")},
              {"pss_kb", kb(rollup, "Pss:")},
              {"anon_kb", kb(rollup, "Anonymous:")}};
    rss += p["rss_kb"].get<long>();
    pss += p["pss_kb"].get<long>();
    anon += p["anon_kb"].get<long>();
    // Must come before the move below, which empties p.
    if (ui.is_null()) ui = p;
    procs.push_back(std::move(p));
  }
  return {{"ev", "mem"},
          {"phase", phase},
          {"ui_rss_kb", ui["rss_kb"]},
          {"ui_pss_kb", ui["pss_kb"]},
          {"ui_anon_kb", ui["anon_kb"]},
          {"ui_hwm_kb", kb("\n" + read_text("/proc/self/status"), "VmHWM:")},
          {"tree_rss_kb", rss},
          {"tree_pss_kb", pss},
          {"tree_anon_kb", anon},
          {"nproc", procs.size()},
          {"procs", procs}};
}

json cpu_report(const std::string& phase) {
  double tree = 0, ui = -1;
  for (int pid : process_tree(getpid())) {
    const double c = cpu_ms(pid);
    // -1 means not set yet, since 0 ms is a valid reading.
    if (ui < 0) ui = c;
    tree += c;
  }
  return {{"ev", "cpu"},
          {"phase", phase},
          {"ui_cpu_ms", ui},
          {"tree_cpu_ms", tree},
          {"monotonic_s", double(mono_ns()) / 1e9}};
}

json gap_report(const std::vector<int64_t>& marks, size_t n_seq) {
  // Keeps marks[n_seq - 1] in range. Fewer than two sequential marks leave no gaps, and then only
  // the count is reported.
  n_seq = std::min(n_seq, marks.size());
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < n_seq; ++i) gaps.push_back(marks[i] - marks[i - 1]);
  json out = {{"ev", "native"}, {"marks", marks.size()}};
  if (gaps.empty()) return out;

  // Taken before the sort below, while the gaps are still in order of arrival.
  const size_t first_n = std::min<size_t>(100, gaps.size());
  double first100 = 0;
  for (size_t i = 0; i < first_n; ++i) first100 += double(gaps[i]);
  out["seq_first_gap_us"] = double(gaps[0]) / 1e3;
  out["seq_first100_mean_us"] = first100 / double(first_n) / 1e3;

  const double seq_span_s = double(marks[n_seq - 1] - marks[0]) / 1e9;
  std::sort(gaps.begin(), gaps.end());
  const size_t n = gaps.size();
  out["seq_ia_median_us"] = double(gaps[n / 2]) / 1e3;
  // The rank is rounded up, then made an index: 250 gaps give rank 248, index 247, and a single
  // gap gives index 0.
  out["seq_ia_p99_us"] = double(gaps[(n * 99 + 99) / 100 - 1]) / 1e3;
  out["seq_ia_max_us"] = double(gaps[n - 1]) / 1e3;
  out["seq_rate"] = seq_span_s > 0 ? double(n) / seq_span_s : 0;
  const size_t n_par = marks.size() - n_seq;
  // n_par marks enclose n_par - 1 gaps, so one mark alone has no span and its rate is 0.
  const double par_span_s = n_par > 1 ? double(marks.back() - marks[n_seq]) / 1e9 : 0;
  out["par_rate"] = par_span_s > 0 ? double(n_par - 1) / par_span_s : 0;
  return out;
}

json spread_report(const std::string& ev, std::vector<int64_t> d) {
  json out = {{"ev", ev}, {"n", d.size()}};
  if (d.empty()) return out;
  std::sort(d.begin(), d.end());
  // The index is rounded down: of 10 durations the median is d[5], and p90 and p99 are both d[9].
  auto at = [&d](size_t percent) { return double(d[std::min(d.size() - 1, d.size() * percent / 100)]) / 1e3; };
  out["median_us"] = at(50);
  out["p90_us"] = at(90);
  out["p99_us"] = at(99);
  return out;
}

void print(const json& event) {
  // Bytes that aren't valid UTF-8, as a process name may hold, are replaced; by default dump would
  // throw on them.
  std::printf("ANCHOR %s\n", event.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

}  // namespace bench
