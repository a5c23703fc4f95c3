// Writes a benchmark input file.
//
//   bench_gen list LINES OUT [NAMES [japanese]] a library list of LINES lines,
//                                               with a few words after each
//                                               name or, with japanese, a
//                                               description filling the line
//   bench_gen log LINES LIST_LINES OUT [NAMES]  a log of LINES lines, each
//                                               naming a file; two in three
//                                               name files of the list of
//                                               LIST_LINES lines
//   bench_gen messages SHAPE OUT                2047 messages of 79 bytes,
//                                               SHAPE one of wide, deep, roots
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
    std::fputs("usage: bench_gen list LINES OUT [plain|versions|shared|random [japanese]]\n"
               "       bench_gen log LINES LIST_LINES OUT [plain|versions|shared|random]\n"
               "       bench_gen messages wide|deep|roots OUT\n",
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
    if (what == "list" &&
        (argc == 4 || argc == 5 || (argc == 6 && std::string_view(argv[5]) == "japanese")))
        write_file(argv[3], bench::library_list(count_arg(argv[2]), naming_arg(argc, argv, 4),
                                                argc == 6 ? bench::description::japanese
                                                          : bench::description::words));
    else if (what == "log" && (argc == 5 || argc == 6))
        write_file(argv[4], bench::updown_log(count_arg(argv[2]), count_arg(argv[3]),
                                              naming_arg(argc, argv, 5)));
    else if (what == "messages" && argc == 4)
        write_file(argv[3], bench::message_list(shape_arg(argv[2])));
    else
        usage();
    return 0;
}
