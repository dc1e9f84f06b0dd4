// The uci file format: `package`, `config <type> [<name>]`, `option <name> <value>`,
// `list <name> <value>`, '#' comments, single quotes literal, double quotes and bare
// words with backslash escapes.
#include <cstdio>

#include "uci_model.h"

namespace zquci {

namespace {

// Compares the ASCII ranges directly, so the result does not depend on the locale and a negative
// char is simply refused.
bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool valid_name(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_alnum(c) && c != '_') return false;
    return true;
}

// '/' and '.' are refused, so a package name that passes here names one entry directly inside the
// directory it is joined to.
bool valid_type(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_alnum(c) && c != '_' && c != '-') return false;
    return true;
}

// The pointer goes into the options vector, so it holds only until an option is added or erased.
Option *Section::find(std::string_view opt) {
    for (auto &o : options)
        if (o.name == opt) return &o;
    return nullptr;
}

const Option *Section::find(std::string_view opt) const {
    return const_cast<Section *>(this)->find(opt);
}

// Replaces whatever the option held: a list of three items ends up as a plain option with one
// value. An option not found is appended, so options keep the order in which they were first set.
void Section::set(std::string_view opt, std::string value) {
    Option *o = find(opt);
    if (!o) o = &options.emplace_back(Option{std::string(opt), false, {}});
    o->is_list = false;
    o->values.assign(1, std::move(value));
}

void Section::add_list(std::string_view opt, std::string value) {
    Option *o = find(opt);
    // A plain option turns into a list that keeps its value as the first item.
    if (!o) o = &options.emplace_back(Option{std::string(opt), true, {}});
    o->is_list = true;
    o->values.push_back(std::move(value));
}

bool Section::erase(std::string_view opt) {
    for (auto it = options.begin(); it != options.end(); ++it)
        if (it->name == opt) {
            // Erasing invalidates the iterator the loop runs on, so the method has to return at
            // once.
            options.erase(it);
            return true;
        }
    return false;
}

Section *Package::find(std::string_view sec) {
    for (auto &s : sections)
        if (s.name == sec) return &s;
    return nullptr;
}

const Section *Package::find(std::string_view sec) const {
    return const_cast<Package *>(this)->find(sec);
}

const Section *Package::find_typed(std::string_view type, int index) const {
    std::vector<const Section *> same;
    for (const auto &s : sections)
        if (s.type == type) same.push_back(&s);
    long n = static_cast<long>(same.size());
    // With three sections of the type, index -1 gives 3 - 1 = 2, the last one, while -4 gives -1
    // and fails the range check below.
    long i = index < 0 ? n + index : index;
    if (i < 0 || i >= n) return nullptr;
    return same[static_cast<size_t>(i)];
}

int Package::type_index(const Section &s) const {
    int i = 0;
    for (const auto &o : sections) {
        // Compares addresses, not names, so s must be an element of this package's own vector; a
        // copy of a section gives -1.
        if (&o == &s) return i;
        if (o.type == s.type) ++i;
    }
    return -1;
}

// Does not look for a duplicate name, so callers search first. Growing the vector can move its
// items, which invalidates Section pointers and references taken earlier.
Section &Package::add(std::string name, std::string type, bool anonymous) {
    return sections.emplace_back(Section{std::move(name), std::move(type), anonymous, {}});
}

bool Package::erase(std::string_view sec) {
    for (auto it = sections.begin(); it != sections.end(); ++it)
        if (it->name == sec) {
            sections.erase(it);
            return true;
        }
    return false;
}

std::string Package::fresh_name() const {
    // Anonymous names follow the position in the file, so staged changes recorded
    // against them find the same section on the next load.
    for (size_t n = sections.size() + 1;; ++n) {
        // With two sections present the first try is cfg000003, and a taken name moves on to the
        // next number. The mask holds the number to six hex digits, so the text fits in buf.
        char buf[16];
        std::snprintf(buf, sizeof buf, "cfg%06zx", n & 0xffffff);
        if (!find(buf)) return buf;
    }
}

