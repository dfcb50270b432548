// StringTokenizer: fields of a request line at a whole-string delimiter.
#include "foundation/string_tokenizer.h"

#include <utility>

namespace {

// A null pointer becomes an empty string here, because building a std::string from null is
// undefined. As a delimiter, the empty string makes HasMoreTokens false, so nothing is split.
std::string FromCString(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

StringTokenizer::StringTokenizer(const std::string& text, const char* delimiter)
    : text(text), delimiter(FromCString(delimiter)) {}

StringTokenizer::StringTokenizer(std::string&& text, const char* delimiter)
    : text(std::move(text)), delimiter(FromCString(delimiter)) {}

void StringTokenizer::Assign(const std::string& text, const char* delimiter) {
    this->text = text;
    this->delimiter = FromCString(delimiter);
    // The old position belongs to the old text. Kept past the end of a shorter one, it would make
    // substr in GetRemaining throw std::out_of_range.
    position = 0;
}

std::string StringTokenizer::GetRemaining() const {
    return text.substr(position);
}

bool StringTokenizer::HasMoreTokens() const {
    // With "a;b;" and ";" the position is 4, the text's size, after two tokens, so the trailing
    // delimiter yields no third, empty one.
    return position < text.size() && !delimiter.empty();
}

std::string StringTokenizer::NextToken() {
    if (!HasMoreTokens()) {
        return std::string();
    }
    const size_t at = text.find(delimiter, position);
    if (at == std::string::npos) {
        // The last token takes the text's own storage: a request line's last
        // field may be megabytes long.
        text.erase(0, position);
        std::string token = std::move(text);
        // A moved-from string holds an unspecified value, so it is emptied explicitly and the
        // position goes back to 0 to stay within it.
        text.clear();
        position = 0;
        return token;
    }
    std::string token = text.substr(position, at - position);
    position = at + delimiter.size();
    return token;
}

int StringTokenizer::CountTokens() const {
    if (delimiter.empty()) {
        return 0;
    }
    int count = 0;
    // For "a;;b" the walk goes 0, 2, 3, 4 and counts three tokens, the empty middle one included.
    for (size_t at = position; at < text.size(); ++count) {
        const size_t found = text.find(delimiter, at);
        at = found == std::string::npos ? text.size() : found + delimiter.size();
    }
    return count;
}
