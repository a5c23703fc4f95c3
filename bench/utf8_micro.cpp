// Micro-benchmarks of the UTF-8 layer under both tools: the CP932 view of each
// line, whole, of its start only, and with the look-ups that the marker makes
// in it; the check of a whole file, and the quick look at a file read as
// Shift-JIS.
//
// Each view benchmark runs over a whole text of 10^6 lines per iteration, so
// its time is the cost per 10^6 lines and its rate the lines per second:
//   list    the library list of bench/sample.hpp in UTF-8 (CR LF): the -U run
//           of the list with Japanese descriptions
//   random  the same with random names (Shift-JIS katakana in them)
//   kanji   30 kanji a line, drawn from the whole of the CJK block, so that
//           what is kept of iconv's answers is spread over 40 KiB, and some
//           that CP932 cannot hold
//   mixed   ASCII, kana, kanji, half-width katakana and characters outside
//           CP932 in random order, a new kind of character at almost every
//           step
//   long    lines of 300 to 600 bytes of Japanese, cut into pieces of 89
#include "sample.hpp"
#include "text_forms.hpp"
#include "utf8_view.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

std::span<const unsigned char> span_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Shift-JIS text in UTF-8, as iconv -f CP932 -t UTF-8 writes it; a byte that
// is no CP932 character is left out.
std::string to_utf8(const std::string& sjis) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open CP932");
        std::exit(2);
    }
    std::string out(sjis.size() * 2 + 16, '\0');
    char* in_p = const_cast<char*>(sjis.data());
    std::size_t in_left = sjis.size();
    char* out_p = out.data();
    std::size_t out_left = out.size();
    while (in_left > 0 &&
           iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1)) {
        ++in_p;
        --in_left;
    }
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

constexpr std::size_t million = 1'000'000;

// A line head as the list has it: number, mark, date, size; then the rest.
std::string head(std::size_t i, std::mt19937& random) {
    char h[40];
    std::snprintf(h, sizeof h, "%04zu%s 96/11/02 %7u GAME%zu.LZH ", i % 9999 + 1,
                  random() % 8 == 0 ? "ﾚ" : " ", static_cast<unsigned>(random() % 2'000'000),
                  i % 1000);
    return h;
}

std::string kanji_text() {
    std::mt19937 random(4);
    std::string s;
    for (std::size_t i = 0; i < million; ++i) {
        s += head(i, random);
        for (int k = 0; k < 30; ++k)
            s += testing_support::utf8_of(0x4E00 + random() % (0x9FFF - 0x4E00 + 1));
        s += "\r\n";
    }
    return s;
}

std::string mixed_text() {
    std::mt19937 random(5);
    const char32_t ranges[][2] = {{0x21, 0x7E},     {0x3041, 0x3093},   {0x4E00, 0x9FA0},
                                  {0xFF61, 0xFF9F}, {0x1F600, 0x1F64F}, {0xC0, 0xFF}};
    std::string s;
    for (std::size_t i = 0; i < million; ++i) {
        s += head(i, random);
        for (int k = 0; k < 40; ++k) {
            const auto& r = ranges[random() % std::size(ranges)];
            s += testing_support::utf8_of(r[0] + random() % (r[1] - r[0] + 1));
        }
        s += "\n";
    }
    return s;
}

std::string long_text() {
    std::mt19937 random(6);
    std::string s;
    for (std::size_t i = 0; i < million; ++i) {
        s += head(i, random);
        for (std::size_t k = 100 + random() % 100; k > 0; --k)
            s += testing_support::utf8_of(
                random() % 4 == 0 ? U'ｰ' : static_cast<char32_t>(0x3041 + random() % 0x50));
        s += "\r\n";
    }
    return s;
}

struct text {
    std::string bytes;
    std::vector<std::span<const unsigned char>> lines;
};

const text& text_of(const std::string& name) {
    static std::map<std::string, text> made;
    auto it = made.find(name);
    if (it != made.end())
        return it->second;
    text t;
    if (name == "list")
        t.bytes = to_utf8(bench::library_list(million));
    else if (name == "random")
        t.bytes = to_utf8(bench::library_list(million, bench::naming::random));
    else if (name == "kanji")
        t.bytes = kanji_text();
    else if (name == "mixed")
        t.bytes = mixed_text();
    else if (name == "long")
        t.bytes = long_text();
    else if (name == "list_sjis")
        t.bytes = bench::library_list(million);
    else if (name == "ascii")
        for (char c : bench::library_list(million))
            if (static_cast<unsigned char>(c) < 0x80)
                t.bytes += c;
    std::span<const unsigned char> all = span_of(t.bytes);
    for (std::size_t from = 0; from < all.size();) {
        const void* nl = std::memchr(all.data() + from, '\n', all.size() - from);
        std::size_t to =
            nl == nullptr
                ? all.size()
                : static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - all.data()) + 1;
        t.lines.push_back(all.subspan(from, to - from));
        from = to;
    }
    return made.emplace(name, std::move(t)).first->second;
}

