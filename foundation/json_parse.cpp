// JSON parsing of a whole text with one nesting bound for arrays and objects
// alike: the packaged parser bounds only arrays, recursed without end on
// objects, and took any text after the first value.
#include "foundation/json_parse.h"

namespace {

// picojson's building context, but every container counts against the limit.
// Each value gets a context of its own that knows how many containers
// enclose it, so a closed container gives its level back by itself.
class NestingParseContext {
public:
    NestingParseContext(picojson::value* out, std::size_t enclosing)
        : m_out(out), m_enclosing(enclosing) {}
    NestingParseContext(const NestingParseContext&) = delete;
    NestingParseContext& operator=(const NestingParseContext&) = delete;

    bool set_null() {
        *m_out = picojson::value();
        return true;
    }
    bool set_bool(bool b) {
        *m_out = picojson::value(b);
        return true;
    }
#ifdef PICOJSON_USE_INT64
    bool set_int64(int64_t i) {
        *m_out = picojson::value(i);
        return true;
    }
#endif
    bool set_number(double f) {
        *m_out = picojson::value(f);
        return true;
    }
    template <typename Iter>
    bool parse_string(picojson::input<Iter>& in) {
        *m_out = picojson::value(picojson::string_type, false);
        return picojson::_parse_string(m_out->get<std::string>(), in);
    }
    bool parse_array_start() {
        return Open(picojson::array_type);
    }
    template <typename Iter>
    bool parse_array_item(picojson::input<Iter>& in, size_t) {
        picojson::array& array = m_out->get<picojson::array>();
        array.push_back(picojson::value());
        NestingParseContext item(&array.back(), m_enclosing + 1);
        return picojson::_parse(item, in);
    }
    bool parse_array_stop(size_t) {
        return true;
    }
    bool parse_object_start() {
        return Open(picojson::object_type);
    }
    template <typename Iter>
    bool parse_object_item(picojson::input<Iter>& in, const std::string& key) {
        NestingParseContext item(&m_out->get<picojson::object>()[key], m_enclosing + 1);
        return picojson::_parse(item, in);
    }
    bool parse_object_stop() {
        return true;
    }

private:
    bool Open(int type) {
        if (m_enclosing >= kJsonNestingLimit) {
            return false;
        }
        *m_out = picojson::value(type, false);
        return true;
    }

    picojson::value* m_out;
    std::size_t m_enclosing;  // containers around m_out
};

// Where the parse stopped (the byte it could not take, or the end), without
// the text that follows: picojson's own message copies the rest of the line,
// the whole argument for a one-line one.
std::string ErrorAt(picojson::input<std::string::const_iterator>& in, const std::string& text) {
    in.ungetc();
    const size_t byte = static_cast<size_t>(in.cur() - text.begin());
    return "syntax error at line " + std::to_string(in.line()) + ", byte " + std::to_string(byte);
}

}  // namespace

std::string ParseJson(picojson::value& out, const std::string& text) {
    NestingParseContext context(&out, 0);
    picojson::input<std::string::const_iterator> in(text.begin(), text.end());
    if (!picojson::_parse(context, in)) {
        return ErrorAt(in, text);
    }
    // Text after the value (a second value, stray brackets) makes the whole
    // text no JSON value, though the value before it is whole.
    in.skip_ws();
    if (in.getc() != -1) {
        return ErrorAt(in, text);
    }
    return std::string();
}
