#include "builder.hpp"

#include "run_end.hpp"

#include <algorithm>
#include <string>

namespace vorunda {

reply_index::reply_index(std::span<const msg_entry> link) {
    keys_.reserve(link.size());
    for (std::size_t j = 0; j < link.size(); ++j) {
        if (link[j].number != 0)
            keys_.push_back(std::uint64_t{link[j].parent} << 32 | j);
    }
    // In list order already within each parent: a stable pass by parent
    // would do, a sort of the keys does it in one call.
    std::sort(keys_.begin(), keys_.end());
}

std::size_t reply_index::find_reply(std::uint16_t number, std::size_t start) const {
    std::uint64_t from = std::uint64_t{number} << 32 | std::min<std::uint64_t>(start, 0xFFFFFFFFu);
    auto at = std::lower_bound(keys_.begin(), keys_.end(), from);
    if (at == keys_.end() || *at >> 32 != number)
        return no_reply;
    return static_cast<std::size_t>(*at & 0xFFFFFFFFu);
}

std::size_t table_size(std::size_t entries, bool all) {
    // Duplicate numbers can show one entry under many rows; so that they
    // cannot multiply the rows without bound, -a gives 16 rows to an entry.
    return all ? std::max(max_lines, 16 * entries) : max_lines;
}

namespace {

// One run of build_tree: the list, the index of its replies and the rows
// stored so far.
class tree_builder {
  public:
    tree_builder(std::span<const msg_entry> link, bool all, dos::console& console,
                 dos::text_writer& messages, std::string_view name)
        : link_(link), index_(link), all_(all), capacity_(table_size(link.size(), all)),
          console_(console), messages_(messages), name_(name) {
        tree_.shown.assign(link.size(), false);
    }

    thread_tree build();

  private:
    void store_row(std::size_t entry, std::uint32_t level);
    void add_replies(std::uint16_t number, std::size_t entry, std::uint32_t level);
    [[noreturn]] void table_full(const char* message);

    std::span<const msg_entry> link_;
    reply_index index_;
    bool all_;
    std::size_t capacity_;
    dos::console& console_;
    dos::text_writer& messages_;
    std::string_view name_;
    thread_tree tree_;
};

void tree_builder::store_row(std::size_t entry, std::uint32_t level) {
    tree_.rows.push_back({link_[entry].number, 0, level, static_cast<std::uint32_t>(entry)});
    tree_.shown[entry] = true;
}

void tree_builder::table_full(const char* message) {
    messages_.put(message);
    console_.report(std::string(name_) + ": its tree fills the table of " +
                    std::to_string(capacity_) + " rows; no tree is written");
    dos::end_run(1);
}

// One call of add_replies: the replies to `number`, placed at `level`, are
// sought from entry `next` on.
struct reply_search {
    std::uint16_t number;
    std::uint32_t level;
    std::size_t next;
    std::size_t newest_reply; // row of the reply stored most recently
    bool stored;              // whether a reply has been stored yet
};

void tree_builder::add_replies(std::uint16_t number, std::size_t entry, std::uint32_t level) {
    // The nesting of add_replies, carried on a stack of its own: a chain
    // through the whole list nests as deep as the list is long. Each search
    // above the first is for the replies to an entry further down the list
    // than that of the search below it, so there are never more of them
    // than entries.
    std::vector<reply_search> nesting{{number, level, entry + 1, 0, false}};
    while (!nesting.empty()) {
        reply_search& s = nesting.back();
        std::size_t k = index_.find_reply(s.number, s.next);
        if (k == no_reply) {
            if (s.stored)
                tree_.rows[s.newest_reply].last = 1;
            nesting.pop_back();
            continue;
        }
        if (tree_.rows.size() == capacity_)
            table_full("OVER");
        s.newest_reply = tree_.rows.size();
        s.stored = true;
        s.next = k + 1;
        std::uint32_t reply_level = s.level;
        store_row(k, reply_level);
        // The reply's own replies follow its row at once.
        nesting.push_back({link_[k].number, reply_level + 1, k + 1, 0, false});
    }
}

bool is_root(const msg_entry& m, std::uint16_t first_number) {
    // The first number is never 0, so a parent of 0 lies below it too.
    return m.parent < first_number;
}

thread_tree tree_builder::build() {
    // The root rule compares with the first entry that has a number.
    std::uint16_t first_number = 0;
    for (const msg_entry& m : link_) {
        if (m.number != 0) {
            first_number = m.number;
            break;
        }
    }
    for (std::size_t i = 0; i < link_.size(); ++i) {
        const msg_entry& m = link_[i];
        // A line without a number (-a) is a root that takes no replies. With
        // -a an entry that no row shows by now never will: its parent is not
        // placed before it. It then starts a thread of its own.
        bool title = m.number == 0;
        if (!title && !is_root(m, first_number) && !(all_ && !tree_.shown[i]))
            continue;
        if (tree_.rows.size() == capacity_)
            table_full("over");
        store_row(i, 0);
        if (tree_.rows.size() == capacity_)
            table_full("over");
        if (!title)
            add_replies(m.number, i, 1);
    }
    return std::move(tree_);
}

} // namespace

thread_tree build_tree(std::span<const msg_entry> link, bool all, dos::console& console,
                       dos::text_writer& messages, std::string_view name) {
    return tree_builder(link, all, console, messages, name).build();
}

} // namespace vorunda
