#include "core/xlsx/xml_scanner.h"

#include <cstring>

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool ends_name(char c) {
    return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\'';
}

void append_utf8(unsigned long cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_whitespace_only(std::string_view s) {
    for (char c : s) {
        if (!is_space(c))
            return false;
    }
    return true;
}

} // namespace

void xml_unescape(std::string_view raw, std::string& out) {
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(i));
            return;
        }
        out.append(raw.substr(i, amp - i));
        const auto semi = raw.find(';', amp);
        if (semi == std::string_view::npos || semi - amp > 12)
            throw XmlError("référence d'entité mal formée");
        const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
        if (ref == "lt") {
            out.push_back('<');
        } else if (ref == "gt") {
            out.push_back('>');
        } else if (ref == "amp") {
            out.push_back('&');
        } else if (ref == "quot") {
            out.push_back('"');
        } else if (ref == "apos") {
            out.push_back('\'');
        } else if (ref.size() >= 2 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const std::string_view digits = ref.substr(hex ? 2 : 1);
            if (digits.empty())
                throw XmlError("référence de caractère mal formée");
            unsigned long cp = 0;
            for (char c : digits) {
                int d;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else
                    throw XmlError("référence de caractère mal formée");
                cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
                if (cp > 0x10FFFF)
                    throw XmlError("référence de caractère hors limites");
            }
            if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF))
                throw XmlError("référence de caractère hors limites");
            append_utf8(cp, out);
        } else {
            throw XmlError("entité inconnue");
        }
        i = semi + 1;
    }
}

XmlScanner::XmlScanner(std::string_view doc) : doc_(doc) {
    check_encoding();
}

XmlScanner::XmlScanner(PartStream& source, std::size_t window) : source_(&source) {
    buf_.resize(std::max<std::size_t>(window, 16));
    refill();
    check_encoding();
}

void XmlScanner::check_encoding() {
    if (doc_.size() >= 3 && std::memcmp(doc_.data(), "\xEF\xBB\xBF", 3) == 0)
        pos_ = 3;
    else if (doc_.size() >= 2 && (static_cast<unsigned char>(doc_[0]) == 0xFF ||
                                  static_cast<unsigned char>(doc_[0]) == 0xFE))
        fail("encodage non pris en charge (UTF-16)");
    stack_.reserve(16);
    attrs_.reserve(8);
}

void XmlScanner::refill() {
    // The token being read starts again at the front of the window; what lies before it is done
    // with, but the names of the open elements may live there and are kept aside first.
    const char* begin = buf_.data();
    const char* end = begin + len_;
    for (std::string_view& name : stack_) {
        if (name.data() >= begin && name.data() < end) {
            kept_names_.emplace_back(name);
            name = kept_names_.back();
        }
    }
    const std::size_t keep = std::min(token_begin_, len_);
    std::memmove(buf_.data(), buf_.data() + keep, len_ - keep);
    len_ -= keep;
    if (len_ == buf_.size())
        buf_.resize(buf_.size() * 2);
    while (len_ < buf_.size()) {
        const std::size_t n = source_->read(buf_.data() + len_, buf_.size() - len_);
        if (n == 0) {
            source_done_ = true;
            break;
        }
        len_ += n;
    }
    doc_ = std::string_view(buf_.data(), len_);
    pos_ = 0;
    token_begin_ = 0;
}

void XmlScanner::fail(const char* what) const {
    throw XmlError(what);
}

void XmlScanner::skip_space() {
    while (pos_ < doc_.size() && is_space(doc_[pos_]))
        ++pos_;
}

void XmlScanner::skip_past(std::string_view terminator, const char* what) {
    const auto at = doc_.find(terminator, pos_);
    if (at == std::string_view::npos) {
        need_more();
        fail(what);
    }
    pos_ = at + terminator.size();
}

std::string_view XmlScanner::read_name() {
    const std::size_t begin = pos_;
    while (pos_ < doc_.size() && !ends_name(doc_[pos_]))
        ++pos_;
    if (pos_ >= doc_.size())
        need_more();
    if (pos_ == begin)
        fail("nom de balise attendu");
    return doc_.substr(begin, pos_ - begin);
}

