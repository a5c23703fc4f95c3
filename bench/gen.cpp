// Writes a benchmark input file.
//
//   bench_gen list LINES OUT [NAMES [TEXT [lf]]]
//                                               a library list of LINES lines,
//                                               TEXT what the lines hold
//                                               (words, the default, japanese,
//                                               mixed, late or long: see
//                                               sample.hpp), with lf each line
//                                               ending with a LF alone
//   bench_gen tails LINES LOG_LIST_LINES OUT    a library list of LINES lines
//                                               naming tails of the names of
//                                               a log made with LOG_LIST_LINES
//   bench_gen log LINES LIST_LINES OUT [NAMES]  a log of LINES lines, each
//                                               naming a file; two in three
//                                               name files of the list of
//                                               LIST_LINES lines
//   bench_gen messages SHAPE OUT [COUNT]        COUNT (2047) messages of 79
//                                               bytes, SHAPE one of wide,
//                                               deep, roots
//
// NAMES, how the files are named: plain (the default), versions, shared or
// random (see sample.hpp).
#include "sample.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void usage() {
    std::fputs("usage: bench_gen list LINES OUT [plain|versions|shared|random "
               "[words|japanese|mixed|late|long [lf]]]\n"
               "       bench_gen tails LINES LOG_LIST_LINES OUT\n"
               "       bench_gen log LINES LIST_LINES OUT [plain|versions|shared|random]\n"
               "       bench_gen messages wide|deep|roots OUT [COUNT]\n",
               stderr);
    std::exit(2);
}

std::size_t count_arg(const char* s) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(s, &end, 10);
    if (end == s || *end != 0)
        usage();
    return static_cast<std::size_t>(n);
}

bench::thread_shape shape_arg(std::string_view s) {
    if (s == "wide")
        return bench::thread_shape::wide;
    if (s == "deep")
        return bench::thread_shape::deep;
    if (s == "roots")
        return bench::thread_shape::roots;
    usage();
}

bench::naming naming_arg(int argc, char** argv, int at) {
    std::string_view s = argc > at ? argv[at] : "plain";
    if (s == "plain")
        return bench::naming::plain;
    if (s == "versions")
        return bench::naming::versions;
    if (s == "shared")
        return bench::naming::shared;
    if (s == "random")
        return bench::naming::random;
    usage();
}

bench::description description_arg(std::string_view s) {
    if (s == "words")
        return bench::description::words;
    if (s == "japanese")
        return bench::description::japanese;
    if (s == "mixed")
        return bench::description::mixed;
    if (s == "late")
        return bench::description::late_name;
    if (s == "long")
        return bench::description::long_lines;
    usage();
}

// The text with each CR LF a LF alone.
std::string lf_only(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    }
    return out;
}

void write_file(const char* name, const std::string& text) {
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0) {
        std::perror(name);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string_view what = argc > 1 ? argv[1] : "";
    if (what == "list" && argc >= 4 && argc <= 7) {
        bench::description text = argc >= 6 ? description_arg(argv[5]) : bench::description::words;
        if (argc == 7 && std::string_view(argv[6]) != "lf")
            usage();
        std::string list = bench::library_list(count_arg(argv[2]), naming_arg(argc, argv, 4), text);
        write_file(argv[3], argc == 7 ? lf_only(list) : list);
    } else if (what == "tails" && argc == 5)
        write_file(argv[4], bench::tail_list(count_arg(argv[2]), count_arg(argv[3])));
    else if (what == "log" && (argc == 5 || argc == 6))
        write_file(argv[4], bench::updown_log(count_arg(argv[2]), count_arg(argv[3]),
                                              naming_arg(argc, argv, 5)));
    else if (what == "messages" && (argc == 4 || argc == 5))
        write_file(argv[3],
                   bench::message_list(shape_arg(argv[2]), argc == 5 ? count_arg(argv[4]) : 2047));
    else
        usage();
    return 0;
}