dos::cp932_converter& converter() {
    static std::unique_ptr<dos::cp932_converter> c = dos::cp932_converter::open();
    if (c == nullptr) {
        std::perror("CP932");
        std::exit(2);
    }
    return *c;
}

void report(benchmark::State& state, const text& t) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.lines.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes.size()));
}

// The view of every line.
void BM_view(benchmark::State& state, const char* name) {
    const text& t = text_of(name);
    dos::line_view v(converter());
    for (auto _ : state) {
        bool first = true;
        for (std::span<const unsigned char> line : t.lines) {
            benchmark::DoNotOptimize(v.assign(line, first));
            first = false;
        }
    }
    report(state, t);
}
BENCHMARK_CAPTURE(BM_view, list, "list")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_view, random, "random")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_view, kanji, "kanji")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_view, mixed, "mixed")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_view, long, "long")->Unit(benchmark::kMillisecond);

// What the marker asks of each line: its view, the first piece of 89 bytes,
// the character at the mark column and the piece's key text from byte 23,
// copied as the marker copies it for the key.
void BM_view_marker(benchmark::State& state, const char* name) {
    const text& t = text_of(name);
    dos::line_view v(converter());
    unsigned char work[100];
    for (auto _ : state) {
        for (std::span<const unsigned char> line : t.lines) {
            v.assign(line);
            dos::view_span piece = v.first_piece(89);
            if (piece.view_size > 4)
                benchmark::DoNotOptimize(v.char_at(4));
            if (piece.view_size > 23) {
                std::memcpy(work, v.view().data() + 23, piece.view_size - 23);
                benchmark::DoNotOptimize(work);
            }
        }
    }
    report(state, t);
}
BENCHMARK_CAPTURE(BM_view_marker, list, "list")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_view_marker, mixed, "mixed")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_view_marker, long, "long")->Unit(benchmark::kMillisecond);

// The start of each line only, 40 bytes of the view (the mark column and the
// key text of a name of up to 16 bytes), and the character at the mark
// column: what the marker needs of a list line whose name comes before its
// description.
void BM_view_start(benchmark::State& state, const char* name) {
    const text& t = text_of(name);
    dos::line_view v(converter());
    for (auto _ : state) {
        for (std::span<const unsigned char> line : t.lines) {
            v.assign(line, false, 40);
            if (v.view().size() > 4)
                benchmark::DoNotOptimize(v.char_at(4));
        }
    }
    report(state, t);
}
BENCHMARK_CAPTURE(BM_view_start, list, "list")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_view_start, mixed, "mixed")->Unit(benchmark::kMillisecond);

// Every piece of 89 bytes of every line, as the log reader takes them.
void BM_view_pieces(benchmark::State& state, const char* name) {
    const text& t = text_of(name);
    dos::line_view v(converter());
    for (auto _ : state) {
        std::size_t pieces = 0;
        for (std::span<const unsigned char> line : t.lines) {
            v.assign(line);
            for (dos::view_span p = v.first_piece(89); p.view_size != 0; p = v.next_piece(p, 89))
                ++pieces;
        }
        benchmark::DoNotOptimize(pieces);
    }
    report(state, t);
}
BENCHMARK_CAPTURE(BM_view_pieces, list, "list")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_view_pieces, long, "long")->Unit(benchmark::kMillisecond);

// The check of a whole file, in blocks of 64 KiB as it is read, with the
// lines counted.
void BM_check(benchmark::State& state, const char* name, bool lines) {
    const text& t = text_of(name);
    std::span<const unsigned char> all = span_of(t.bytes);
    constexpr std::size_t block = 64 * 1024;
    for (auto _ : state) {
        dos::utf8_check c(lines);
        for (std::size_t at = 0; at < all.size(); at += block)
            if (!c.feed(all.subspan(at, std::min(block, all.size() - at))))
                break;
        benchmark::DoNotOptimize(c.finish());
    }
    report(state, t);
}
BENCHMARK_CAPTURE(BM_check, list, "list", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_check, kanji, "kanji", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_check, mixed, "mixed", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_check, ascii, "ascii", true)->Unit(benchmark::kMillisecond);
// The quick look without lines: on a UTF-8 file to its end, on ASCII to its
// end, on the Shift-JIS list to its first invalid byte.
BENCHMARK_CAPTURE(BM_check, look_list, "list", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_check, look_ascii, "ascii", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_check, look_list_sjis, "list_sjis", false)->Unit(benchmark::kMicrosecond);

// The first sight of every character: a converter opened and a line of all
// the characters of the Japanese blocks viewed once, each asked of iconv.
void BM_first_sight(benchmark::State& state) {
    std::string line;
    for (char32_t c = 0x3000; c < 0xA000; ++c)
        line += testing_support::utf8_of(c);
    for (char32_t c = 0xFF00; c < 0xFFF0; ++c)
        line += testing_support::utf8_of(c);
    for (auto _ : state) {
        auto conv = dos::cp932_converter::open();
        dos::line_view v(*conv);
        benchmark::DoNotOptimize(v.assign(span_of(line)));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            (0xA000 - 0x3000 + 0xF0));
}
BENCHMARK(BM_first_sight)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
