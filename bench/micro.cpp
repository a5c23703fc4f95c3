// Micro-benchmarks of dorvik's two costs per line: taking the name key out
// of a line (extract_name) and searching the log's names for it, through the
// index that mark_list builds and, for comparison, as a substring search of
// the name_list areas; and both together as the marker's verdict on a line. Each log of
// bench/sample.hpp's namings is searched for the keys of its own list; the argument of each build
// and search benchmark is the number of log lines, and the index's time per key stays the same as
// it grows.
#include "console.hpp"
#include "key.hpp"
#include "log.hpp"
#include "marker.hpp"
#include "name_index.hpp"
#include "name_list.hpp"
#include "sample.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using line_buffer = std::vector<unsigned char>;

// The lines of `text` as the tools read them: CR LF as a newline, 89 bytes
// at most.
std::vector<line_buffer> lines_of(const std::string& text) {
    dos::text_reader in(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                        dos::cr_rule::keep_lone);
    std::vector<line_buffer> lines;
    unsigned char buf[dorvik::line_size];
    while (std::size_t n = in.read_line(buf, dorvik::line_text))
        lines.emplace_back(buf, buf + n + 1);
    return lines;
}

// The name_list areas of a log, as read_log fills them.
struct name_list {
    std::vector<unsigned char> first = std::vector<unsigned char>(dorvik::area_size);
    std::vector<unsigned char> second = std::vector<unsigned char>(dorvik::area_size);

    explicit name_list(const std::string& log) {
        std::string ignored;
        dos::console quiet("dorvik", ignored, ignored); // "too large" for 4401 lines
        dorvik::name_list names;
        dorvik::read_log(quiet,
                         std::span(reinterpret_cast<const unsigned char*>(log.data()), log.size()),
                         "UPDOWN.LOG", {}, names);
        for (auto [area, text] : {std::pair{&first, names.first()}, {&second, names.second()}})
            std::memcpy(area->data(), text, std::strlen(reinterpret_cast<const char*>(text)) + 1);
    }
};

constexpr std::size_t list_lines = 10000;

using key_buffer = std::array<unsigned char, dorvik::key_size>;

// The keys of the first 4096 lines of the list, as mark_list takes them.
std::vector<key_buffer> list_keys(bench::naming names) {
    std::vector<key_buffer> keys;
    for (const line_buffer& line : lines_of(bench::library_list(4096, names))) {
        unsigned char work[dorvik::line_size];
        key_buffer key;
        std::size_t n = std::strlen(reinterpret_cast<const char*>(line.data()));
        if (n <= dorvik::key_text)
            continue;
        std::memcpy(work, line.data() + dorvik::key_text, n - dorvik::key_text + 1);
        auto& buffer = *reinterpret_cast<unsigned char(*)[dorvik::key_size]>(key.data());
        if (dorvik::extract_name(buffer, work) != nullptr)
            keys.push_back(key);
    }
    return keys;
}

void extract_from(benchmark::State& state, const std::vector<line_buffer>& lines,
                  std::size_t from) {
    unsigned char work[dorvik::line_size];
    unsigned char key[dorvik::key_size];
    std::size_t i = 0;
    for (auto _ : state) {
        const line_buffer& line = lines[i];
        std::memcpy(work, line.data() + from, line.size() - from);
        benchmark::DoNotOptimize(dorvik::extract_name(key, work));
        i = i + 1 == lines.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// The key text of list lines: from the 24th byte on.
void BM_extract_name_list(benchmark::State& state) {
    std::vector<line_buffer> lines = lines_of(bench::library_list(4096));
    extract_from(state, lines, dorvik::key_text);
}
BENCHMARK(BM_extract_name_list);

// Whole log lines, as read_log hands them over.
void BM_extract_name_log(benchmark::State& state) {
    std::vector<line_buffer> lines = lines_of(bench::updown_log(4096, list_lines));
    extract_from(state, lines, 0);
}
BENCHMARK(BM_extract_name_log);

name_list log_of(const benchmark::State& state, bench::naming names) {
    return name_list(
        bench::updown_log(static_cast<std::size_t>(state.range(0)), list_lines, names));
}

void BM_index_build(benchmark::State& state, bench::naming names) {
    name_list log = log_of(state, names);
    for (auto _ : state) {
        dorvik::name_index index(log.first.data(), log.second.data());
        benchmark::DoNotOptimize(&index);
    }
}
BENCHMARK_CAPTURE(BM_index_build, plain, bench::naming::plain)
    ->Arg(0)
    ->Arg(1100)
    ->Arg(2200)
    ->Arg(4401)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_index_build, versions, bench::naming::versions)
    ->Arg(4401)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_index_build, shared, bench::naming::shared)
    ->Arg(4401)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_index_build, random, bench::naming::random)
    ->Arg(4401)
    ->Unit(benchmark::kMicrosecond);

void BM_search_index(benchmark::State& state, bench::naming names) {
    name_list log = log_of(state, names);
    dorvik::name_index index(log.first.data(), log.second.data());
    std::vector<key_buffer> keys = list_keys(names);
    std::size_t i = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        found += index.contains(
            *reinterpret_cast<const unsigned char(*)[dorvik::key_size]>(keys[i].data()));
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["found"] =
        benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_search_index, plain, bench::naming::plain)
    ->Arg(0)
    ->Arg(1100)
    ->Arg(2200)
    ->Arg(4401);
BENCHMARK_CAPTURE(BM_search_index, versions, bench::naming::versions)->Arg(4401);
BENCHMARK_CAPTURE(BM_search_index, shared, bench::naming::shared)->Arg(4401);
BENCHMARK_CAPTURE(BM_search_index, random, bench::naming::random)->Arg(4401);

