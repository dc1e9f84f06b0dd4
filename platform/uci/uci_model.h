// In-memory form of a uci package and its text format (reader and writer).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zquci {

struct Option {
    std::string name;
    bool is_list = false;
    std::vector<std::string> values;  // one item unless is_list
};

struct Section {
    std::string name;  // generated for anonymous sections, stable for one file content
    std::string type;
    bool anonymous = false;
    std::vector<Option> options;

    Option *find(std::string_view opt);
    const Option *find(std::string_view opt) const;
    void set(std::string_view opt, std::string value);
    void add_list(std::string_view opt, std::string value);
    bool erase(std::string_view opt);
};

struct Package {
    std::string name;
    std::vector<Section> sections;

    Section *find(std::string_view sec);
    const Section *find(std::string_view sec) const;
    // @type[index]: index counts every section of the type, negative from the end.
    const Section *find_typed(std::string_view type, int index) const;
    // Position of a section among those of its type (for the @type[n] form of show).
    int type_index(const Section &s) const;
    Section &add(std::string name, std::string type, bool anonymous);
    bool erase(std::string_view sec);
    std::string fresh_name() const;
};

struct ParseError {
    int line = 0;
    int column = 0;
    std::string what;
};

// One statement: its words after quote removal, and where it began.
struct Statement {
    std::vector<std::string> words;
    int line = 0;
};

// Splits text into statements (one per line; quotes may span lines). False on a
// syntax error such as an unterminated quote.
bool tokenize(std::string_view text, std::vector<Statement> &out, ParseError &err);

// Reads the uci file format into pkg (whose name the caller set).
bool parse_package(std::string_view text, Package &pkg, ParseError &err);
std::string write_package(const Package &pkg);

// A word in single quotes, a single quote inside written as '\''.
std::string quote(std::string_view value);

bool valid_name(std::string_view s);     // package, section and option names
bool valid_type(std::string_view s);     // section types also allow '-'

}  // namespace zquci
