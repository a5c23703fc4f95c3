#include "marker.hpp"

#include "key.hpp"
#include "log.hpp"
#include "name_index.hpp"
#include "run_end.hpp"
#include "state.hpp"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dorvik {

void mark_list(dos::text_writer& out, const unsigned char* first, dos::text_reader& in,
               const char* source, const unsigned char* second) {
    unsigned char line[line_size];
    unsigned char work[line_size];
    unsigned char key[key_size];
    // Built once over the log's names; a key is then found in the same time
    // however long the log was.
    const name_index names(first, second);
    // A physical line longer than the buffer arrives in pieces; only the first
    // piece is a list line, the rest is copied as it stands.
    bool continued = false;
    for (;;) {
        std::size_t n = in.read_line(line, line_text);
        if (in.failed())
            read_failed(source);
        if (n == 0)
            return;
        if (!continued && n > mark_column && line[mark_column] != '\n') {
            // The key is looked for in the text up to its first zero byte.
            std::size_t text = std::strlen(reinterpret_cast<const char*>(line));
            const unsigned char* found = nullptr;
            if (text > key_text) {
                std::memcpy(work, line + key_text, text - key_text + 1);
                found = extract_name(key, work);
            }
            bool named = found != nullptr && names.contains(key);
            line[mark_column] = named ? mark_char : ' ';
        }
        continued = line[n - 1] != '\n';
        out.put(line, n);
        if (out.failed())
            return;
    }
}

int mark_list(dos::text_writer& out, const unsigned char* first, const char* source,
              const unsigned char* second) {
    out.set_buffer(output_buffer);
    int fd = ::open(source, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_not_found(source);
        dos::end_run(1);
    }
    dos::text_reader in(fd, dos::cr_rule::keep_lone);
    mark_list(out, first, in, source, second);
    return ::close(fd) == 0 ? 0 : -1;
}

} // namespace dorvik
