#pragma once
// A small pull parser for the XML parts of a workbook. Worksheets can hold millions of cells, and
// a tree of them would cost several hundred bytes per cell; this scanner walks the text in place
// and hands out views into it, so reading a sheet costs little more than the sheet's own text.
//
// It checks what matters for trusting the structure (tags nest and match, attributes are quoted,
// one root, entities are known) and refuses document type declarations, so no entity expansion
// can ever happen.
#include <cstddef>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/xlsx/part_stream.h"

class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XmlScanner {
public:
    enum class Token { Start, End, Text, Eof };

    explicit XmlScanner(std::string_view doc);
    // Reads the document from `source` piece by piece, holding only a window of it (it grows
    // when a single token is longer). Views handed out stay valid until the next call to next().
    explicit XmlScanner(PartStream& source, std::size_t window = std::size_t{1} << 20);

    // Next token; throws XmlError on malformed input. A self-closing element gives Start then End.
    Token next();

    // Local name (prefix removed) of the current Start or End element.
    std::string_view name() const { return local_; }
    // Raw (still escaped) value of an attribute of the current Start element, matched by local
    // name; empty view with found=false when absent.
    std::string_view attribute(std::string_view local, bool* found = nullptr) const;
    // Appends the decoded text of the current Text token.
    void append_text(std::string& out) const;
    // Raw text of the current Text token (CDATA content is never escaped).
    std::string_view raw_text() const { return text_; }
    bool text_is_cdata() const { return cdata_; }
    // Number of open elements (the root element counts as 1 while inside it).
    std::size_t depth() const { return stack_.size(); }
    // Skips the rest of the current element (after its Start), including its End.
    void skip_element();

    // Positions in the document, for editors that splice new text into it (whole documents only,
    // not a document read from a stream). The current token
    // spans [token_begin(), offset()); a view handed out by the scanner starts at offset_of(view).
    std::size_t token_begin() const { return token_begin_; }
    std::size_t offset() const { return pos_; }
    std::size_t offset_of(std::string_view view) const {
        return std::size_t(view.data() - doc_.data());
    }
    // After a Start: the element was written self-closing ("<c r=\"A1\"/>").
    bool self_closing() const { return pending_end_; }
    // Qualified name (prefix kept) of the current Start or End element.
    std::string_view qualified_name() const { return qname_; }

    static constexpr std::size_t MAX_DEPTH = 256;

    // For a reader that recognises some small, common elements straight from the bytes (the
    // cells of a worksheet): the bytes not read yet in the window (empty while a self-closing
    // element still owes its End), and a step over `n` of them. What it steps over must be
    // whole elements, so that the open elements stay as they are; anything it does not
    // recognise, or that the window cuts, it leaves to next().
    std::string_view unread() const {
        return pending_end_ ? std::string_view() : doc_.substr(pos_);
    }
    void step_over(std::size_t n) {
        pos_ += n;
        token_begin_ = pos_;
    }

private:
    struct NeedMore {}; // the window ends inside the token being read
    Token next_token();
    // Throws NeedMore when the window ends here but the stream has more.
    void need_more() const {
        if (source_ && !source_done_)
            throw NeedMore{};
    }
    void refill();
    void check_encoding();
    [[noreturn]] void fail(const char* what) const;
    void read_start_tag();
    void read_end_tag();
    std::string_view read_name();
    void skip_space();
    void skip_past(std::string_view terminator, const char* what);

    struct Attr {
        std::string_view local;
        std::string_view value;
    };

    std::string_view doc_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> stack_; // qualified names of open elements
    std::vector<Attr> attrs_;
    std::string_view local_;
    std::string_view qname_;
    std::string_view text_;
    std::size_t token_begin_ = 0;
    bool cdata_ = false;
    bool pending_end_ = false; // a self-closing element still owes its End
    bool root_seen_ = false;

    // Streaming: the window of the document held in buf_, and the names of open elements that
    // were read in bytes the window has since let go of.
    PartStream* source_ = nullptr;
    bool source_done_ = false;
    std::string buf_;
    std::size_t len_ = 0;
    std::deque<std::string> kept_names_;
};

// Decodes XML character references and the five predefined entities of `raw` onto `out`.
// Throws XmlError on an unknown or malformed reference.
void xml_unescape(std::string_view raw, std::string& out);

// Local part of a qualified name ("x:row" -> "row").
inline std::string_view xml_local_name(std::string_view qname) {
    const auto colon = qname.rfind(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}
