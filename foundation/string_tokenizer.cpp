// StringTokenizer: fields of a request line at a whole-string delimiter.
#include "foundation/string_tokenizer.h"

namespace {

std::string FromCString(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

StringTokenizer::StringTokenizer(const std::string& text, const char* delimiter)
    : text(text), delimiter(FromCString(delimiter)) {}

void StringTokenizer::Assign(const std::string& text, const char* delimiter) {
    this->text = text;
    this->delimiter = FromCString(delimiter);
}

std::string StringTokenizer::GetRemaining() const {
    return text;
}

bool StringTokenizer::HasMoreTokens() const {
    return !text.empty() && !delimiter.empty();
}

std::string StringTokenizer::NextToken() {
    if (!HasMoreTokens()) {
        return std::string();
    }
    const size_t at = text.find(delimiter);
    if (at == std::string::npos) {
        std::string token;
        token.swap(text);
        return token;
    }
    std::string token = text.substr(0, at);
    text.erase(0, at + delimiter.size());
    return token;
}

int StringTokenizer::CountTokens() const {
    if (delimiter.empty()) {
        return 0;
    }
    StringTokenizer rest(*this);
    int count = 0;
    while (rest.HasMoreTokens()) {
        rest.NextToken();
        ++count;
    }
    return count;
}