// The keys of the list that are not in the log, as most keys of a long list.
void BM_search_index_absent(benchmark::State& state, bench::naming names) {
    name_list log = log_of(state, names);
    dorvik::name_index index(log.first.data(), log.second.data());
    std::vector<key_buffer> keys;
    for (const key_buffer& key : list_keys(names)) {
        const char* k = reinterpret_cast<const char*>(key.data());
        if (std::strstr(reinterpret_cast<const char*>(log.first.data()), k) == nullptr &&
            std::strstr(reinterpret_cast<const char*>(log.second.data()), k) == nullptr)
            keys.push_back(key);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.contains(
            *reinterpret_cast<const unsigned char(*)[dorvik::key_size]>(keys[i].data())));
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_search_index_absent, plain, bench::naming::plain)->Arg(4401);
BENCHMARK_CAPTURE(BM_search_index_absent, versions, bench::naming::versions)->Arg(4401);
BENCHMARK_CAPTURE(BM_search_index_absent, shared, bench::naming::shared)->Arg(4401);
BENCHMARK_CAPTURE(BM_search_index_absent, random, bench::naming::random)->Arg(4401);

// Keys that occur in the log's names but are none of its whole names: the last
// byte of the front of each name's first dot, the dot and the tail, which take
// the index's binary searches, the first of them ordering the tails.
std::vector<key_buffer> partial_keys(const name_list& log) {
    std::vector<key_buffer> keys;
    for (const std::vector<unsigned char>* area : {&log.first, &log.second}) {
        const char* text = reinterpret_cast<const char*>(area->data());
        for (const char* dot = std::strchr(text, '.'); dot != nullptr;
             dot = std::strchr(dot + 1, '.')) {
            if (dot == text || dot[-1] == ' ')
                continue;
            key_buffer key{};
            std::size_t n = 0;
            key[n++] = static_cast<unsigned char>(dot[-1]);
            key[n++] = '.';
            for (const char* t = dot + 1; n < 5 && *t != 0 && *t != ' ' && *t != '.'; ++t)
                key[n++] = static_cast<unsigned char>(*t);
            keys.push_back(key);
        }
    }
    return keys;
}

// Building the index and answering one key that orders the tails.
void BM_index_build_with_tails(benchmark::State& state, bench::naming names) {
    name_list log = log_of(state, names);
    key_buffer key = partial_keys(log).front();
    for (auto _ : state) {
        dorvik::name_index index(log.first.data(), log.second.data());
        benchmark::DoNotOptimize(index.contains(
            *reinterpret_cast<const unsigned char(*)[dorvik::key_size]>(key.data())));
    }
}
BENCHMARK_CAPTURE(BM_index_build_with_tails, plain, bench::naming::plain)
    ->Arg(4401)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_index_build_with_tails, versions, bench::naming::versions)
    ->Arg(4401)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_index_build_with_tails, shared, bench::naming::shared)
    ->Arg(4401)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_index_build_with_tails, random, bench::naming::random)
    ->Arg(4401)
    ->Unit(benchmark::kMicrosecond);

// Keys that are parts of the log's names, once the tails are ordered.
void BM_search_index_partial(benchmark::State& state, bench::naming names) {
    name_list log = log_of(state, names);
    dorvik::name_index index(log.first.data(), log.second.data());
    std::vector<key_buffer> keys = partial_keys(log);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.contains(
            *reinterpret_cast<const unsigned char(*)[dorvik::key_size]>(keys[i].data())));
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_search_index_partial, plain, bench::naming::plain)->Arg(4401);
BENCHMARK_CAPTURE(BM_search_index_partial, versions, bench::naming::versions)->Arg(4401);
BENCHMARK_CAPTURE(BM_search_index_partial, shared, bench::naming::shared)->Arg(4401);
BENCHMARK_CAPTURE(BM_search_index_partial, random, bench::naming::random)->Arg(4401);

// The marker's verdict on each line of a list, the key found in the line and
// looked up straight from its bytes: with the benchmark's log, and with an
// empty one, which takes no key.
void BM_judge_line(benchmark::State& state, bool empty_log) {
    name_list log(empty_log ? std::string() : bench::updown_log(4401, list_lines));
    dorvik::name_index index(log.first.data(), log.second.data());
    std::vector<line_buffer> lines = lines_of(bench::library_list(list_lines));
    std::size_t i = 0;
    std::size_t marked = 0;
    for (auto _ : state) {
        const line_buffer& line = lines[i];
        std::size_t body = line.size() - 2; // the newline and the terminator
        marked += dorvik::judge_line(line.data(), body, body, index) == dorvik::mark_verdict::mark;
        i = i + 1 == lines.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["marked"] =
        benchmark::Counter(static_cast<double>(marked) / static_cast<double>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_judge_line, full_log, false);
BENCHMARK_CAPTURE(BM_judge_line, empty_log, true);

// The search that the index replaced: each area searched for the key.
void BM_search_areas(benchmark::State& state, bench::naming names) {
    name_list log = log_of(state, names);
    std::vector<key_buffer> keys = list_keys(names);
    const char* first = reinterpret_cast<const char*>(log.first.data());
    const char* second = reinterpret_cast<const char*>(log.second.data());
    std::size_t i = 0;
    for (auto _ : state) {
        const char* key = reinterpret_cast<const char*>(keys[i].data());
        benchmark::DoNotOptimize(std::strstr(first, key) != nullptr ||
                                 std::strstr(second, key) != nullptr);
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_search_areas, plain, bench::naming::plain)
    ->Arg(0)
    ->Arg(1100)
    ->Arg(2200)
    ->Arg(4401);

} // namespace

BENCHMARK_MAIN();
