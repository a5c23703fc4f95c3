#include "sample.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unordered_set>

namespace bench {

namespace {

// A small, fixed pseudo-random sequence (splitmix64), so that every run of
// the benchmark reads the same files.
struct random_bytes {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Letters that begin file names; a number follows them.
constexpr std::string_view stems[] = {
    "GAME", "TERM", "PAINT", "FONT", "CALC", "MUSIC", "MIDI", "PIC", "TOOL", "EDIT", "DRV",
    "MAP",  "CHAT", "MAIL",  "LHA",  "SYS",  "DISK",  "SHOT", "STG", "RPG",  "PZL",  "TXT",
    "DOC",  "NEWS", "KANJI", "DIC",  "VIEW", "CG",    "SND",  "PCM", "BBS",  "NET",
};
// Extensions, the archive formats most often.
constexpr std::string_view exts[] = {"LZH", "LZH", "LZH", "LZH", "ZIP", "TXT", "DOC",
                                     "EXE", "COM", "GIF", "MAG", "ARJ", "LHA", "DAT"};
// The extensions of a library that has collected uploads for years.
constexpr std::string_view many_exts[] = {
    "LZH", "ZIP", "ARJ", "LHA", "ZOO", "ARC", "PAK", "TAR", "TAZ", "TGZ", "GZ",  "Z",
    "SIT", "HQX", "ISH", "UUE", "B64", "TXT", "DOC", "ME",  "NFO", "NEW", "MAN", "HLP",
    "INF", "REG", "EXE", "COM", "BAT", "SYS", "DRV", "DLL", "OVL", "BIN", "GIF", "MAG",
    "PIC", "BMP", "JPG", "PI",  "MKI", "Q0",  "TIF", "PCX", "MID", "MML", "SND", "PCM",
    "WAV", "VOC", "MUS", "MDX", "FNT", "TTF", "FON", "DIC", "C",   "H",   "ASM", "PAS",
    "BAS", "FOR", "LIB", "OBJ", "MAK", "DAT", "CFG", "INI", "CSV", "DBF", "WK1", "XLS",
    "PRN", "PS",  "TEX", "DVI", "HTM", "PL",  "SH",  "AWK",
};

// Words of the description column, in Shift-JIS.
constexpr std::string_view words[] = {
    // シューティングゲーム
    "\x83\x56\x83\x85\x81\x5b\x83\x65\x83\x42\x83\x93\x83\x4f\x83\x51\x81\x5b\x83\x80",
    // 通信ソフト
    "\x92\xca\x90\x4d\x83\x5c\x83\x74\x83\x67",
    // お絵かきツール
    "\x82\xa8\x8a\x47\x82\xa9\x82\xab\x83\x63\x81\x5b\x83\x8b",
    // はじめにお読みください
    "\x82\xcd\x82\xb6\x82\xdf\x82\xc9\x82\xa8\x93\xc7\x82\xdd\x82\xad\x82\xbe\x82\xb3\x82\xa2",
    // 明朝体フォント
    "\x96\xbe\x92\xa9\x91\xcc\x83\x74\x83\x48\x83\x93\x83\x67",
    // 電卓
    "\x93\x64\x91\xec",
    // 音楽
    "\x89\xb9\x8a\x79",
    // 画像
    "\x89\xe6\x91\x9c",
    // 文書
    "\x95\xb6\x8f\x91",
    // 辞書
    "\x8e\xab\x8f\x91",
    // 圧縮
    "\x88\xb3\x8f\x6b",
    // 解凍
    "\x89\xf0\x93\x80",
    // ユーティリティ
    "\x83\x86\x81\x5b\x83\x65\x83\x42\x83\x8a\x83\x65\x83\x42",
    // 新作
    "\x90\x56\x8d\xec",
    // 改良版
    "\x89\xfc\x97\xc7\x94\xc5",
    // 体験版
    "\x91\xcc\x8c\xb1\x94\xc5",
    // パソコン
    "\x83\x70\x83\x5c\x83\x52\x83\x93",
    // ダウンロード
    "\x83\x5f\x83\x45\x83\x93\x83\x8d\x81\x5b\x83\x68",
};

// Names of the people in logs and messages, in Shift-JIS.
constexpr std::string_view people[] = {
    // 山田
    "\x8e\x52\x93\x63",
    // 佐藤
    "\x8d\xb2\x93\xa1",
    // 鈴木
    "\x97\xe9\x96\xd8",
    // 高橋
    "\x8d\x82\x8b\xb4",
    // 伊藤
    "\x88\xc9\x93\xa1",
    // 渡辺
    "\x93\x6e\x95\xd3",
    // 中村
    "\x92\x86\x91\xba",
    // 小林
    "\x8f\xac\x97\xd1",
};

// Message subjects, in Shift-JIS.
constexpr std::string_view subjects[] = {
    // 新作ゲームの話
    "\x90\x56\x8d\xec\x83\x51\x81\x5b\x83\x80\x82\xcc\x98\x62",
    // 通信ソフトの設定
    "\x92\xca\x90\x4d\x83\x5c\x83\x74\x83\x67\x82\xcc\x90\xdd\x92\xe8",
    // 雑談
    "\x8e\x47\x92\x6b",
    // 質問
    "\x8e\xbf\x96\xe2",
    // 回答
    "\x89\xf1\x93\x9a",
    // お知らせ
    "\x82\xa8\x92\x6d\x82\xe7\x82\xb9",
    // 掲示板
    "\x8c\x66\x8e\xa6\x94\xc2",
    // パソコン
    "\x83\x70\x83\x5c\x83\x52\x83\x93",
};

template <std::size_t N> std::string_view pick(const std::string_view (&table)[N], std::size_t i) {
    return table[i % N];
}

// A stem and a number in at most eight bytes, different for each of the
// first three million entries.
std::string plain_base(std::size_t i) {
    constexpr std::size_t n_stems = std::size(stems);
    std::string number = std::to_string(i / n_stems);
    std::string base(pick(stems, i).substr(0, 8 - number.size()));
    return base + number;
}

// Random bytes for name `i`, the same on every call.
std::uint64_t scramble(std::size_t i) {
    return random_bytes{i * 0x2545F4914F6CDD1Du + 7}.next();
}

// Bytes that stand in random names: letters, digits and, as pairs, Shift-JIS
// katakana whose bytes are not delimiters.
constexpr std::string_view name_bytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
constexpr std::string_view katakana[] = {"\x83\x41", "\x83\x4A", "\x83\x65", "\x83\x8B",
                                         "\x83\x93", "\x83\x54", "\x83\x7E", "\x83\x6D"};

// Four bytes that differ for each of the first 1.6 million entries, after up
// to four random bytes or a katakana; a dot and a random extension of 1 to 3
// bytes that begins with a letter.
std::string random_name(std::size_t i) {
    std::uint64_t r = scramble(i);
    std::string name;
    if (r % 3 == 0)
        name += pick(katakana, r >> 2);
    else
        for (std::size_t n = (r >> 2) % 5; n > 0; --n)
            name += name_bytes[(r >> (4 + 6 * n)) % name_bytes.size()];
    // An odd multiplier not divisible by 3 maps 0..36^4-1 onto itself.
    constexpr std::size_t core = 36 * 36 * 36 * 36;
    for (std::size_t v = (i * 0x9E3779B1u + 12345) % core, n = 0; n < 4; ++n, v /= 36)
        name += name_bytes[v % 36];
    name += '.';
    name += name_bytes[(r >> 40) % 26];
    for (std::size_t n = (r >> 45) % 3; n > 0; --n)
        name += name_bytes[(r >> (48 + 6 * n)) % 36];
    return name;
}

// The file name of entry `i` of a list named the way `names` says; different
// for each entry.
std::string file_name(std::size_t i, naming names) {
    switch (names) {
    case naming::plain:
        return plain_base(i) + "." + std::string(pick(exts, i * 7 + i / 3));
    case naming::versions: {
        std::string name = plain_base(i);
        if (i % 3 == 0) {
            // A version: V3.41B (the dot before a digit never begins an
            // extension, so the key keeps it).
            std::uint64_t r = scramble(i);
            name += 'V';
            name += static_cast<char>('0' + r % 10);
            name += '.';
            name += std::to_string(10 + (r >> 8) % 90);
            name += static_cast<char>('A' + (r >> 16) % 26);
        }
        return name + "." + std::string(pick(many_exts, i * 7 + i / 5));
    }
    case naming::shared: {
        char name[32];
        std::snprintf(name, sizeof name, "N%07zuAZZZZ.LZH", i % 10'000'000);
        return name;
    }
    case naming::random:
        return random_name(i);
    }
    return {};
}

// Adds Shift-JIS words separated by spaces while the text stays within
// `width` bytes.
void add_words(std::string& s, random_bytes& rnd, std::size_t width) {
    for (;;) {
        std::string_view w = pick(words, rnd.below(std::size(words)));
        if (s.size() + 1 + w.size() > width)
            return;
        s += ' ';
        s += w;
    }
}

// "0001ﾚ 96/11/02   48211 " (23 bytes): the number, the mark column (one
// line in eight still carries a mark from an earlier run), date and size.
std::string list_head(std::size_t i, random_bytes& rnd) {
    std::size_t month = 1 + rnd.below(12);
    std::size_t day = 1 + rnd.below(28);
    std::size_t size = 512 + rnd.below(2'000'000);
    const char* mark = rnd.below(8) == 0 ? "\xDA" : " ";
    char head[64];
    std::snprintf(head, sizeof head, "%04zu%s %02zu/%02zu/%02zu %7zu ", i % 9999 + 1, mark,
                  90 + rnd.below(7), month, day, size);
    return head;
}

// The name at the key text, padded to a column, then words to `width` bytes.
std::string list_line(std::string line, const std::string& name, random_bytes& rnd,
                      std::size_t width) {
    line += name;
    line.append(name.size() < 13 ? 13 - name.size() : 1, ' ');
    add_words(line, rnd, width);
    return line;
}

// Lines of a list that name no file: headings and rules.
constexpr std::string_view headings[] = {
    // ■ゲーム■
    "\x81\xa1\x83\x51\x81\x5b\x83\x80\x81\xa1",
    "----------------------------------------------------------------------",
    "",
    // ライブラリ一覧  (全角スペース)
    "\x83\x89\x83\x43\x83\x75\x83\x89\x83\x8a\x88\xea\x97\x97\x81\x40\x81\x40",
};

} // namespace

std::string library_list(std::size_t lines, naming names, description after) {
    std::string text;
    random_bytes rnd{1};
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line = list_head(i, rnd);
        switch (after) {
        case description::words:
            line = list_line(line, file_name(i, names), rnd, 40 + rnd.below(36));
            break;
        case description::japanese:
            line = list_line(line, file_name(i, names), rnd, 80 + rnd.below(9));
            break;
        case description::mixed: {
            std::size_t kind = rnd.below(40);
            naming n = names == naming::plain && rnd.below(4) == 0 ? naming::versions : names;
            if (kind == 0)
                line = pick(headings, rnd.below(std::size(headings)));
            else if (kind < 9)
                line = list_line(line, file_name(i, n), rnd, 80 + rnd.below(9));
            else
                line = list_line(line, file_name(i, n), rnd, 40 + rnd.below(36));
            break;
        }
        case description::late_name: {
            std::size_t at = 70 + rnd.below(10);
            add_words(line, rnd, at - 1);
            line.append(at - line.size(), ' ');
            line += file_name(i, names);
            break;
        }
        case description::long_lines: {
            std::size_t width = i % 2 == 0 ? 95 + rnd.below(41) : 40 + rnd.below(36);
            line = list_line(line, file_name(i, names), rnd, width);
            if (i % 2 == 0)
                line.append(width - line.size(), ' ');
            break;
        }
        }
        line += "\r\n";
        text += line;
    }
    return text;
}

std::string tail_list(std::size_t lines, std::size_t list_lines) {
    std::string text;
    random_bytes rnd{4};
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line = list_head(i, rnd);
        std::string name;
        if (rnd.below(4) != 0) {
            name = file_name(rnd.below(list_lines), naming::plain);
            std::size_t dot = name.find('.');
            name.erase(0, 1 + rnd.below(std::min<std::size_t>(dot - 1, 3)));
        } else {
            // Past every entry that a log of list_lines names.
            name = file_name(10'000'000 + i, naming::plain);
        }
        line = list_line(line, name, rnd, 40 + rnd.below(36));
        line += "\r\n";
        text += line;
    }
    return text;
}

