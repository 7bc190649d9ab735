#pragma once
// Splicing new text into a document at known offsets, leaving every other byte as it was.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TextEdits {
public:
    // Replaces `length` bytes at `at` with `text`. Edits at the same offset apply in the order
    // they were added; edits must not overlap.
    void replace(std::size_t at, std::size_t length, std::string text) {
        edits_.push_back({at, length, edits_.size(), std::move(text)});
    }
    void insert(std::size_t at, std::string text) { replace(at, 0, std::move(text)); }
    bool empty() const { return edits_.empty(); }

    std::string apply(std::string_view doc) const {
        std::vector<const Edit*> order;
        order.reserve(edits_.size());
        std::size_t grow = 0;
        for (const Edit& e : edits_) {
            order.push_back(&e);
            grow += e.text.size();
        }
        std::sort(order.begin(), order.end(), [](const Edit* a, const Edit* b) {
            return a->at != b->at ? a->at < b->at : a->seq < b->seq;
        });
        std::string out;
        out.reserve(doc.size() + grow);
        std::size_t pos = 0;
        for (const Edit* e : order) {
            out.append(doc.substr(pos, e->at - pos));
            out.append(e->text);
            pos = e->at + e->length;
        }
        out.append(doc.substr(pos));
        return out;
    }

private:
    struct Edit {
        std::size_t at;
        std::size_t length;
        std::size_t seq;
        std::string text;
    };
    std::vector<Edit> edits_;
};