// Works in one pass: bytes collect in word, words in st and finished statements in out. On failure
// out keeps the statements completed before the error.
bool tokenize(std::string_view text, std::vector<Statement> &out, ParseError &err) {
    int line = 1, col = 0;
    Statement st;
    std::string word;
    // Kept apart from word being non-empty, so that '' still yields an empty word.
    bool in_word = false;
    auto end_word = [&] {
        if (in_word) st.words.push_back(std::move(word));
        // A moved-from string has unspecified content, so it is emptied before the next word
        // starts.
        word.clear();
        in_word = false;
    };
    auto end_statement = [&] {
        end_word();
        if (!st.words.empty()) out.push_back(std::move(st));
        st = Statement{};
    };
    int qline = 0, qcol = 0;  // where an open quote began, for the error
    auto fail = [&](const char *what) {
        err = ParseError{qline, qcol, what};
        return false;
    };
    size_t i = 0;
    auto next = [&]() -> char {
        char c = text[i++];
        if (c == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
        return c;
    };
    while (i < text.size()) {
        char c = next();
        // Follows the current line until the first word begins, so a statement that spans several
        // lines reports the one where it started.
        if (st.words.empty() && !in_word) st.line = line;
        switch (c) {
        case '\n':
            end_statement();
            break;
        case ' ': case '\t': case '\r':
            end_word();
            break;
        case '#':
            // A '#' starts a comment only between words; a#b is one word. The skip stops in front
            // of the newline, which then ends the statement as usual.
            if (in_word) {
                word += c;
                break;
            }
            while (i < text.size() && text[i] != '\n') next();
            break;
        case '\'':
            // A quote joins the text it touches and does not end the word: 'it'\''s' is read as
            // the single word it's.
            in_word = true;
            qline = line;
            qcol = col;
            for (;;) {
                if (i >= text.size()) return fail("unterminated '");
                char q = next();
                if (q == '\'') break;
                word += q;
            }
            break;
        case '"':
            in_word = true;
            qline = line;
            qcol = col;
            for (;;) {
                if (i >= text.size()) return fail("unterminated \"");
                char q = next();
                if (q == '"') break;
                if (q == '\\' && i < text.size()) {
                    q = next();
                    // An escaped newline inside double quotes adds nothing to the word, so the
                    // value continues on the next line.
                    if (q == '\n') continue;
                }
                word += q;
            }
            break;
        case '\\':
            if (i < text.size()) {
                char q = next();
                if (q == '\n') break;  // continuation line
                in_word = true;
                word += q;
                break;
            }
            // A backslash as the very last byte has nothing to escape and stands for itself.
            in_word = true;
            word += c;
            break;
        default:
            if (c == '\0') {
                // No quote is open here; the fields are borrowed so that fail() reports this
                // byte's position.
                qline = line;
                qcol = col;
                return fail("invalid character");
            }
            in_word = true;
            word += c;
        }
    }
    // The last line may lack a newline, so its statement is closed here.
    end_statement();
    return true;
}

// Applies the statements in order, with cur as the section that receives options. The first bad
// statement stops it, and pkg then keeps what was read up to that point.
bool parse_package(std::string_view text, Package &pkg, ParseError &err) {
    std::vector<Statement> sts;
    if (!tokenize(text, sts, err)) return false;
    Section *cur = nullptr;
    for (auto &st : sts) {
        auto fail = [&](const char *what) {
            err = ParseError{st.line, 1, what};
            return false;
        };
        const auto &w = st.words;
        // tokenize() stores only statements with at least one word, so w[0] exists.
        const std::string &cmd = w[0];
        if (cmd == "package") {
            // The name is checked but not stored, because pkg.name belongs to the caller.
            if (w.size() != 2 || !valid_type(w[1])) return fail("invalid package name");
        } else if (cmd == "config") {
            if (w.size() < 2 || w.size() > 3) return fail("invalid config line");
            if (!valid_type(w[1])) return fail("invalid section type");
            if (w.size() == 3) {
                if (!valid_name(w[2])) return fail("invalid section name");
                // A second block of the same name adds to the first, taking its type.
                cur = pkg.find(w[2]);
                if (cur)
                    cur->type = w[1];
                else
                    cur = &pkg.add(w[2], w[1], false);
            } else {
                cur = &pkg.add(pkg.fresh_name(), w[1], true);
            }
        } else if (cmd == "option" || cmd == "list") {
            if (!cur) return fail("option/list command found before the first section");
            if (w.size() != 3) return fail(cmd == "option" ? "invalid option" : "invalid list");
            if (!valid_name(w[1])) return fail("invalid option name");
            if (cmd == "option")
                cur->set(w[1], w[2]);
            else
                cur->add_list(w[1], w[2]);
        } else {
            return fail("invalid command");
        }
    }
    return true;
}

std::string quote(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string write_package(const Package &pkg) {
    std::string out;
    for (const auto &s : pkg.sections) {
        out += "config " + s.type;
        // The generated name of an anonymous section is left out, so the next parse generates one
        // again from the position.
        if (!s.anonymous) out.append(" ").append(quote(s.name));
        out += '\n';
        for (const auto &o : s.options)
            for (const auto &v : o.values)
                out += (o.is_list ? "\tlist " : "\toption ") + o.name + " " + quote(v) + "\n";
        out += '\n';
    }
    return out;
}

}  // namespace zquci