// "96/12/18 20:31 DL  GAME01.LZH      123456  山田".
std::string updown_log(std::size_t lines, std::size_t list_lines, naming names) {
    std::string text;
    random_bytes rnd{2};
    char head[64];
    std::unordered_set<std::size_t> taken;
    for (std::size_t i = 0; i < lines; ++i) {
        bool download = list_lines > 0 && rnd.below(3) != 0;
        std::size_t entry = list_lines + i;
        if (download) {
            entry = rnd.below(list_lines);
            while (names == naming::random && list_lines >= lines && !taken.insert(entry).second)
                entry = rnd.below(list_lines);
        }
        std::string name = file_name(entry, names);
        std::size_t style = rnd.below(10);
        if (style == 0)
            name.insert(0, "C:\\DL\\");
        else if (style == 1)
            for (char& c : name)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        std::snprintf(head, sizeof head, "96/%02zu/%02zu %02zu:%02zu %s  ", 1 + rnd.below(12),
                      1 + rnd.below(28), rnd.below(24), rnd.below(60), download ? "DL" : "UL");
        std::string line = head;
        line += name;
        line.append(name.size() < 16 ? 16 - name.size() : 1, ' ');
        line += std::to_string(512 + rnd.below(2'000'000));
        line += "  ";
        line += pick(people, rnd.below(std::size(people)));
        line += "\r\n";
        text += line;
    }
    return text;
}

std::string message_list(thread_shape shape, std::size_t count) {
    std::string text;
    constexpr std::size_t width = 79;
    constexpr unsigned first = 10001;
    random_bytes rnd{3};
    char head[64];
    for (std::size_t i = 0; i < count; ++i) {
        unsigned number = first + static_cast<unsigned>(i % 50000);
        unsigned parent = 0;
        if (i > 0 && shape == thread_shape::wide)
            parent = first;
        else if (i > 0 && shape == thread_shape::deep)
            parent = number - 1;
        std::snprintf(head, sizeof head, "  %u %02zu/%02zu %02zu:%02zu %05u ", number,
                      1 + rnd.below(12), 1 + rnd.below(28), rnd.below(24), rnd.below(60), parent);
        std::string line = head;
        line += pick(people, rnd.below(std::size(people)));
        line += "  ";
        if (i > 0 && shape != thread_shape::roots)
            line += "Re: ";
        line += pick(subjects, rnd.below(std::size(subjects)));
        add_words(line, rnd, width);
        line.append(width - line.size(), ' ');
        line += "\r\n";
        text += line;
    }
    return text;
}

} // namespace bench
