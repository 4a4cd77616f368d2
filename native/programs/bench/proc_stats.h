// What the whole-program benchmark reads about itself: clocks, the memory
// and CPU time of its process tree, and statistics of arrival times. Each
// report is one JSON object, printed as an "ANCHOR {json}" line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bench {

using json = nlohmann::json;

int64_t mono_ns();
int64_t real_ns();
// Since this process was exec'd, from /proc (10 ms grain).
double since_exec_ms();

// `root` first, then every descendant, breadth first.
std::vector<int> process_tree(int root);

// RSS, PSS and anonymous memory of this process and of its tree
// (smaps_rollup), and this process's peak RSS.
json memory_report(const std::string& phase);
// utime + stime of this process and of its tree, in ms.
json cpu_report(const std::string& phase);

// Statistics of the gaps between arrival times: the first `n_seq` marks
// came one after another, each gap one full round trip; the rest came with
// several calls in flight and count for their rate only.
json gap_report(const std::vector<int64_t>& marks_ns, size_t n_seq);

// Median, p90 and p99 of durations, in µs, as event `ev`.
json spread_report(const std::string& ev, std::vector<int64_t> durations_ns);

// Prints "ANCHOR <json>" on stdout and flushes.
void print(const json& event);

}  // namespace bench