void XmlScanner::read_start_tag() {
    ++pos_; // '<'
    const std::string_view qname = read_name();
    if (stack_.empty() && root_seen_)
        fail("plusieurs éléments racines");
    attrs_.clear();
    for (;;) {
        const std::size_t before = pos_;
        skip_space();
        if (pos_ + 1 >= doc_.size())
            need_more();
        if (pos_ >= doc_.size())
            fail("balise non terminée");
        const char c = doc_[pos_];
        if (c == '>') {
            ++pos_;
            pending_end_ = false;
            break;
        }
        if (c == '/') {
            if (pos_ + 1 >= doc_.size() || doc_[pos_ + 1] != '>')
                fail("balise non terminée");
            pos_ += 2;
            pending_end_ = true;
            break;
        }
        if (pos_ == before)
            fail("espace attendu entre les attributs");
        const std::string_view attr_name = read_name();
        skip_space();
        if (pos_ >= doc_.size())
            need_more();
        if (pos_ >= doc_.size() || doc_[pos_] != '=')
            fail("« = » attendu après un nom d'attribut");
        ++pos_;
        skip_space();
        if (pos_ >= doc_.size())
            need_more();
        if (pos_ >= doc_.size() || (doc_[pos_] != '"' && doc_[pos_] != '\''))
            fail("valeur d'attribut sans guillemets");
        const char quote = doc_[pos_++];
        const auto close = doc_.find(quote, pos_);
        if (close == std::string_view::npos) {
            need_more();
            fail("valeur d'attribut non terminée");
        }
        const std::string_view value = doc_.substr(pos_, close - pos_);
        if (value.find('<') != std::string_view::npos)
            fail("« < » dans une valeur d'attribut");
        attrs_.push_back({xml_local_name(attr_name), value});
        pos_ = close + 1;
    }
    if (stack_.size() >= MAX_DEPTH)
        fail("imbrication trop profonde");
    stack_.push_back(qname);
    root_seen_ = true;
    qname_ = qname;
    local_ = xml_local_name(qname);
}

void XmlScanner::read_end_tag() {
    pos_ += 2; // "</"
    const std::string_view qname = read_name();
    skip_space();
    if (pos_ >= doc_.size())
        need_more();
    if (pos_ >= doc_.size() || doc_[pos_] != '>')
        fail("balise fermante non terminée");
    ++pos_;
    if (stack_.empty() || stack_.back() != qname)
        fail("balise fermante inattendue");
    stack_.pop_back();
    qname_ = qname;
    local_ = xml_local_name(qname);
}

XmlScanner::Token XmlScanner::next() {
    for (;;) {
        try {
            return next_token();
        } catch (const NeedMore&) {
            refill();
        }
    }
}

XmlScanner::Token XmlScanner::next_token() {
    if (pending_end_) {
        pending_end_ = false;
        qname_ = stack_.back();
        local_ = xml_local_name(qname_);
        stack_.pop_back();
        token_begin_ = pos_;
        return Token::End;
    }
    for (;;) {
        token_begin_ = pos_;
        if (pos_ >= doc_.size()) {
            need_more();
            if (!stack_.empty())
                fail("document tronqué (balise non fermée)");
            if (!root_seen_)
                fail("document vide");
            return Token::Eof;
        }
        if (doc_[pos_] != '<') {
            const auto lt = doc_.find('<', pos_);
            if (lt == std::string_view::npos)
                need_more();
            const std::size_t end = lt == std::string_view::npos ? doc_.size() : lt;
            text_ = doc_.substr(pos_, end - pos_);
            pos_ = end;
            if (stack_.empty()) {
                if (!is_whitespace_only(text_))
                    fail("texte hors de l'élément racine");
                continue;
            }
            cdata_ = false;
            return Token::Text;
        }
        const std::string_view rest = doc_.substr(pos_);
        if (rest.size() < 9)
            need_more(); // "<![CDATA[" is the longest opening to tell apart
        if (rest.starts_with("<?")) {
            pos_ += 2;
            skip_past("?>", "instruction de traitement non terminée");
        } else if (rest.starts_with("<!--")) {
            pos_ += 4;
            skip_past("-->", "commentaire non terminé");
        } else if (rest.starts_with("<![CDATA[")) {
            if (stack_.empty())
                fail("section CDATA hors de l'élément racine");
            pos_ += 9;
            const auto close = doc_.find("]]>", pos_);
            if (close == std::string_view::npos) {
                need_more();
                fail("section CDATA non terminée");
            }
            text_ = doc_.substr(pos_, close - pos_);
            pos_ = close + 3;
            cdata_ = true;
            return Token::Text;
        } else if (rest.starts_with("<!")) {
            fail("déclaration de type de document refusée");
        } else if (rest.starts_with("</")) {
            read_end_tag();
            return Token::End;
        } else {
            read_start_tag();
            return Token::Start;
        }
    }
}

std::string_view XmlScanner::attribute(std::string_view local, bool* found) const {
    for (const Attr& a : attrs_) {
        if (a.local == local) {
            if (found)
                *found = true;
            return a.value;
        }
    }
    if (found)
        *found = false;
    return {};
}

void XmlScanner::append_text(std::string& out) const {
    if (cdata_)
        out.append(text_);
    else
        xml_unescape(text_, out);
}

void XmlScanner::skip_element() {
    const std::size_t target = stack_.size() - 1;
    for (;;) {
        const Token t = next();
        if (t == Token::End && stack_.size() == target)
            return;
        if (t == Token::Eof)
            fail("document tronqué");
    }
}
